#include <gtest/gtest.h>

#include "quorvel/api/api_client.hpp"
#include "support/api_fixture.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ApiFixture;

TEST(ApiStatusError, MapsStatusAndBody)
{
    auto details15 = nlohmann::json::array();
    for (int i = 0; i < 12; ++i)
        details15.push_back("d" + std::to_string(i));
    for (int i = 0; i < 3; ++i)
        details15.insert(details15.begin() + i * 2, i);
    std::string long_message(400, 'm');
    struct Case {
        char const* name;
        std::uint16_t status;
        nlohmann::json body;
        ErrorKind kind;
        std::string message;
        std::optional<std::string> code;
        std::size_t details;
    };
    Case const cases[] = {
        { "500 without JSON", 500, nullptr, ErrorKind::Http, "Request failed (500)", std::nullopt, 0 },
        { "403 is not unauthorized", 403, nullptr, ErrorKind::Http, "Request failed (403)", std::nullopt, 0 },
        { "401", 401, { { "error", { { "message", "No." } } } }, ErrorKind::Unauthorized, "No.", std::nullopt, 0 },
        { "400", 400, nullptr, ErrorKind::Validation, "Request failed (400)", std::nullopt, 0 },
        { "422", 422, nullptr, ErrorKind::Validation, "Request failed (422)", std::nullopt, 0 },
        { "404", 404, nullptr, ErrorKind::NotFound, "Request failed (404)", std::nullopt, 0 },
        { "409 with code", 409, { { "error", { { "message", "Taken." }, { "code", "CONFLICT" } } } }, ErrorKind::Conflict, "Taken.", "CONFLICT", 0 },
        { "429", 429, nullptr, ErrorKind::RateLimited, "Request failed (429)", std::nullopt, 0 },
        { "error as a plain string", 400, { { "error", "bad" } }, ErrorKind::Validation, "Request failed (400)", std::nullopt, 0 },
        { "members of other types", 400, { { "error", { { "message", 5 }, { "code", false }, { "details", "x" } } } }, ErrorKind::Validation, "Request failed (400)", std::nullopt, 0 },
        { "empty message stays empty", 400, { { "error", { { "message", "" } } } }, ErrorKind::Validation, "", std::nullopt, 0 },
        { "ten strings of the details", 400, { { "error", { { "details", details15 } } } }, ErrorKind::Validation, "Request failed (400)", std::nullopt, 10 },
        { "long message cut", 400, { { "error", { { "message", long_message } } } }, ErrorKind::Validation, std::string(300, 'm'), std::nullopt, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = api_status_error(c.status, c.body);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.details.size(), c.details);
        if (c.details == 10) {
            EXPECT_EQ(error.details.front(), "d0");
            EXPECT_EQ(error.details.back(), "d9");
        }
    }
}

TEST(ApiStatusError, CutsByCharactersNotBytes)
{
    std::string accented;
    for (int i = 0; i < 301; ++i)
        accented += "é";
    auto error = api_status_error(400, { { "error", { { "message", accented } } } });
    EXPECT_EQ(error.message.size(), 600u);
}

TEST(ApiSend, SendsHeadersAndCompactSortedBody)
{
    ApiFixture fixture;
    auto response = testing::awaited(api_send(*fixture.api, "POST", "/public/echo", std::nullopt, nlohmann::json { { "b", 1 }, { "a", "x" } }));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    auto sent = fixture.server.requests().back();
    EXPECT_EQ(sent.body, R"({"a":"x","b":1})");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Quorvel-App-Version"), "1.2.3");
    EXPECT_EQ(sent.header("User-Agent"), "Quorvel-Desktop/1.2.3");
    EXPECT_FALSE(sent.has_header("Authorization"));

    ASSERT_TRUE(testing::awaited(api_send(*fixture.api, "GET", "/public/echo", std::string("tok"), std::nullopt)).has_value());
    sent = fixture.server.requests().back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    EXPECT_FALSE(sent.has_header("Content-Type"));
    EXPECT_EQ(sent.body, "");
}

TEST(ApiSend, BodiesThatAreEmptyOrNotJsonReadAsNull)
{
    ApiFixture fixture;
    fixture.server.script("GET /a", { .status = 204, .body = "" });
    fixture.server.script("GET /b", { .status = 200, .body = "<html></html>", .content_type = "text/html" });
    fixture.server.script("GET /c", { .status = 500, .body = "oops", .content_type = "text/plain" });
    fixture.server.script("GET /d", { .status = 200, .body = "\xEF\xBB\xBF{\"id\":\"x\"}" });
    auto empty = testing::awaited(api_send(*fixture.api, "GET", "/a", std::nullopt, std::nullopt));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->status, 204);
    EXPECT_TRUE(empty->body.is_null());
    auto success = api_expect_success(*empty);
    ASSERT_TRUE(success.has_value());
    EXPECT_TRUE(success->is_null());

    auto html = testing::awaited(api_send(*fixture.api, "GET", "/b", std::nullopt, std::nullopt));
    ASSERT_TRUE(html.has_value());
    EXPECT_TRUE(html->body.is_null());

    auto marked = testing::awaited(api_send(*fixture.api, "GET", "/d", std::nullopt, std::nullopt));
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(marked->body.is_null()) << "a byte-order mark before the object is no JSON";

    auto failed = api_expect_success(*testing::awaited(api_send(*fixture.api, "GET", "/c", std::nullopt, std::nullopt)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ErrorKind::Http);
    EXPECT_EQ(failed.error().message, "Request failed (500)");
}

TEST(ApiSend, BaseWithTrailingSlashAndOwnPath)
{
    fakes::FakeApi server;
    ASSERT_GT(server.start(), 0);
    auto store = std::make_shared<MemoryCredentialStore>();
    auto expired = std::make_shared<std::atomic<int>>(0);
    auto api = testing::make_api_context(server.base_url() + "/v1/", store, expired);
    ASSERT_TRUE(testing::awaited(api_send(*api, "GET", "/echo", std::nullopt, std::nullopt)).has_value());
    EXPECT_EQ(server.requests().back().path, "/v1/echo");
}

TEST(ApiTransportError, FailuresWithoutAnAnswer)
{
    fakes::SilentListener silent;
    auto store = std::make_shared<MemoryCredentialStore>();
    auto expired = std::make_shared<std::atomic<int>>(0);
    struct Case {
        char const* name;
        std::string base;
        std::string message;
    };
    Case const cases[] = {
        { "closed port", "http://127.0.0.1:" + std::to_string(fakes::closed_port()), "Can't reach the Quorvel API." },
        { "never answers", silent.base_url(), "The Quorvel API did not respond in time." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CapturedLog log;
        auto api = testing::make_api_context(c.base, store, expired, 300ms);
        auto response = testing::awaited(api_send(*api, "GET", "/account", std::string("secret-token"), nlohmann::json { { "password", "hunter2" } }));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, ErrorKind::Network);
        EXPECT_EQ(response.error().message, c.message);
        EXPECT_FALSE(response.error().status.has_value());
        auto lines = log.lines();
        auto warnings = std::ranges::count_if(lines, [](auto const& line) {
            return line.find("A request to the Quorvel API failed: ") != std::string::npos;
        });
        EXPECT_EQ(warnings, 1);
        for (auto const& line : lines) {
            EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        }
    }
}

TEST(ApiTransportError, AnEmptyOrNonHttpReplyIsAFailedSend)
{
    // The request went out but no HTTP answer came back: as unreachable as a refused connection.
    auto store = std::make_shared<MemoryCredentialStore>();
    auto expired = std::make_shared<std::atomic<int>>(0);
    struct Case {
        char const* name;
        std::string reply;
        std::string message;
    };
    Case const cases[] = {
        { "closed without a reply", "", "Can't reach the Quorvel API." },
        { "another protocol's greeting", "SSH-2.0-OpenSSH_9.2\r\n", "Can't reach the Quorvel API." },
        { "a status line that is no HTTP", "HTTP/1.1 abc\r\n\r\n", "Can't reach the Quorvel API." },
        // An answer whose body breaks off is a failure while reading, not while sending.
        { "a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
            "Network error while talking to the Quorvel API." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::RawReplyListener server { c.reply };
        auto api = testing::make_api_context(server.base_url(), store, expired, 5s);
        auto response = testing::awaited(api_send(*api, "GET", "/account", std::nullopt, std::nullopt));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, ErrorKind::Network);
        EXPECT_EQ(response.error().message, c.message);
    }
}

TEST(ApiTransportError, HttpsBaseRefusesPlainHttp)
{
    auto settings = http_client_settings("1.0", "https://api.example.com");
    ASSERT_TRUE(settings.has_value());
    auto client = HttpClient::create(*settings);
    ASSERT_TRUE(client.has_value());
    fakes::FakeApi server;
    ASSERT_GT(server.start(), 0);
    HttpRequest request;
    request.url = server.base_url() + "/account";
    auto response = testing::awaited((*client)->perform(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(api_transport_error(response.error()).message, "Network error while talking to the Quorvel API.");
    EXPECT_TRUE(server.requests().empty());
}

}
}
