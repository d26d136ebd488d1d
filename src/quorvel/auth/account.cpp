#include "quorvel/auth/account.hpp"

#include "quorvel/api/api_client.hpp"
#include "quorvel/auth/credential_calls.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

std::string trim_white_space(std::string_view text)
{
    return std::string(text::trim(text, [](char32_t c) { return text::is_white_space(c); }));
}

asio::awaitable<Result<Account>> fetch_account(ApiContext& api)
{
    auto generation = session_generation(api);
    auto body = co_await api_send_authorized(api, "GET", "/account", std::nullopt);
    if (!body)
        co_return std::unexpected(std::move(body.error()));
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
        co_return fail(ErrorKind::Internal, "The API returned an unexpected account response.");
    Account account { *id, *email, *role };
    {
        // A sign-out while the answer was on its way wins: no account without tokens.
        auto session = api.session.lock();
        if (session->generation != generation)
            co_return fail(ErrorKind::SessionExpired, SESSION_EXPIRED_MESSAGE);
        session->account = account;
    }
    co_return account;
}

asio::awaitable<Result<std::string>> register_account(ApiContext& api, std::string email, std::string password)
{
    nlohmann::json const sent { { "email", trim_white_space(email) }, { "password", password } };
    auto response = co_await api_send(api, "POST", "/auth/register", std::nullopt, sent);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    auto body = api_expect_success(std::move(*response));
    if (!body)
        co_return std::unexpected(std::move(body.error()));
    if (body->is_object()) {
        if (auto it = body->find("registrationId"); it != body->end() && it->is_string())
            co_return it->get<std::string>();
    }
    co_return fail(ErrorKind::Internal, "The API did not return a registration ID");
}

asio::awaitable<Result<void>> verify_email(ApiContext& api, std::string registration_id, std::string code)
{
    std::string digits;
    for (char c : code)
        if (c >= '0' && c <= '9')
            digits += c;
    nlohmann::json const sent { { "code", digits }, { "registrationId", trim_white_space(registration_id) } };
    auto response = co_await api_send(api, "POST", "/auth/verify-email", std::nullopt, sent);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    if (auto body = api_expect_success(std::move(*response)); !body)
        co_return std::unexpected(std::move(body.error()));
    co_return Result<void> {};
}

asio::awaitable<Result<void>> resend_verification(ApiContext& api, std::string registration_id)
{
    nlohmann::json const sent { { "registrationId", trim_white_space(registration_id) } };
    auto response = co_await api_send(api, "POST", "/auth/resend-verification", std::nullopt, sent);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    if (auto body = api_expect_success(std::move(*response)); !body)
        co_return std::unexpected(std::move(body.error()));
    co_return Result<void> {};
}

asio::awaitable<Result<Account>> log_in(ApiContext& api, std::string email, std::string password)
{
    nlohmann::json const sent { { "email", trim_white_space(email) }, { "password", password } };
    auto response = co_await api_send(api, "POST", "/auth/login", std::nullopt, sent);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    auto body = api_expect_success(std::move(*response));
    if (!body)
        co_return std::unexpected(std::move(body.error()));
    auto pair = parse_token_response(*body);
    if (!pair)
        co_return std::unexpected(std::move(pair.error()));
    {
        auto refresh = co_await api.refresh_lock.lock();
        // The earlier account is dropped with its tokens, so a failed fetch below never leaves the new
        // tokens beside the old account.
        if (auto stored = co_await store_session(api, *pair, session_generation(api), KeepAccount::No); !stored)
            co_return std::unexpected(std::move(stored.error()));
    }
    co_return co_await fetch_account(api);
}

asio::awaitable<Result<std::optional<Account>>> restore_session(ApiContext& api)
{
    auto stored = co_await load_credential(api, refresh_token_key(api.base));
    if (!stored)
        co_return std::unexpected(std::move(stored.error()));
    if (!*stored)
        co_return Result<std::optional<Account>> { std::optional<Account> {} };
    if (auto refreshed = co_await refresh_session(api, std::nullopt); !refreshed) {
        if (refreshed.error().kind == ErrorKind::SessionExpired)
            co_return Result<std::optional<Account>> { std::optional<Account> {} };
        co_return std::unexpected(std::move(refreshed.error()));
    }
    auto account = co_await fetch_account(api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    co_return std::optional<Account> { std::move(*account) };
}

asio::awaitable<void> log_out(ApiContext& api)
{
    auto stored = co_await load_credential(api, refresh_token_key(api.base));
    if (stored && *stored) {
        // Whatever the API answers, this computer signs out.
        nlohmann::json const sent { { "refreshToken", **stored } };
        (void)co_await api_send(api, "POST", "/auth/logout", std::nullopt, sent);
    }
    co_await clear_session(api, LogRemoveFailure::Yes);
}

}
