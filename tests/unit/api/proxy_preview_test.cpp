#include <gtest/gtest.h>

#include "quorvel/api/api_proxy.hpp"
#include "quorvel/api/asset_preview.hpp"
#include "support/api_fixture.hpp"
#include "support/awaited.hpp"

namespace quorvel {
namespace {

using testing::ApiFixture;

TEST(ApiProxy, RefusesOutsideTheAllowList)
{
    std::string id64(64, 'a');
    std::string path199 = "/v1/" + std::string(195, 'p');
    std::string query199(199, 'q');
    constexpr char const* ALLOWED = "";
    struct Case {
        std::string method;
        std::string path;
        char const* refusal;
    };
    Case const cases[] = {
        { "get", "/account", "Method not allowed" },
        { "HEAD", "/account", "Method not allowed" },
        { "PATCH", "/v1/sessions", "Path not allowed" },
        { "PATCH", "/v1/sessions/abc?x=1", "Path not allowed" },
        { "PATCH", "/v1/sessions/" + id64, ALLOWED },
        { "DELETE", "/v1/sessions/" + id64 + "a", "Path not allowed" },
        { "POST", "/v1/runs/" + id64 + "/assets-permission", ALLOWED },
        { "POST", "/v1/runs/" + id64 + "a/assets-permission", "Path not allowed" },
        { "GET", "/v1/runs/r1/assets-permission", "Path not allowed" },
        { "POST", "/v1/runs/r1/assets-permission?x=1", "Path not allowed" },
        { "GET", "/v1/", ALLOWED },
        { "GET", "/v1", "Path not allowed" },
        { "GET", "/account/", "Path not allowed" },
        { "GET", "/account?x=1", ALLOWED },
        { "POST", "/account", "Path not allowed" },
        { "GET", path199, ALLOWED },
        { "GET", path199 + "p", "Path not allowed" },
        { "GET", "/v1/x?" + query199, ALLOWED },
        { "GET", "/v1/x?" + query199 + "q", "Path not allowed" },
        { "GET", "/v1/x?a+b", "Path not allowed" },
        { "GET", "/v1/x?a:b", "Path not allowed" },
        { "GET", "/v1/x?a/b", "Path not allowed" },
        { "GET", "/v1/x?a%20b", ALLOWED },
        { "GET", "/v1/a/../b", "Path not allowed" },
        { "GET", "/v1/a.b", "Path not allowed" },
        { "GET", "/v1//x", "Path not allowed" },
        { "GET", "/v1/billing", ALLOWED },
        { "GET", "/v1/billing/summary", ALLOWED },
        { "POST", "/v1/billing/extra-usage", ALLOWED },
        { "GET", "/v1/billing/extra-usage", "Billing is managed in the web portal" },
        { "POST", "/v1/billing/summary", "Billing is managed in the web portal" },
        { "GET", "/v1/app/status?x=1", ALLOWED },
        { "POST", "/v1/app/status", "Updates are handled by the desktop app" },
        { "GET", "/v1/releases", "Updates are handled by the desktop app" },
        { "GET", "/v1/releases/1", "Updates are handled by the desktop app" },
        { "GET", "/v1/releasesX", ALLOWED },
        { "GET", "/v1/runs/r/events", "Streaming endpoints have dedicated commands" },
        { "GET", "/v1/events?x=1", "Streaming endpoints have dedicated commands" },
        { "GET", "/v1/x/connect", "Streaming endpoints have dedicated commands" },
        { "GET", "/v1/assets/lib%3Apath/preview", "Previews have a dedicated command" },
        { "GET", "/v1/assets/lib%3apath/preview", "Path not allowed" },
        { "POST", "/v1/assets/lib%3Apath/preview", "Path not allowed" },
        { "GET", "/v1/assets", "Path not allowed" },
        { "POST", "/v1/devices?x=1", "Device registration is handled by the desktop app" },
        { "GET", "/v1/devices?limit=100", ALLOWED },
        { "GET", "/v1/caf\xC3\xA9", "Path not allowed" },
        // The denied routes written with a trailing '/'.
        { "POST", "/v1/devices/", "Device registration is handled by the desktop app" },
        { "GET", "/v1/runs/r/events/", "Streaming endpoints have dedicated commands" },
        { "GET", "/v1/x/connect/", "Streaming endpoints have dedicated commands" },
        { "POST", "/v1/app/status/", "Updates are handled by the desktop app" },
        { "GET", "/v1/releases/", "Updates are handled by the desktop app" },
        { "GET", "/v1/runs/r1/assets-permission/", "Path not allowed" },
        { "POST", "/v1/runs/r1/assets-permission/?x=1", "Path not allowed" },
        { "GET", "/v1/events/", "Streaming endpoints have dedicated commands" },
        { "GET", "/v1/events//", "Path not allowed" },
        // Allowed routes written with a trailing '/' go on as written.
        { "POST", "/v1/runs/r1/assets-permission/", ALLOWED },
        { "GET", "/v1/devices/", ALLOWED },
        { "GET", "/v1/runs/r1/", ALLOWED },
        { "GET", "/v1/billing/", "Billing is managed in the web portal" },
        { "GET", "/v1/app/", "Updates are handled by the desktop app" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto refusal = proxy_refusal(c.method, c.path);
        if (*c.refusal)
            EXPECT_EQ(refusal, std::optional<std::string>(c.refusal));
        else
            EXPECT_FALSE(refusal.has_value()) << *refusal;
    }
}

TEST(ApiProxy, SendsAllowedRequestsUnchanged)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto answer = testing::awaited(proxy_api_request(*fixture.api, "DELETE", "/v1/sessions/s1", nlohmann::json { { "k", 1 } }));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ((*answer)["method"], "DELETE");
    EXPECT_EQ((*answer)["body"], (nlohmann::json { { "k", 1 } }));
    answer = testing::awaited(proxy_api_request(*fixture.api, "GET", "/v1/things?a=1&b=2", nullptr));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["query"], "a=1&b=2");
    EXPECT_EQ(fixture.server.requests().back().body, "");

    fixture.server.clear_requests();
    auto refused = testing::awaited(proxy_api_request(*fixture.api, "POST", "/v1/devices", nullptr));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
    EXPECT_FALSE(refused.error().status.has_value());
    EXPECT_TRUE(fixture.server.requests().empty());
}

TEST(AssetId, RulesOfLibraryAndPath)
{
    struct Case {
        std::string id;
        bool valid;
    };
    Case const cases[] = {
        { std::string(32, 'l') + ":p", true },
        { std::string(33, 'l') + ":p", false },
        { "lib:" + std::string(160, 'p'), true },
        { "lib:" + std::string(161, 'p'), false },
        { "Lib:p", false },
        { ":p", false },
        { "lib:", false },
        { "lib:.hidden", false },
        { "lib:a..b", false },
        { "lib:a/b", false },
        { "lib:a b", false },
        { "lib:a:b", false },
        { "nocolon", false },
        { "poly_haven-2:Wood.Floor_01-x", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto path = parse_asset_id(c.id);
        EXPECT_EQ(path.has_value(), c.valid);
        if (path)
            EXPECT_TRUE(is_asset_preview_path(*path)) << *path;
    }
    EXPECT_EQ(parse_asset_id("lib:a.png"), "/v1/assets/lib%3Aa.png/preview");
    EXPECT_FALSE(is_asset_preview_path("/v1/assets/lib%3aa/preview"));
    EXPECT_FALSE(is_asset_preview_path("/v1/assets/%3A/preview"));
}

TEST(AssetPreview, SniffsTheKind)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string webp = "RIFF\x01\x02\x03\x04WEBPV";
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    };
    Case const cases[] = {
        { png, "image/png" },
        { png.substr(0, 7), std::nullopt },
        { "\xFF\xD8\xFF", "image/jpeg" },
        { webp, "image/webp" },
        { webp.substr(0, 12), std::nullopt },
        { "GIF89a", std::nullopt },
        { "<svg/>", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sniff_image(c.bytes), c.type);
}

TEST(AssetPreview, SizeLimitWithAndWithoutLength)
{
    ApiFixture fixture;
    fixture.sign_in();
    std::string exact(PREVIEW_LIMIT, 'x');
    exact.replace(0, 3, "\xFF\xD8\xFF");
    for (bool with_length : { true, false }) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "chunked");
        fixture.server.set_preview(exact, with_length);
        auto preview = testing::awaited(load_asset_preview(*fixture.api, "lib:a"));
        ASSERT_TRUE(preview.has_value()) << preview.error().message;
        EXPECT_EQ(preview->media_type, "image/jpeg");
        EXPECT_EQ(preview->data.size(), (PREVIEW_LIMIT + 2) / 3 * 4);
        fixture.server.set_preview(exact + "y", with_length);
        auto too_large = testing::awaited(load_asset_preview(*fixture.api, "lib:a"));
        ASSERT_FALSE(too_large.has_value());
        EXPECT_EQ(too_large.error().kind, ErrorKind::Validation);
        EXPECT_EQ(too_large.error().message, "The preview is too large.");
    }
}

TEST(AssetPreview, AnswersAndErrors)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto preview = testing::awaited(load_asset_preview(*fixture.api, "lib:a"));
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->media_type, "image/png");
    EXPECT_EQ(fixture.server.requests().back().path, "/v1/assets/lib%3Aa/preview");
    EXPECT_EQ(fixture.server.requests().back().header("Accept"), "image/png, image/jpeg, image/webp, application/json");

    fixture.server.script("GET /v1/assets/lib%3Aa/preview", { .status = 404, .body = R"({"error":{"message":"No such asset."}})" });
    auto missing = testing::awaited(load_asset_preview(*fixture.api, "lib:a"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "No such asset.");

    fixture.server.script("GET /v1/assets/lib%3Aa/preview", { .status = 200, .body = "<html>", .content_type = "image/png" });
    EXPECT_EQ(testing::awaited(load_asset_preview(*fixture.api, "lib:a")).error().message, "The preview is not an image.");

    EXPECT_EQ(testing::awaited(load_asset_preview(*fixture.api, "bad")).error().message, "Not a library asset");

    fixture.server.script("GET /v1/assets/lib%3Aa/preview", { .status = 401, .body = "{}" });
    EXPECT_TRUE(testing::awaited(load_asset_preview(*fixture.api, "lib:a")).has_value());
    EXPECT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);

    fixture.server.script("GET /v1/assets/lib%3Aa/preview", { .status = 401, .body = "{}" });
    fixture.server.script("GET /v1/assets/lib%3Aa/preview", { .status = 401, .body = "{}" });
    auto ended = testing::awaited(load_asset_preview(*fixture.api, "lib:a"));
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().kind, ErrorKind::SessionExpired);
    EXPECT_EQ(*fixture.expired, 1);
    EXPECT_FALSE(fixture.api->session.lock()->access.has_value());
}

}
}
