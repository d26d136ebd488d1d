#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The thumbnail a .blend file carries in its "TEST" block, read without Blender. Plain, gzip- and
// zstd-compressed files are understood.

namespace quorvel::helper {

struct BlendInfo {
    // "3.4" from the header's "304".
    std::string version;
    int thumbnail_width { 0 };
    int thumbnail_height { 0 };
    // RGBA, top row first.
    std::vector<std::uint8_t> thumbnail_rgba;
};

// None when the file is not a .blend; a BlendInfo without thumbnail when it carries none.
std::optional<BlendInfo> read_blend_info(std::filesystem::path const& path);

// Parses the bytes of an uncompressed .blend (or its first part).
std::optional<BlendInfo> parse_blend_bytes(std::string const& bytes);

}
