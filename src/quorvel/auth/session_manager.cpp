#include "quorvel/auth/session_manager.hpp"

#include <limits>

#include "log/logging.hpp"
#include "quorvel/api/api_client.hpp"
#include "quorvel/auth/credential_calls.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/redact/known_secrets.hpp"

namespace quorvel {

namespace {

QuorvelError session_expired()
{
    return { ErrorKind::SessionExpired, SESSION_EXPIRED_MESSAGE };
}

std::optional<AccessToken> copy_access(ApiContext& api)
{
    return api.session.lock()->access;
}

}

std::uint64_t unix_now()
{
    using namespace std::chrono;
    auto seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> token_expiry(std::string_view token)
{
    auto first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto payload = token.substr(first + 1);
    if (auto second = payload.find('.'); second != std::string_view::npos)
        payload = payload.substr(0, second);
    while (payload.ends_with('='))
        payload.remove_suffix(1);
    auto bytes = base64_decode(payload, Base64Form::UrlUnpadded);
    if (!bytes)
        return std::nullopt;
    auto parsed = json::parse(*bytes, json::ParseOptions { .byte_order_mark = json::ByteOrderMark::Refused });
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto const& claims = *parsed;
    auto it = claims.find("exp");
    if (it == claims.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

Result<Account> current_account(ApiContext& api)
{
    auto account = api.session.lock()->account;
    if (!account)
        return std::unexpected(session_expired());
    return *account;
}

Result<std::string> session_access_token(ApiContext& api)
{
    auto access = copy_access(api);
    if (!access)
        return std::unexpected(session_expired());
    return access->token;
}

asio::awaitable<Result<std::string>> current_access_token(ApiContext& api)
{
    auto access = copy_access(api);
    if (!access)
        co_return std::unexpected(session_expired());
    if (access->expires_at > unix_now() + REFRESH_MARGIN_S)
        co_return access->token;
    if (auto refreshed = co_await refresh_session(api, access->token); !refreshed)
        co_return std::unexpected(std::move(refreshed.error()));
    co_return session_access_token(api);
}

Result<TokenPair> parse_token_response(nlohmann::json const& body)
{
    if (body.is_object()) {
        auto access = body.find("accessToken");
        auto refresh = body.find("refreshToken");
        if (access != body.end() && access->is_string() && refresh != body.end() && refresh->is_string())
            return TokenPair { access->get<std::string>(), refresh->get<std::string>() };
    }
    return fail(ErrorKind::Internal, "The API returned an unexpected token response.");
}

std::uint64_t session_generation(ApiContext& api)
{
    return api.session.lock()->generation;
}

asio::awaitable<Result<void>> store_session(
    ApiContext& api, TokenPair const& pair, std::uint64_t generation, KeepAccount keep)
{
    if (session_generation(api) != generation)
        co_return std::unexpected(session_expired());
    // Text from outside (service errors, helper output) must never pass these on.
    remember_secret(pair.access_token);
    remember_secret(pair.refresh_token);
    auto key = refresh_token_key(api.base);
    if (auto saved = co_await save_credential(api, key, pair.refresh_token); !saved)
        co_return std::unexpected(std::move(saved.error()));
    AccessToken access { pair.access_token, token_expiry(pair.access_token).value_or(unix_now() + ASSUMED_LIFETIME_S) };
    {
        auto session = api.session.lock();
        if (session->generation == generation) {
            session->access = access;
            if (keep == KeepAccount::No)
                session->account.reset();
            // Published under the session lock so a sign-out cannot slip between the two.
            api.token_watch.publish(access);
            co_return Result<void> {};
        }
    }
    // Signed out while the token was being saved: take back what was written.
    (void)co_await remove_credential(api, key);
    co_return std::unexpected(session_expired());
}

asio::awaitable<void> clear_session(ApiContext& api, LogRemoveFailure log_failure)
{
    {
        auto session = api.session.lock();
        ++session->generation;
        session->access.reset();
        session->account.reset();
        api.token_watch.publish(std::nullopt);
    }
    auto removed = co_await remove_credential(api, refresh_token_key(api.base));
    if (!removed && log_failure == LogRemoveFailure::Yes)
        log::warn(AUTH_TARGET, "The refresh token could not be removed at sign-out: {}", removed.error().message);
}

asio::awaitable<Result<void>> refresh_session(ApiContext& api, std::optional<std::string> seen)
{
    auto refresh = co_await api.refresh_lock.lock();
    auto generation = session_generation(api);
    if (seen) {
        auto access = copy_access(api);
        if (access && access->token != *seen && access->expires_at > unix_now() + REFRESH_MARGIN_S)
            co_return Result<void> {};
    }
    auto stored = co_await load_credential(api, refresh_token_key(api.base));
    if (!stored)
        co_return std::unexpected(std::move(stored.error()));
    if (!*stored) {
        co_await clear_session(api);
        co_return std::unexpected(session_expired());
    }
    remember_secret(**stored);
    nlohmann::json const sent { { "refreshToken", **stored } };
    auto response
        = co_await api_send(api, "POST", "/auth/refresh", std::nullopt, sent);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    if (response->status == 401) {
        // Only the session this renewal started from ends; a newer sign-in stays.
        if (session_generation(api) == generation) {
            co_await clear_session(api);
            if (api.on_session_expired)
                api.on_session_expired();
        }
        co_return std::unexpected(session_expired());
    }
    auto body = api_expect_success(std::move(*response));
    if (!body)
        co_return std::unexpected(std::move(body.error()));
    auto pair = parse_token_response(*body);
    if (!pair)
        co_return std::unexpected(std::move(pair.error()));
    co_return co_await store_session(api, *pair, generation);
}

asio::awaitable<Result<nlohmann::json>> api_send_authorized(
    ApiContext& api, std::string method, std::string path, std::optional<nlohmann::json> body)
{
    auto token = co_await current_access_token(api);
    if (!token)
        co_return std::unexpected(std::move(token.error()));
    auto response = co_await api_send(api, method, path, *token, body);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    if (response->status != 401)
        co_return api_expect_success(std::move(*response));

    if (auto refreshed = co_await refresh_session(api, *token); !refreshed)
        co_return std::unexpected(std::move(refreshed.error()));
    auto renewed = session_access_token(api);
    if (!renewed)
        co_return std::unexpected(std::move(renewed.error()));
    response = co_await api_send(api, method, path, *renewed, body);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    if (response->status != 401)
        co_return api_expect_success(std::move(*response));
    co_await clear_session(api);
    if (api.on_session_expired)
        api.on_session_expired();
    co_return std::unexpected(session_expired());
}

asio::awaitable<void> renew_if_due(ApiContext& api)
{
    auto access = copy_access(api);
    if (!access || access->expires_at > unix_now() + BACKGROUND_MARGIN_S)
        co_return;
    auto refreshed = co_await refresh_session(api, access->token);
    if (!refreshed) {
        auto logger = log::logger(AUTH_TARGET);
        if (logger->should_log(spdlog::level::warn))
            logger->warn("Access token renewal failed: {}", refreshed.error().kind);
    }
}

}
