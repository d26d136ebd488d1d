#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

inline constexpr std::string_view API_ERROR_TARGET = "quorvel_lib::quorvel::error";
// An ordinary answer longer than this is not read on: the request fails as an unexpected response.
inline constexpr std::size_t API_ANSWER_LIMIT = 32 * 1024 * 1024;

struct ApiResponse {
    std::uint16_t status {};
    // Null when the body is empty or not JSON.
    nlohmann::json body;
};

// One request of the web API: Accept JSON, the bearer token when given, a compact body with sorted keys.
// Any status is a response; only a missing or unreadable answer is an error. `stop` aborts the request.
[[nodiscard]] asio::awaitable<Result<ApiResponse>> api_send(ApiContext& api, std::string_view method, std::string_view path,
    std::optional<std::string> const& bearer, std::optional<nlohmann::json> const& body, std::stop_token stop = {});

// The body of a 2xx answer, otherwise the API's error.
[[nodiscard]] Result<nlohmann::json> api_expect_success(ApiResponse response);
QuorvelError api_status_error(std::uint16_t status, nlohmann::json const& body);
// Maps a failed request and logs one warning with its causes.
QuorvelError api_transport_error(TransportError const& failure);

// An empty, unreadable, too deeply nested or non-JSON body reads as null.
nlohmann::json parse_body(std::string_view text);

}
