#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The raw table that tools/embed_assets.mjs generates from the web folder; read it through asset_table.hpp.
namespace quorvel::shell::embedded {

struct EmbeddedAsset {
    std::string_view path;
    std::span<unsigned char const> brotli; // the file, Brotli-compressed
    std::size_t size;                      // its uncompressed length
};

// Sorted by path in byte order.
std::span<EmbeddedAsset const> assets();
std::span<std::string_view const> paths();
// "'sha256-<base64>'" of every script file, sorted.
std::span<std::string_view const> script_hashes();

}
