#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "quorvel/auth/account.hpp"
#include "quorvel/auth/token_renewal.hpp"
#include "services/state/quorvel.hpp"
#include "support/api_fixture.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using fakes::FakeApi;
using testing::ApiFixture;

// Throws from its first reads, as a broken store binding might, then reads like a memory store.
class ThrowingCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string const& entry) override
    {
        if (++reads <= 2)
            throw std::runtime_error("store binding broke");
        return inner.get(entry);
    }
    Result<void> set(std::string const& entry, std::string const& secret) override { return inner.set(entry, secret); }
    Result<void> remove(std::string const& entry) override { return inner.remove(entry); }

    std::atomic<int> reads { 0 };
    MemoryCredentialStore inner;
};

std::string token_with_payload(std::string const& payload)
{
    // base64url of the payload without padding.
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : payload) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += ALPHABET[(bits >> count) & 63];
        }
    }
    if (count > 0)
        out += ALPHABET[(bits << (6 - count)) & 63];
    return "eyJhbGciOiJub25lIn0." + out + ".sig";
}

TEST(TokenExpiry, ReadsOnlyAWholeNonNegativeExp)
{
    struct Case {
        char const* name;
        std::string token;
        std::optional<std::uint64_t> expiry;
    };
    Case const cases[] = {
        { "integer", token_with_payload(R"({"exp":1700000000})"), 1700000000 },
        { "past expiry kept", token_with_payload(R"({"exp":5})"), 5 },
        { "fraction", token_with_payload(R"({"exp":1.5})"), std::nullopt },
        { "string", token_with_payload(R"({"exp":"9"})"), std::nullopt },
        { "negative", token_with_payload(R"({"exp":-1})"), std::nullopt },
        { "missing", token_with_payload(R"({"sub":"a"})"), std::nullopt },
        { "no dot at all", "abc", std::nullopt },
        { "not base64url", "a.b+c/.d", std::nullopt },
        { "not JSON", token_with_payload("hello"), std::nullopt },
        { "byte-order mark before the object", token_with_payload("\xEF\xBB\xBF{\"exp\":7}"), std::nullopt },
        { "padding removed", token_with_payload(R"({"exp":12})") + "", 12 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token_expiry(c.token), c.expiry);
    }
    // A payload without a second '.' runs to the end of the text.
    auto whole = token_with_payload(R"({"exp":42})");
    EXPECT_EQ(token_expiry(whole.substr(0, whole.size() - 4)), 42u);
    auto padded = whole.substr(0, whole.size() - 4) + "==";
    EXPECT_EQ(token_expiry(padded), 42u);
}

TEST(EntryNames, FollowTheEndpointIdentity)
{
    struct Case {
        char const* base;
        char const* identity;
    };
    Case const cases[] = {
        { "https://api.example.com", "https://api.example.com:443" },
        { "http://localhost", "http://localhost:80" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "https://api.example.com/api/", "https://api.example.com:443/api" },
        { "https://api.example.com/", "https://api.example.com:443" },
        { "https://api.example.com:443/v2", "https://api.example.com:443/v2" },
        { "http://[::1]:9000/x//", "http://[::1]:9000/x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base);
        auto parsed = url::parse(c.base);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(api_identity(*parsed), c.identity);
        EXPECT_EQ(refresh_token_key(*parsed), std::string("refresh-token@") + c.identity);
        EXPECT_EQ(device_key(*parsed, "acc"), std::string("device@") + c.identity + "#acc");
    }
    EXPECT_NE(refresh_token_key(*url::parse("http://localhost:8080")), refresh_token_key(*url::parse("https://api.example.com")));
}

TEST(MemoryCredentials, BehavesLikeTheSystemStore)
{
    MemoryCredentialStore store;
    auto missing = store.get("never");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(store.remove("never").has_value());
    ASSERT_TRUE(store.set("e", "one").has_value());
    ASSERT_TRUE(store.set("e", "two").has_value());
    EXPECT_EQ(**store.get("e"), "two");
    store.fail_get = true;
    EXPECT_EQ(store.get("e").error().message, CREDENTIAL_READ_FAILED);
    store.fail_open = true;
    EXPECT_EQ(store.set("e", "x").error().message, CREDENTIAL_OPEN_FAILED);
}

TEST(Session, FiveCallersNearExpiryCauseOneRefresh)
{
    ApiFixture fixture;
    fixture.sign_in(60); // Inside the 120-second margin.
    std::vector<std::thread> callers;
    std::atomic<int> succeeded { 0 };
    for (int i = 0; i < 5; ++i)
        callers.emplace_back([&] {
            if (testing::awaited(api_send_authorized(*fixture.api, "GET", "/account", std::nullopt)))
                ++succeeded;
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(succeeded, 5);
    EXPECT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);
    auto requests = fixture.server.requests();
    std::set<std::string> tokens;
    for (auto const& request : requests)
        if (request.path == "/account")
            tokens.insert(request.header("Authorization"));
    EXPECT_EQ(tokens.size(), 1u); // All five used the renewed token.
}

TEST(Session, ExactlyAtTheMarginIsRefreshed)
{
    ApiFixture fixture;
    fixture.sign_in(REFRESH_MARGIN_S);
    ASSERT_TRUE(testing::awaited(current_access_token(*fixture.api)).has_value());
    EXPECT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);
}

TEST(Session, TwoUnauthorizedAnswersEndTheSessionOnce)
{
    ApiFixture fixture;
    fixture.sign_in();
    fixture.server.script("GET /account", { .status = 401, .body = "{}" });
    fixture.server.script("GET /account", { .status = 401, .body = "{}" });
    std::vector<std::uint64_t> versions;
    auto result = testing::awaited(api_send_authorized(*fixture.api, "GET", "/account", std::nullopt));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::SessionExpired);
    EXPECT_EQ(result.error().message, "Your session has expired. Sign in again.");
    EXPECT_EQ(*fixture.expired, 1);
    EXPECT_FALSE(fixture.stored_refresh_token().has_value());
    EXPECT_FALSE(fixture.api->session.lock()->access.has_value());
    EXPECT_FALSE(fixture.api->token_watch.current().first.has_value());
}

TEST(Session, RefreshAnsweredWithAServerErrorKeepsTheTokens)
{
    ApiFixture fixture;
    fixture.sign_in(30);
    auto before = fixture.stored_refresh_token();
    fixture.server.script("POST /auth/refresh", { .status = 500, .body = "{}" });
    auto token = testing::awaited(current_access_token(*fixture.api));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().kind, ErrorKind::Http);
    EXPECT_EQ(token.error().status, 500);
    EXPECT_EQ(fixture.stored_refresh_token(), before);
    EXPECT_TRUE(fixture.api->session.lock()->access.has_value());
    EXPECT_EQ(*fixture.expired, 0);
    // The next need retries and succeeds.
    EXPECT_TRUE(testing::awaited(current_access_token(*fixture.api)).has_value());
}

TEST(Session, RefreshAnsweredUnauthorizedClearsAndNotifies)
{
    ApiFixture fixture;
    fixture.sign_in(30);
    fixture.server.script("POST /auth/refresh", { .status = 401, .body = "{}" });
    auto token = testing::awaited(current_access_token(*fixture.api));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().kind, ErrorKind::SessionExpired);
    EXPECT_EQ(*fixture.expired, 1);
    EXPECT_FALSE(fixture.stored_refresh_token().has_value());
}

TEST(Session, TheServicesErrorTextNeverCarriesTheTokensHeld)
{
    ApiFixture fixture;
    fixture.sign_in(30); // renewed on the next need, as at a start
    ASSERT_TRUE(testing::awaited(current_access_token(*fixture.api)).has_value());
    auto access = session_access_token(*fixture.api);
    auto refresh = fixture.stored_refresh_token();
    ASSERT_TRUE(access && refresh);
    auto echo = "bad token " + *access + ", refresh " + *refresh;
    fixture.server.script("GET /account",
        { .status = 400, .body = nlohmann::json { { "error", { { "message", echo }, { "code", *refresh }, { "details", { echo } } } } }.dump() });
    auto result = testing::awaited(api_send_authorized(*fixture.api, "GET", "/account", std::nullopt));
    ASSERT_FALSE(result.has_value());
    auto const& error = result.error();
    EXPECT_EQ(error.message, "bad token [redacted], refresh [redacted]");
    EXPECT_EQ(error.code, "[redacted]");
    ASSERT_EQ(error.details.size(), 1u);
    EXPECT_EQ(error.details.front(), error.message);
}

TEST(Session, TokenWithoutExpiryLastsTenMinutes)
{
    ApiFixture fixture;
    auto generation = session_generation(*fixture.api);
    auto refresh = fixture.api->refresh_lock.try_lock();
    ASSERT_TRUE(testing::awaited(store_session(*fixture.api, TokenPair { "no-dots", "r" }, generation)).has_value());
    auto access = fixture.api->session.lock()->access;
    ASSERT_TRUE(access.has_value());
    EXPECT_NEAR(static_cast<double>(access->expires_at), static_cast<double>(unix_now() + 600), 2.0);
    EXPECT_EQ(fixture.api->token_watch.current().first, access);
}

TEST(Session, FailedSaveChangesNothing)
{
    ApiFixture fixture;
    fixture.store->fail_set = true;
    auto login = testing::awaited(log_in(*fixture.api, "a@b.c", "pw"));
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error().kind, ErrorKind::Storage);
    EXPECT_EQ(login.error().message, CREDENTIAL_SAVE_FAILED);
    EXPECT_FALSE(fixture.api->session.lock()->access.has_value());
    EXPECT_EQ(fixture.api->token_watch.current().second, 0u);
}

TEST(Session, SignOutWinsOverASlowRefresh)
{
    ApiFixture fixture;
    fixture.sign_in(30);
    auto pair = fixture.server.issue_pair("acc-0");
    fixture.server.script("POST /auth/refresh",
        { .status = 200,
            .body = nlohmann::json { { "accessToken", pair.first }, { "refreshToken", pair.second } }.dump(),
            .delay = 600ms });
    std::optional<Result<void>> refreshed;
    std::thread renewal([&] { refreshed = testing::awaited(refresh_session(*fixture.api, std::nullopt)); });
    std::this_thread::sleep_for(150ms);
    testing::awaited(log_out(*fixture.api));
    renewal.join();
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_FALSE(refreshed->has_value());
    EXPECT_FALSE(fixture.stored_refresh_token().has_value());
    EXPECT_FALSE(fixture.api->session.lock()->access.has_value());
    EXPECT_FALSE(fixture.api->token_watch.current().first.has_value());
    EXPECT_TRUE(fixture.store->entries().empty());
}

TEST(Session, RotatedRefreshTokenIsStoredBeforeTheNewAccessTokenIsSeen)
{
    // A process killed after the service rotated the refresh token must find the rotated one at its next
    // start: it is saved before the new access token can be used by anyone.
    enum class Path { Restore, SignIn };
    for (auto path : { Path::Restore, Path::SignIn }) {
        SCOPED_TRACE(path == Path::Restore ? "restore" : "sign-in");
        ApiFixture fixture;
        if (path == Path::Restore)
            fixture.sign_in();
        auto old_refresh = fixture.stored_refresh_token();
        std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>
            seen; // published access, stored refresh
        auto subscription = fixture.api->token_watch.subscribe([&] {
            seen.emplace_back(fixture.api->token_watch.current().first.transform([](auto const& a) { return a.token; }),
                fixture.stored_refresh_token());
        });
        if (path == Path::Restore)
            ASSERT_TRUE(testing::awaited(restore_session(*fixture.api)).has_value());
        else
            ASSERT_TRUE(testing::awaited(log_in(*fixture.api, "a@b.c", "pw")).has_value());
        auto rotated = fixture.stored_refresh_token();
        ASSERT_TRUE(rotated.has_value());
        EXPECT_NE(rotated, old_refresh);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, fixture.api->session.lock()->access->token);
        EXPECT_EQ(seen[0].second, rotated);
        if (path == Path::Restore) {
            // The service took the old token back: only the stored one still renews.
            auto again = testing::awaited(refresh_session(*fixture.api, std::nullopt));
            EXPECT_TRUE(again.has_value());
        }
    }
}

TEST(Session, SignOutWinsOverAnAccountFetchInFlight)
{
    ApiFixture fixture;
    fixture.sign_in();
    fixture.api->session.lock()->account.reset();
    fixture.server.script(
        "GET /account", { .body = R"({"id":"acc-0","email":"a@b.c","role":"artist"})", .delay = 600ms });
    std::optional<Result<Account>> fetched;
    std::thread fetch([&] { fetched = testing::awaited(fetch_account(*fixture.api)); });
    for (int i = 0; i < 500 && fixture.server.count("GET", "/account") == 0; ++i)
        std::this_thread::sleep_for(5ms);
    testing::awaited(log_out(*fixture.api));
    fetch.join();
    ASSERT_TRUE(fetched.has_value());
    ASSERT_FALSE(fetched->has_value());
    EXPECT_EQ(fetched->error().kind, ErrorKind::SessionExpired);
    // Signed out stays signed out: no account is put back beside no tokens.
    auto session = fixture.api->session.lock();
    EXPECT_FALSE(session->account.has_value());
    EXPECT_FALSE(session->access.has_value());
}

TEST(Session, FailedSignInAsAnotherAccountLeavesNoMix)
{
    ApiFixture fixture;
    fixture.server.add_account({ "acc-b", "b@b.c", "pw2", "admin" });
    ASSERT_TRUE(testing::awaited(log_in(*fixture.api, "a@b.c", "pw")).has_value());
    fixture.server.script("GET /account", { .status = 500, .body = "{}" });
    auto second = testing::awaited(log_in(*fixture.api, "b@b.c", "pw2"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, ErrorKind::Http);
    // The new tokens stay, but the first account is not shown beside them.
    EXPECT_FALSE(current_account(*fixture.api).has_value());
    // A later restore completes the sign-in as the second account.
    auto restored = testing::awaited(restore_session(*fixture.api));
    ASSERT_TRUE(restored.has_value() && restored->has_value());
    EXPECT_EQ((*restored)->id, "acc-b");
}

TEST(Session, SignOutLogsAFailedRemoval)
{
    ApiFixture fixture;
    fixture.sign_in();
    fixture.store->fail_remove = true;
    testing::CapturedLog log;
    testing::awaited(log_out(*fixture.api));
    EXPECT_TRUE(log.contains("The refresh token could not be removed at sign-out"));
    EXPECT_FALSE(fixture.api->session.lock()->access.has_value());
    EXPECT_EQ(*fixture.expired, 0);
}

TEST(Session, RenewalLoopLogsNetworkFailures)
{
    auto port = fakes::closed_port();
    testing::TestApp test { { "QUORVEL_API_URL", "http://127.0.0.1:" + std::to_string(port) } };
    auto store = std::make_shared<MemoryCredentialStore>();
    testing::CapturedLog log;
    auto created = Quorvel::create(test.app,
        QuorvelOptions { .app_data_dir = test.data.path() / "data", .environment = test.environment, .credentials = store,
            .token_renewal_period = 100ms });
    ASSERT_TRUE(created.has_value());
    auto& api = *(*created)->api;
    ASSERT_TRUE(store->set(refresh_token_key(api.base), "r").has_value());
    api.session.lock()->access = AccessToken { "t", unix_now() + BACKGROUND_MARGIN_S };
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!log.contains("Access token renewal failed: Network") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(log.contains("Access token renewal failed: Network"));
    // The session survives a network failure.
    EXPECT_TRUE(api.session.lock()->access.has_value());
}

TEST(Session, RenewalLoopLogsAnUnexpectedExceptionAndGoesOn)
{
    FakeApi server;
    ASSERT_GT(server.start(), 0);
    auto store = std::make_shared<ThrowingCredentialStore>();
    auto expired = std::make_shared<std::atomic<int>>(0);
    auto api = testing::make_api_context(server.base_url(), std::make_shared<MemoryCredentialStore>(), expired);
    api->credentials = store;
    auto [access, refresh] = server.issue_pair("acc-0");
    ASSERT_TRUE(store->set(refresh_token_key(api->base), refresh).has_value());
    api->session.lock()->access = AccessToken { access, unix_now() + 30 };
    testing::CapturedLog log;

    asio::io_context context;
    auto work = asio::make_work_guard(context);
    start_token_renewal(context.get_executor(), api, 20ms);
    std::thread runner([&] { context.run(); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto renewed = [&] { return api->session.lock()->access->expires_at > unix_now() + 60; };
    while (!renewed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    context.stop();
    runner.join();

    EXPECT_TRUE(log.contains("Access token renewal failed unexpectedly: store binding broke"));
    // The loop went on after both throws and renewed the token.
    EXPECT_GE(store->reads.load(), 3);
    EXPECT_EQ(server.count("POST", "/auth/refresh"), 1u);
    EXPECT_TRUE(renewed());
}
}
}
