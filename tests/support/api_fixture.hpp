#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_api.hpp"
#include "quorvel/api/api_context.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/endpoints.hpp"

namespace quorvel::testing {

// An API context aimed at `base`, with credentials in memory and the expiry event counted.
inline std::shared_ptr<ApiContext> make_api_context(std::string const& base, std::shared_ptr<MemoryCredentialStore> store,
    std::shared_ptr<std::atomic<int>> expired, std::chrono::milliseconds request_timeout = std::chrono::seconds(30))
{
    auto parsed = url::parse(base);
    EXPECT_TRUE(parsed.has_value()) << base;
    auto settings = http_client_settings("1.2.3", base);
    EXPECT_TRUE(settings.has_value());
    settings->request_timeout = request_timeout;
    auto client = HttpClient::create(*settings);
    EXPECT_TRUE(client.has_value());
    auto api = std::make_shared<ApiContext>();
    api->base = *parsed;
    api->http = *client;
    api->credentials = std::move(store);
    api->on_session_expired = [expired] { ++*expired; };
    return api;
}

// A fake API and a context pointed at it.
struct ApiFixture {
    explicit ApiFixture(std::chrono::milliseconds request_timeout = std::chrono::seconds(30))
    {
        EXPECT_GT(server.start(), 0);
        api = make_api_context(server.base_url(), store, expired, request_timeout);
    }

    // Signs in as the built-in account without going through the login command.
    void sign_in(std::uint64_t expires_in = 3600)
    {
        auto [access, refresh] = server.issue_pair("acc-0");
        EXPECT_TRUE(store->set(refresh_token_key(api->base), refresh).has_value());
        auto session = api->session.lock();
        session->access = AccessToken { access, unix_now() + expires_in };
        session->account = Account { "acc-0", "a@b.c", "artist" };
    }

    std::optional<std::string> stored_refresh_token()
    {
        auto value = store->get(refresh_token_key(api->base));
        return value ? *value : std::nullopt;
    }

    fakes::FakeApi server;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<std::atomic<int>> expired = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<ApiContext> api;
};

}
