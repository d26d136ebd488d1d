#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

// Signing up, in, back in at start and out; each an awaitable task of its caller.

namespace quorvel {

std::string trim_white_space(std::string_view text);

[[nodiscard]] asio::awaitable<Result<Account>> fetch_account(ApiContext& api);
[[nodiscard]] asio::awaitable<Result<std::string>> register_account(ApiContext& api, std::string email, std::string password);
[[nodiscard]] asio::awaitable<Result<void>> verify_email(ApiContext& api, std::string registration_id, std::string code);
[[nodiscard]] asio::awaitable<Result<void>> resend_verification(ApiContext& api, std::string registration_id);
[[nodiscard]] asio::awaitable<Result<Account>> log_in(ApiContext& api, std::string email, std::string password);
// None when nobody is remembered on this computer or the remembered session has ended.
[[nodiscard]] asio::awaitable<Result<std::optional<Account>>> restore_session(ApiContext& api);
// Tells the API the refresh token is no longer wanted and signs out locally; never fails.
asio::awaitable<void> log_out(ApiContext& api);

}
