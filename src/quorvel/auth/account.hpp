#pragma once

#include <optional>
#include <string>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

// Signing up, in, back in at start and out. Blocking; see session_manager.hpp.

namespace quorvel {

std::string trim_white_space(std::string_view text);

[[nodiscard]] Result<Account> fetch_account(ApiContext& api);
[[nodiscard]] Result<std::string> register_account(ApiContext& api, std::string_view email, std::string const& password);
[[nodiscard]] Result<void> verify_email(ApiContext& api, std::string_view registration_id, std::string_view code);
[[nodiscard]] Result<void> resend_verification(ApiContext& api, std::string_view registration_id);
[[nodiscard]] Result<Account> log_in(ApiContext& api, std::string_view email, std::string const& password);
// None when nobody is remembered on this computer or the remembered session has ended.
[[nodiscard]] Result<std::optional<Account>> restore_session(ApiContext& api);
// Tells the API the refresh token is no longer wanted and signs out locally; never fails.
void log_out(ApiContext& api);

}
