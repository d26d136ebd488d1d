#include <thread>

#include <gtest/gtest.h>

#include "quorvel/auth/account.hpp"
#include "quorvel/devices/devices.hpp"
#include "support/api_fixture.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::ApiFixture;

nlohmann::json last_body(fakes::FakeApi const& server, std::string const& path)
{
    auto requests = server.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->path == path)
            return nlohmann::json::parse(it->body);
    return nullptr;
}

TEST(Account, SignUpVerifyAndSignIn)
{
    ApiFixture fixture;
    auto registration = testing::awaited(register_account(*fixture.api, "  new@b.c \n", " pass "));
    ASSERT_TRUE(registration.has_value()) << registration.error().message;
    EXPECT_EQ(last_body(fixture.server, "/auth/register"), (nlohmann::json { { "email", "new@b.c" }, { "password", " pass " } }));
    ASSERT_TRUE(testing::awaited(resend_verification(*fixture.api, " " + *registration + " ")).has_value());
    EXPECT_EQ(last_body(fixture.server, "/auth/resend-verification")["registrationId"], *registration);
    ASSERT_TRUE(testing::awaited(verify_email(*fixture.api, "\t" + *registration, "123-456")).has_value());
    EXPECT_EQ(last_body(fixture.server, "/auth/verify-email"), (nlohmann::json { { "code", "123456" }, { "registrationId", *registration } }));
    EXPECT_FALSE(fixture.api->session.lock()->access.has_value());

    auto account = testing::awaited(log_in(*fixture.api, " new@b.c", " pass "));
    ASSERT_TRUE(account.has_value()) << account.error().message;
    EXPECT_EQ(account->email, "new@b.c");
    EXPECT_EQ(current_account(*fixture.api)->id, account->id);
    EXPECT_TRUE(fixture.stored_refresh_token().has_value());
}

TEST(Account, CodesAreReducedToAsciiDigits)
{
    ApiFixture fixture;
    struct Case {
        char const* typed;
        char const* sent;
    };
    Case const cases[] = { { "123 456", "123456" }, { "123-456", "123456" }, { "abcdef", "" }, { "١٢٣4", "4" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        (void)testing::awaited(verify_email(*fixture.api, "reg", c.typed));
        EXPECT_EQ(last_body(fixture.server, "/auth/verify-email")["code"], c.sent);
    }
}

TEST(Account, RegistrationWithoutAnIdIsAnError)
{
    ApiFixture fixture;
    fixture.server.script("POST /auth/register", { .body = "{}" });
    fixture.server.script("POST /auth/register", { .body = R"({"registrationId":5})" });
    for (int i = 0; i < 2; ++i) {
        auto result = testing::awaited(register_account(*fixture.api, "a@b.c", "pw"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ErrorKind::Internal);
        EXPECT_EQ(result.error().message, "The API did not return a registration ID");
    }
}

TEST(Account, WrongPasswordStoresNothing)
{
    ApiFixture fixture;
    auto result = testing::awaited(log_in(*fixture.api, "a@b.c", "nope"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(result.error().message, "Wrong e-mail or password.");
    EXPECT_EQ(result.error().status, 401);
    EXPECT_TRUE(fixture.store->entries().empty());
}

TEST(Account, AccountAnswerWithoutRoleIsAnError)
{
    ApiFixture fixture;
    fixture.server.script("GET /account", { .body = R"({"id":"x","email":"a@b.c"})" });
    auto result = testing::awaited(log_in(*fixture.api, "a@b.c", "pw"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "The API returned an unexpected account response.");
    EXPECT_TRUE(fixture.stored_refresh_token().has_value());
}

TEST(Account, RestoreSendsNothingWithoutAStoredToken)
{
    ApiFixture fixture;
    auto restored = testing::awaited(restore_session(*fixture.api));
    ASSERT_TRUE(restored.has_value());
    EXPECT_FALSE(restored->has_value());
    EXPECT_TRUE(fixture.server.requests().empty());
}

TEST(Account, RestoreAlwaysRenews)
{
    ApiFixture fixture;
    fixture.sign_in(3600);
    auto restored = testing::awaited(restore_session(*fixture.api));
    ASSERT_TRUE(restored.has_value() && restored->has_value());
    EXPECT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);

    fixture.server.script("POST /auth/refresh", { .status = 401, .body = "{}" });
    restored = testing::awaited(restore_session(*fixture.api));
    ASSERT_TRUE(restored.has_value());
    EXPECT_FALSE(restored->has_value());
    EXPECT_EQ(*fixture.expired, 1);
}

TEST(Account, SignOutOfflineStillSignsOut)
{
    auto store = std::make_shared<MemoryCredentialStore>();
    auto expired = std::make_shared<std::atomic<int>>(0);
    auto api = testing::make_api_context("http://127.0.0.1:" + std::to_string(fakes::closed_port()), store, expired);
    ASSERT_TRUE(store->set(refresh_token_key(api->base), "r").has_value());
    api->session.lock()->access = AccessToken { "t", unix_now() + 3600 };
    testing::awaited(log_out(*api));
    EXPECT_TRUE(store->entries().empty());
    EXPECT_FALSE(api->session.lock()->access.has_value());
    EXPECT_EQ(*expired, 0);
}

TEST(Account, SignOutSendsTheStoredTokenOnce)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto token = fixture.stored_refresh_token();
    testing::awaited(log_out(*fixture.api));
    EXPECT_EQ(last_body(fixture.server, "/auth/logout")["refreshToken"], *token);
    fixture.server.clear_requests();
    testing::awaited(log_out(*fixture.api));
    EXPECT_TRUE(fixture.server.requests().empty());
}

TEST(DeviceName, IsCleanedUp)
{
    std::string hundred(100, 'x');
    std::string accented;
    for (int i = 0; i < 80; ++i)
        accented += "é";
    struct Case {
        std::string name;
        std::string cleaned;
    };
    Case const cases[] = {
        { " \t\n ", "Quorvel computer" },
        { "", "Quorvel computer" },
        { hundred, std::string(80, 'x') },
        { accented, accented },
        { "Studio\tPC", "StudioPC" },
        { " \a Studio", "Studio" },
        { "\xC2\x85" "Box" "\xC2\x9F", "Box" },
        { std::string(79, 'a') + " b", std::string(79, 'a') + " " },
        { "\xE3\x80\x80wide\xE3\x80\x80", "wide" },
        { "Box\xF0\x9F\x98" "1", "Box\xEF\xBF\xBD" "1" }, // One U+FFFD per cut-short sequence.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_device_name(c.name), c.cleaned);
    }
}

TEST(StoredDevice, ReadsOnlyCompleteRecords)
{
    StoredDevice device { "d", "c", "n" };
    EXPECT_EQ(encode_stored_device(device), R"({"device_id":"d","credential":"c","name":"n"})");
    EXPECT_EQ(parse_stored_device(R"({"name":"n","credential":"c","device_id":"d","x":1})"), device);
    // Members the record does not have are ignored, also when repeated or nested with repeats of its own names.
    EXPECT_EQ(
        parse_stored_device(R"({"x":1,"device_id":"d","x":2,"credential":"c","name":"n","y":{"name":1,"name":2}})"),
        device);
    for (auto text : { "{}", "not json", R"({"device_id":"d","credential":"c"})", R"({"device_id":1,"credential":"c","name":"n"})",
             R"({"device_id":"d","device_id":"e","credential":"c","name":"n"})", R"({"device_id":"d","credential":"c","name":"n"} x)",
             "\xEF\xBB\xBF{\"device_id\":\"d\",\"credential\":\"c\",\"name\":\"n\"}" })
        EXPECT_FALSE(parse_stored_device(text).has_value()) << text;
}

TEST(Devices, RegistersOnceAndReusesWhileListed)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto first = testing::awaited(ensure_device(*fixture.api, "acc-0", "  My PC "));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(first->local.registered_now);
    EXPECT_EQ(first->local.name, "My PC");
    EXPECT_FALSE(first->stored.credential.empty());

    fixture.server.clear_requests();
    auto second = testing::awaited(ensure_device(*fixture.api, "acc-0", "Another name"));
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->local.registered_now);
    EXPECT_EQ(second->local.name, "My PC");
    EXPECT_EQ(second->local.id, first->local.id);
    EXPECT_EQ(fixture.server.count("POST", "/v1/devices"), 0u);
    EXPECT_EQ(fixture.server.requests().front().query, "limit=100");
}

TEST(Devices, RegistersAgainWhenNoLongerListed)
{
    ApiFixture fixture;
    fixture.sign_in();
    ASSERT_TRUE(testing::awaited(ensure_device(*fixture.api, "acc-0", "pc")).has_value());
    struct Case {
        char const* name;
        std::string listing;
    };
    Case const cases[] = { { "object instead of array", R"({"items":[]})" }, { "number id", R"([{"id":1}])" }, { "empty", "[]" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.server.script("GET /v1/devices", { .body = c.listing });
        testing::CapturedLog log;
        auto again = testing::awaited(ensure_device(*fixture.api, "acc-0", "pc"));
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->local.registered_now);
        EXPECT_TRUE(log.contains("Stored device is no longer registered; registering this computer again"));
    }
}

TEST(Devices, UnexpectedRegistrationStoresNothing)
{
    ApiFixture fixture;
    fixture.sign_in();
    fixture.server.script("POST /v1/devices", { .body = R"({"id":"d","credential":""})" });
    auto result = testing::awaited(ensure_device(*fixture.api, "acc-0", "pc"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "The API returned an unexpected device registration.");
    EXPECT_FALSE(fixture.store->get(device_key(fixture.api->base, "acc-0"))->has_value());

    fixture.server.script("POST /v1/devices", { .body = R"({"id":"","credential":"c"})" });
    auto empty_id = testing::awaited(ensure_device(*fixture.api, "acc-0", "pc"));
    ASSERT_TRUE(empty_id.has_value());
    EXPECT_EQ(empty_id->stored.device_id, "");
}

TEST(Devices, OverlappingCallsRegisterOnce)
{
    ApiFixture fixture;
    fixture.sign_in();
    std::vector<std::thread> callers;
    std::atomic<int> registered { 0 };
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            auto device = testing::awaited(ensure_device(*fixture.api, "acc-0", "pc"));
            if (device && device->local.registered_now)
                ++registered;
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(fixture.server.count("POST", "/v1/devices"), 1u);
}

TEST(Devices, ListingFailureKeepsTheRecord)
{
    ApiFixture fixture;
    fixture.sign_in();
    ASSERT_TRUE(testing::awaited(ensure_device(*fixture.api, "acc-0", "pc")).has_value());
    auto before = fixture.store->entries();
    fixture.server.script("GET /v1/devices", { .status = 503, .body = "{}" });
    auto result = testing::awaited(ensure_device(*fixture.api, "acc-0", "pc"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, 503);
    EXPECT_EQ(fixture.store->entries(), before);
}

}
}
