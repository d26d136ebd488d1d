#include <gtest/gtest.h>

#include "fakes/fake_billing.hpp"

namespace quorvel::fakes {
namespace {

using Json = nlohmann::json;

CapturedRequest post(std::string path, std::string body = "{}")
{
    return CapturedRequest { "POST", std::move(path), "", {}, std::move(body) };
}

// The scenarios end-to-end runs lean on: what blocks an account and what lets it run again.
TEST(FakeBilling, DerivesTheBlockFromTheScenario)
{
    struct Case {
        char const* name;
        Json scenario;
        bool can_run;
        Json blocked_reason;
    };
    Case const cases[] = {
        { "default plan", Json::object(), true, nullptr },
        { "full session window", { { "over_limit", "session" } }, false, "session_limit" },
        { "full week window", { { "over_limit", "week" } }, false, "week_limit" },
        { "extra usage without balance", { { "over_limit", "week" }, { "extra_usage", { { "enabled", true } } } }, false, "week_limit" },
        { "extra usage with balance",
            { { "over_limit", "session" }, { "extra_usage", { { "enabled", true }, { "balance", "4.50" } } } }, true, nullptr },
        { "named reason", { { "blocked_reason", "payment_failed" } }, false, "payment_failed" },
        { "not enforced", { { "enforced", false }, { "over_limit", "session" } }, true, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBilling billing;
        ASSERT_EQ(billing.configure(c.scenario), std::nullopt);
        auto summary = billing.summary();
        EXPECT_EQ(summary["can_run"], c.can_run);
        EXPECT_EQ(summary["blocked_reason"], c.blocked_reason);
    }
}

TEST(FakeBilling, AFullWindowShowsFullAndTheRestKeepsItsValues)
{
    FakeBilling billing;
    ASSERT_EQ(billing.configure({ { "over_limit", "session" }, { "session", { { "used_percent", 20 }, { "resets_at", "2030-01-01T16:00:00Z" } } },
                  { "plan", { { "name", "Indie" } } } }),
        std::nullopt);
    auto summary = billing.summary();
    EXPECT_EQ(summary["usage"]["session"]["used_percent"], 100);
    EXPECT_EQ(summary["usage"]["session"]["resets_at"], "2030-01-01T16:00:00Z");
    EXPECT_EQ(summary["plan"]["name"], "Indie");
    EXPECT_EQ(summary["plan"]["status"], "active");
}

TEST(FakeBilling, RefusesScenariosItCannotServe)
{
    FakeBilling billing;
    for (auto const& scenario : { Json { { "over_limit", "month" } }, Json { { "plan", 3 } }, Json { { "surprise", true } }, Json(42) })
        EXPECT_NE(billing.configure(scenario), std::nullopt) << scenario.dump();
    EXPECT_EQ(billing.summary()["can_run"], true) << "a refused scenario changes nothing";
}

TEST(FakeBilling, RefusesMessagesOnlyWhileBlockedAndAnswers404WithoutBilling)
{
    FakeApi api;
    FakeBilling billing;
    auto const message = post("/v1/sessions/s1/messages");
    EXPECT_EQ(billing.answer(api, message, "acc-0"), std::nullopt);

    ASSERT_EQ(billing.configure({ { "over_limit", "session" }, { "extra_usage", { { "balance", "1.00" } } } }), std::nullopt);
    auto refused = billing.answer(api, message, "acc-0");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 402);
    EXPECT_EQ(Json::parse(refused->body)["error"]["code"], "USAGE_LIMIT_REACHED");

    auto switched = billing.answer(api, post("/v1/billing/extra-usage", R"({"enabled":true})"), "acc-0");
    ASSERT_TRUE(switched);
    EXPECT_EQ(Json::parse(switched->body)["can_run"], true);
    EXPECT_EQ(billing.answer(api, message, "acc-0"), std::nullopt);
    EXPECT_EQ(billing.answer(api, post("/v1/billing/extra-usage", R"({"enabled":"yes"})"), "acc-0")->status, 400);

    ASSERT_EQ(billing.configure(nullptr), std::nullopt);
    auto none = billing.answer(api, CapturedRequest { "GET", "/v1/billing/summary" }, "acc-0");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
}

}
}
