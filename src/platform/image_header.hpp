#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The pixel size an image claims, read from its header before anything is decoded: decoders allocate the whole
// image whatever size is asked of them, so a few hundred bytes claiming 20,000 x 20,000 px would cost gigabytes.

namespace quorvel::platform {

struct ImageSize {
    std::uint32_t width;
    std::uint32_t height;
};

// A PNG's size from its signature and IHDR chunk; none for anything else.
std::optional<ImageSize> png_header_size(std::string_view bytes);

// The size from the header: a PNG's IHDR directly, any other type gdk-pixbuf reads through its header-only
// reader. None when no header can be read. Safe on any thread.
std::optional<ImageSize> image_header_size(std::string_view bytes);

}
