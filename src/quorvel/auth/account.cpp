#include "quorvel/auth/account.hpp"

#include "quorvel/api/api_client.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

std::string trim_white_space(std::string_view text)
{
    return std::string(text::trim(text, [](char32_t c) { return text::is_white_space(c); }));
}

Result<Account> fetch_account(ApiContext& api)
{
    auto body = api_send_authorized(api, "GET", "/account", std::nullopt);
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto text = [&](char const* key) -> std::optional<std::string> {
        if (!body->is_object())
            return std::nullopt;
        auto it = body->find(key);
        if (it == body->end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto id = text("id");
    auto email = text("email");
    auto role = text("role");
    if (!id || !email || !role)
        return fail(ErrorKind::Internal, "The API returned an unexpected account response.");
    Account account { *id, *email, *role };
    api.session.lock()->account = account;
    return account;
}

Result<std::string> register_account(ApiContext& api, std::string_view email, std::string const& password)
{
    auto response = api_send(api, "POST", "/auth/register", std::nullopt,
        nlohmann::json { { "email", trim_white_space(email) }, { "password", password } });
    if (!response)
        return std::unexpected(std::move(response.error()));
    auto body = api_expect_success(std::move(*response));
    if (!body)
        return std::unexpected(std::move(body.error()));
    if (body->is_object()) {
        if (auto it = body->find("registrationId"); it != body->end() && it->is_string())
            return it->get<std::string>();
    }
    return fail(ErrorKind::Internal, "The API did not return a registration ID");
}

Result<void> verify_email(ApiContext& api, std::string_view registration_id, std::string_view code)
{
    std::string digits;
    for (char c : code)
        if (c >= '0' && c <= '9')
            digits += c;
    auto response = api_send(api, "POST", "/auth/verify-email", std::nullopt,
        nlohmann::json { { "code", digits }, { "registrationId", trim_white_space(registration_id) } });
    if (!response)
        return std::unexpected(std::move(response.error()));
    if (auto body = api_expect_success(std::move(*response)); !body)
        return std::unexpected(std::move(body.error()));
    return {};
}

Result<void> resend_verification(ApiContext& api, std::string_view registration_id)
{
    auto response = api_send(api, "POST", "/auth/resend-verification", std::nullopt,
        nlohmann::json { { "registrationId", trim_white_space(registration_id) } });
    if (!response)
        return std::unexpected(std::move(response.error()));
    if (auto body = api_expect_success(std::move(*response)); !body)
        return std::unexpected(std::move(body.error()));
    return {};
}

Result<Account> log_in(ApiContext& api, std::string_view email, std::string const& password)
{
    auto response = api_send(api, "POST", "/auth/login", std::nullopt,
        nlohmann::json { { "email", trim_white_space(email) }, { "password", password } });
    if (!response)
        return std::unexpected(std::move(response.error()));
    auto body = api_expect_success(std::move(*response));
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto pair = parse_token_response(*body);
    if (!pair)
        return std::unexpected(std::move(pair.error()));
    {
        std::lock_guard refresh { api.refresh_lock };
        // The earlier account is dropped with its tokens, so a failed fetch below never leaves the new
        // tokens beside the old account.
        if (auto stored = store_session(api, *pair, session_generation(api), KeepAccount::No); !stored)
            return std::unexpected(std::move(stored.error()));
    }
    return fetch_account(api);
}

Result<std::optional<Account>> restore_session(ApiContext& api)
{
    auto stored = api.credentials->get(refresh_token_key(api.base));
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (!*stored)
        return std::optional<Account> {};
    if (auto refreshed = refresh_session(api, std::nullopt); !refreshed) {
        if (refreshed.error().kind == ErrorKind::SessionExpired)
            return std::optional<Account> {};
        return std::unexpected(std::move(refreshed.error()));
    }
    auto account = fetch_account(api);
    if (!account)
        return std::unexpected(std::move(account.error()));
    return std::optional<Account> { std::move(*account) };
}

void log_out(ApiContext& api)
{
    auto stored = api.credentials->get(refresh_token_key(api.base));
    if (stored && *stored) {
        // Whatever the API answers, this computer signs out.
        (void)api_send(api, "POST", "/auth/logout", std::nullopt, nlohmann::json { { "refreshToken", **stored } });
    }
    clear_session(api, LogRemoveFailure::Yes);
}

}
