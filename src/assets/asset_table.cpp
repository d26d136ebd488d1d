#include "assets/asset_table.hpp"

#include "assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel::shell {

namespace {

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Extensions are matched without regard to case; anything else is served as opaque bytes.
constexpr std::array CONTENT_TYPES {
    ContentType { ".css", "text/css" },
    ContentType { ".gif", "image/gif" },
    ContentType { ".htm", "text/html" },
    ContentType { ".html", "text/html" },
    ContentType { ".ico", "image/x-icon" },
    ContentType { ".jpeg", "image/jpeg" },
    ContentType { ".jpg", "image/jpeg" },
    ContentType { ".js", "text/javascript" },
    ContentType { ".json", "application/json" },
    ContentType { ".map", "application/json" },
    ContentType { ".mjs", "text/javascript" },
    ContentType { ".png", "image/png" },
    ContentType { ".svg", "image/svg+xml" },
    ContentType { ".txt", "text/plain" },
    ContentType { ".wasm", "application/wasm" },
    ContentType { ".webp", "image/webp" },
    ContentType { ".woff", "font/woff" },
    ContentType { ".woff2", "font/woff2" },
};
constexpr std::string_view FALLBACK_CONTENT_TYPE = "application/octet-stream";

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(
        text.substr(text.size() - suffix.size()), suffix, [&](char a, char b) { return lower(a) == lower(b); });
}

std::optional<std::string> decompress(embedded::EmbeddedAsset const& asset)
{
    std::string body(asset.size, '\0');
    std::size_t decoded_size = body.size();
    auto* out = reinterpret_cast<std::uint8_t*>(body.data());
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size, out)
            != BROTLI_DECODER_RESULT_SUCCESS
        || decoded_size != asset.size)
        return std::nullopt;
    return body;
}

}

std::optional<Asset> lookup_asset(std::string_view path)
{
    auto assets = embedded::assets();
    auto found = std::ranges::lower_bound(assets, path, {}, &embedded::EmbeddedAsset::path);
    if (found == assets.end() || found->path != path)
        return std::nullopt;
    // A table that fails to decode is a broken build; serving nothing beats serving garbage.
    auto body = decompress(*found);
    if (!body)
        return std::nullopt;
    return Asset { std::move(*body), content_type_for(path) };
}

std::span<std::string_view const> asset_paths() { return embedded::paths(); }

std::span<std::string_view const> script_hashes() { return embedded::script_hashes(); }

std::string_view content_type_for(std::string_view path)
{
    auto name = path.substr(path.find_last_of('/') + 1);
    for (auto const& entry : CONTENT_TYPES) {
        if (ends_with_ignoring_case(name, entry.extension))
            return entry.type;
    }
    return FALLBACK_CONTENT_TYPE;
}

}
