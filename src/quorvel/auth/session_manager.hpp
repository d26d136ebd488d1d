#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

// The signed-in session and its renewal. Operations that may reach the network are awaitables; the others
// only copy or replace values under the session lock.

namespace quorvel {

inline constexpr std::string_view AUTH_TARGET = "quorvel_lib::quorvel::auth";
inline constexpr char const* SESSION_EXPIRED_MESSAGE = "Your session has expired. Sign in again.";

inline constexpr std::uint64_t REFRESH_MARGIN_S = 120;
inline constexpr std::uint64_t BACKGROUND_MARGIN_S = 150;
inline constexpr std::chrono::seconds RENEWAL_PERIOD { 20 };
inline constexpr std::uint64_t ASSUMED_LIFETIME_S = 600;

// Whole seconds since 1970; 0 before it.
std::uint64_t unix_now();
// The "exp" of an unsigned-checked JWT payload; none when it cannot be read.
std::optional<std::uint64_t> token_expiry(std::string_view token);

[[nodiscard]] Result<Account> current_account(ApiContext& api);
[[nodiscard]] asio::awaitable<Result<std::string>> current_access_token(ApiContext& api);
[[nodiscard]] Result<std::string> session_access_token(ApiContext& api);
// Renews unless another caller already replaced `seen`. Takes the refresh lock.
[[nodiscard]] asio::awaitable<Result<void>> refresh_session(ApiContext& api, std::optional<std::string> seen);
[[nodiscard]] Result<TokenPair> parse_token_response(nlohmann::json const& body);

enum class KeepAccount {
    Yes,
    // A sign-in: the previous account must not stay beside the new tokens.
    No,
};
// Stores a pair unless the session was signed out since `generation` was read. The caller holds the
// refresh lock.
[[nodiscard]] asio::awaitable<Result<void>> store_session(
    ApiContext& api, TokenPair const& pair, std::uint64_t generation, KeepAccount keep = KeepAccount::Yes);
std::uint64_t session_generation(ApiContext& api);
enum class LogRemoveFailure {
    No,
    Yes,
};
// Signs out locally; never fails.
[[nodiscard]] asio::awaitable<void> clear_session(ApiContext& api, LogRemoveFailure log_failure = LogRemoveFailure::No);

// One authorized call that survives one expired token.
[[nodiscard]] asio::awaitable<Result<nlohmann::json>> api_send_authorized(
    ApiContext& api, std::string method, std::string path, std::optional<nlohmann::json> body);

// One pass of the background renewal: renews a token inside the background margin, logs a failure.
asio::awaitable<void> renew_if_due(ApiContext& api);

}
