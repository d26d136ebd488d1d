#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop clipboard as the paste command sees it: two reads, each answered once through a callback.
// Readers never block the calling thread; the GTK one touches the clipboard only on the GTK thread.

namespace quorvel::platform {

// Raw image data offered on the clipboard: its media type and bytes, not yet decoded.
struct ClipboardImageData {
    std::string media_type;
    std::string bytes;
};

// Decoded pixels: 8-bit RGBA, rows top to bottom, nothing between them.
struct DecodedImage {
    std::uint32_t width {};
    std::uint32_t height {};
    std::string rgba;
};

// Receives the copied files' local paths, or none when the clipboard holds no usable file list.
using ClipboardFilesDone = std::move_only_function<void(std::optional<std::vector<std::string>>)>;
// Receives the image data, or none when the clipboard offers no readable image.
using ClipboardImageDone = std::move_only_function<void(std::optional<ClipboardImageData>)>;

class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // Returns at once; `done` runs exactly once, on any thread.
    virtual void read_files(ClipboardFilesDone done) = 0;
    virtual void read_image(ClipboardImageDone done) = 0;
};

// A clipboard that holds nothing, for applications without a display.
std::shared_ptr<ClipboardReader> empty_clipboard();

// How long a read waits for the clipboard's owner before it counts as holding nothing.
inline constexpr std::chrono::milliseconds CLIPBOARD_OWNER_WAIT { 3000 };

// The CLIPBOARD selection of the default display, read through GTK on its main loop.
std::shared_ptr<ClipboardReader> gtk_clipboard(std::chrono::milliseconds owner_wait = CLIPBOARD_OWNER_WAIT);

// "text/uri-list" (RFC 2483): the local paths of its file URIs. Comment lines and blank lines are skipped; none
// when any URI is not a local file (another scheme, a host other than empty or "localhost", bad escapes).
std::optional<std::vector<std::string>> paths_from_uri_list(std::string_view text);

// "x-special/gnome-copied-files": a first line "copy" or "cut", then one URI per line, read as above.
std::optional<std::vector<std::string>> paths_from_copied_files(std::string_view text);

// Largest side accepted and largest pixel memory a decoded clipboard image may take.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 65'535;
inline constexpr std::uint64_t MAX_IMAGE_PIXEL_BYTES = 512ull * 1024 * 1024;

// Decodes image data with gdk-pixbuf into RGBA; none for data that is not PNG, BMP, JPEG or WebP by its first
// bytes (whatever its media type), that the loader of that format cannot read, with a side of 65,536 px or more, or
// more pixel memory than `max_pixel_bytes`. Format and bound come from the header, before any loader runs.
// Safe on any thread.
std::optional<DecodedImage> decode_clipboard_image(
    ClipboardImageData const& data, std::uint64_t max_pixel_bytes = MAX_IMAGE_PIXEL_BYTES);

}
