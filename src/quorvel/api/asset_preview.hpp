#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

inline constexpr std::size_t PREVIEW_LIMIT = 8'388'608;

// "/v1/assets/{library}%3A{path}/preview" for a valid "library:path", else none.
std::optional<std::string> parse_asset_id(std::string_view id);
// Exactly the preview path of some valid asset id.
bool is_asset_preview_path(std::string_view path);
// "image/png", "image/jpeg" or "image/webp" from the first bytes.
std::optional<std::string> sniff_image(std::string_view bytes);

struct PreviewResponse {
    std::uint16_t status {};
    std::string bytes;   // success statuses
    nlohmann::json body; // other statuses
};

// Never holds more than `limit` bytes of the answer.
[[nodiscard]] asio::awaitable<Result<PreviewResponse>> fetch_asset_preview(
    ApiContext& api, std::string path, std::optional<std::string> token, std::size_t limit);

// The whole preview: token, one renewal on 401, size and kind checks.
[[nodiscard]] asio::awaitable<Result<AssetPreview>> load_asset_preview(ApiContext& api, std::string asset_id);

}
