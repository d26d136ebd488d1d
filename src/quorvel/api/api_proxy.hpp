#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

bool is_assets_permission_path(std::string_view path);
std::string_view api_path_tail(std::string_view path);
bool is_api_path_text(std::string_view text);
bool is_api_query_text(std::string_view text);

// The refusal message for a request the page may not make, or none when it may.
std::optional<std::string> proxy_refusal(std::string_view method, std::string_view path);

// An authorized request on the page's behalf, refused before anything is sent when outside the allow-list.
[[nodiscard]] asio::awaitable<Result<nlohmann::json>> proxy_api_request(
    ApiContext& api, std::string method, std::string path, std::optional<nlohmann::json> body);

}
