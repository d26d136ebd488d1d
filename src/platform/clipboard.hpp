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

#include "platform/clipboard_image.hpp"

// The desktop clipboard as the paste command sees it: two reads, each answered once through a callback.
// Readers never block the calling thread; the GTK one touches the clipboard only on the GTK thread.

namespace quorvel::platform {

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

}
