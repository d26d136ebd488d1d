#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quorvel/process_caps.hpp"

// Turning a clipboard image into the PNG that is stored. Decoders can take gigabytes and minutes over a few
// kilobytes, so the app never decodes one itself: the tool "<resources>/tools/quorvel-clipboard-image" does, once
// per paste, under caps on its memory and CPU, and the app waits for it on its event loop for a limited time.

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

// Why a clipboard image gave no PNG.
enum class ClipboardImageRefusal {
    // Not PNG, BMP, JPEG or WebP by its bytes, or a format this system has no decoder for.
    Unsupported,
    // Cut short or corrupt: its structure does not reach its end, or its decoder failed; or its pixels could not
    // be encoded as PNG.
    Damaged,
    // A side of 65,536 px or more, or more pixel memory than allowed, by its header or by what its decoder announced.
    TooLarge,
    // Its decoding ran past its CPU cap or the last-resort time limit.
    TooSlow,
    // Decoded, but its PNG is larger than a pasted image may be.
    PngTooLarge,
    // The tool is missing, could not start or ended in another way than its answers.
    ToolFailed,
};

// Raw clipboard data larger than this is not an image anyone meant to paste.
inline constexpr std::size_t MAX_CLIPBOARD_IMAGE_BYTES = 256ull * 1024 * 1024;

// Largest side accepted and largest pixel memory a decoded clipboard image may take.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 65'535;
inline constexpr std::uint64_t MAX_IMAGE_PIXEL_BYTES = 512ull * 1024 * 1024;

// Decodes image data with gdk-pixbuf into RGBA. Unsupported for data that is not PNG, BMP, JPEG or WebP by its first
// bytes (whatever its media type) or whose format has no loader here; too large with a side of 65,536 px or more, or
// more pixel memory than `max_pixel_bytes`; damaged when its header cannot be read, when it is not whole (cut short
// or corrupt, image_completeness.hpp) or when its loader fails. Format and bound come from the header, before any
// loader runs, and the size the loader announces is checked again. Runs in the decoding tool (and in tests), never
// in the app.
std::expected<DecodedImage, ClipboardImageRefusal> decode_clipboard_image(
    ClipboardImageData const& data, std::uint64_t max_pixel_bytes = MAX_IMAGE_PIXEL_BYTES);

// The decoding tool, in the resources folder.
inline constexpr std::string_view CLIPBOARD_IMAGE_TOOL_FOLDER = "tools";
inline constexpr std::string_view CLIPBOARD_IMAGE_TOOL_PROGRAM = "quorvel-clipboard-image";

// The tool reads the image bytes on standard input and writes the PNG on standard output with exit code 0; it exits
// with these codes when it refuses the image.
inline constexpr int CLIPBOARD_IMAGE_UNSUPPORTED_EXIT = 1;
inline constexpr int CLIPBOARD_IMAGE_TOO_LARGE_EXIT = 2;
inline constexpr int CLIPBOARD_IMAGE_DAMAGED_EXIT = 3;
// Its input could not be read, its caps not set, or its output not written.
inline constexpr int CLIPBOARD_IMAGE_FAILED_EXIT = 4;

// Lowers the tool's CPU cap to this many seconds (never raises it): "--cpu-seconds=<n>".
inline constexpr std::string_view CLIPBOARD_IMAGE_CPU_ARGUMENT = "--cpu-seconds=";

// The tool's caps: the largest image taken holds 512 MiB of pixels, as much again as RGBA rows for the encoder,
// plus its input and its PNG. Its CPU time is what bounds a slow image: a 7680 x 4320 PNG or a 6000 x 4000 JPEG
// takes a few seconds to decode and encode (more under AddressSanitizer), so 60 s leaves a wide margin, and CPU
// time is not lost to a machine that is busy rendering.
inline constexpr ProcessCaps CLIPBOARD_IMAGE_CAPS { .address_space_allowance = 2048ull * 1024 * 1024,
    .cpu = std::chrono::seconds(60) };

// The last resort: past this wall-clock time the app kills the tool's process group and answers "too slow". Twice
// the CPU cap, so a tool that gets half a core on a busy machine still ends by its CPU cap first. The app awaits the
// tool on its event loop, so the wait holds no thread.
inline constexpr std::chrono::milliseconds CLIPBOARD_IMAGE_TIME_LIMIT { 120'000 };

}
