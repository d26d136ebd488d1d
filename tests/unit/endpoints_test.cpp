#include <gtest/gtest.h>

#include "services/updates/self_update.hpp"
#include "quorvel/endpoints.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(ValidateBaseUrl, AcceptsAndRefuses)
{
    struct Case {
        std::string_view text;
        std::string_view result; // the href, or the error message
    };
    constexpr Case cases[] = {
        { "https://api.example.com", "https://api.example.com/" },
        { "  https://api.example.com/v2///  ", "https://api.example.com/v2" }, // Blanks and trailing '/' go.
        { "https://api.example.com/a/b/", "https://api.example.com/a/b" },
        { "HTTPS://API.Example.com", "https://api.example.com/" },
        { "http://localhost:8080", "http://localhost:8080/" },
        { "http://127.0.0.1:9", "http://127.0.0.1:9/" },
        { "http://[::1]:3000/", "http://[::1]:3000/" },
        { "http://127.1", "http://127.0.0.1/" }, // The parser's form of the host is what counts.
        { "", "QUORVEL_API_URL is not a valid URL" },
        { "api.example.com", "QUORVEL_API_URL is not a valid URL" },
        { "https://user@api.example.com", "QUORVEL_API_URL must not contain credentials" },
        { "https://:secret@api.example.com", "QUORVEL_API_URL must not contain credentials" },
        { "https://api.example.com?", "QUORVEL_API_URL must not contain a query or fragment" },
        { "https://api.example.com/#", "QUORVEL_API_URL must not contain a query or fragment" },
        { "http://example.com", "A Quorvel API must use HTTPS when it is remote" },
        { "http://192.168.1.10", "A Quorvel API must use HTTPS when it is remote" },
        { "http://localhost.example.com", "A Quorvel API must use HTTPS when it is remote" },
        { "ftp://api.example.com", "QUORVEL_API_URL must be http(s)" },
        { "file:///tmp", "QUORVEL_API_URL must be http(s)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto validated = validate_base_url(c.text, "QUORVEL_API_URL", "A Quorvel API");
        EXPECT_EQ(validated ? validated->href() : validated.error(), c.result);
    }
}

TEST(IsLocalHost, OnlyTheFourLoopbackNames)
{
    for (auto host : { "localhost", "127.0.0.1", "::1", "[::1]" })
        EXPECT_TRUE(is_local_host(host)) << host;
    for (auto host : { "LOCALHOST", "127.0.0.2", "", "0.0.0.0", "[::2]" })
        EXPECT_FALSE(is_local_host(host)) << host;
}

TEST(Endpoints, DefaultsEnvironmentAndPortalTrimming)
{
    auto none = testing::fake_environment({});
    ASSERT_TRUE(api_base_url(none));
    EXPECT_EQ(api_base_url(none)->scheme, "https");
    EXPECT_EQ(portal_url(none).value(), DEFAULT_PORTAL_URL);

    auto set = testing::fake_environment({ { "QUORVEL_API_URL", "http://127.0.0.1:9/" }, { "QUORVEL_PORTAL_URL", "https://portal.example.com/" } });
    EXPECT_EQ(api_base_url(set)->href(), "http://127.0.0.1:9/");
    EXPECT_EQ(portal_url(set).value(), "https://portal.example.com");

    // Set but empty is used as given, and fails.
    auto empty = testing::fake_environment({ { "QUORVEL_API_URL", "" } });
    EXPECT_EQ(api_base_url(empty).error(), "QUORVEL_API_URL is not a valid URL");
    // Not valid UTF-8: treated as unset.
    auto garbled = testing::fake_environment({ { "QUORVEL_API_URL", "http://\xff" } });
    EXPECT_TRUE(api_base_url(garbled));
    auto remote_portal = testing::fake_environment({ { "QUORVEL_PORTAL_URL", "http://portal.example.com" } });
    EXPECT_EQ(portal_url(remote_portal).error(), "The Quorvel portal must use HTTPS when it is remote");
}

TEST(ApiUrl, JoinsWithoutDoubledSlashes)
{
    EXPECT_EQ(api_url("https://h/base///", "/v1/x?y=1"), "https://h/base/v1/x?y=1");
    EXPECT_EQ(api_url("https://h", "/auth/login"), "https://h/auth/login");
    EXPECT_EQ(trim_base_url("https://h///"), "https://h");
}

TEST(SelfUpdate, OnlyForHttpsAndAKey)
{
    struct Case {
        std::optional<std::string> api_url;
        std::string key;
        bool enabled;
    };
    Case const cases[] = {
        { std::nullopt, "key", true },
        { "https://api.example.com/base//", "  key \n", true },
        { "http://127.0.0.1:9", "key", false },      // A local plain-http API.
        { "http://example.com", "key", false },      // Refused by the endpoint check.
        { std::nullopt, " \t\u3000", false },        // Only white space.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.api_url.value_or("(default)"));
        std::map<std::string, std::string> variables;
        if (c.api_url)
            variables["QUORVEL_API_URL"] = *c.api_url;
        auto entry = decide_self_update(c.key, testing::fake_environment(variables));
        EXPECT_EQ(entry.has_value(), c.enabled);
        if (entry) {
            EXPECT_EQ((*entry)["pubkey"], "key");
            ASSERT_EQ((*entry)["endpoints"].size(), 1u);
            std::string endpoint = (*entry)["endpoints"][0];
            EXPECT_TRUE(endpoint.ends_with("/v1/app/update/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
            EXPECT_EQ(endpoint.find("//v1"), std::string::npos) << endpoint;
            EXPECT_TRUE(SELF_UPDATE_ENABLED.load());
        }
    }
}

}
}
