#pragma once

#include <cstdint>
#include <string>

#include "quorvel/error.hpp"

namespace quorvel {

// Pixels read from the clipboard: 8-bit RGBA, rows top to bottom with nothing between them.
struct ClipboardImage {
    std::uint64_t width {};
    std::uint64_t height {};
    std::string rgba;
};

inline constexpr char const* COPIED_IMAGE_DAMAGED = "The copied image is damaged.";

// A standard 8-bit RGBA PNG of the pixels; validation "The copied image is damaged." when the sizes are zero, do not
// fit 32 bits or disagree with the pixel bytes, or when encoding fails.
[[nodiscard]] Result<std::string> encode_clipboard_png(ClipboardImage const& image);

}
