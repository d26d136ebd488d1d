#pragma once

#include <span>

namespace quorvel::config {

struct IconImage {
    int size;
    std::span<unsigned char const> png;
};

// The window icon at 16, 24, 32, 48, 64 and 256 pixels, smallest first.
std::span<IconImage const> default_window_icons();

}
