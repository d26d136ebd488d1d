#include <gtest/gtest.h>

#include <fstream>

#include "services/updates/self_update.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::AnswerKind;
using testing::CapturedLog;
using testing::TestApp;

std::string repeated(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(Greet, CountsCharactersNotBytes)
{
    TestApp test;
    CapturedLog log;
    auto hundred = repeated("é", 100); // 200 bytes.
    auto ok = test.call("greet", nlohmann::json { { "name", hundred } }.dump());
    ASSERT_EQ(ok.kind, AnswerKind::Resolved);
    EXPECT_NE(ok.json().get<std::string>().find(hundred), std::string::npos);
    EXPECT_TRUE(log.contains("[quorvel_lib::commands::preferences][INFO] Greeting user: " + hundred));

    auto too_long = test.call("greet", nlohmann::json { { "name", hundred + "é" } }.dump());
    ASSERT_EQ(too_long.kind, AnswerKind::Rejected);
    EXPECT_EQ(too_long.json(), "Name too long (max 100 characters)");
    EXPECT_TRUE(log.contains("[quorvel_lib::commands::preferences][WARN] Invalid greet input: Name too long (max 100 characters)"));

    EXPECT_EQ(test.call("greet", R"({"name":""})").kind, AnswerKind::Resolved);
}

TEST(LinkOpenWeb, OpensOnlyWebAndMailLinksInTheirNormalForm)
{
    struct Case {
        std::string_view url;
        std::string_view opened; // empty: nothing is opened
        std::string_view error;
    };
    constexpr Case cases[] = {
        { "https://example.com/a b", "https://example.com/a%20b", "" },
        { "HTTP://EXAMPLE.com", "http://example.com/", "" },
        { "mailto:artist@example.com", "mailto:artist@example.com", "" },
        { "ftp://example.com/file", "", "Only web and email links can be opened." },
        { "file:///etc/passwd", "", "Only web and email links can be opened." },
        { "javascript:alert(1)", "", "Only web and email links can be opened." },
        { "example.com", "", "This link is malformed." },
        { "", "", "This link is malformed." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        TestApp test;
        auto result = test.call("link_open_web", nlohmann::json { { "url", c.url } }.dump());
        if (c.error.empty()) {
            ASSERT_EQ(result.kind, AnswerKind::Resolved) << result.text;
            EXPECT_EQ(result.text, "null");
            ASSERT_EQ(test.opened.size(), 1u);
            EXPECT_EQ(test.opened[0], c.opened);
        } else {
            ASSERT_EQ(result.kind, AnswerKind::Rejected);
            EXPECT_EQ(result.json()["kind"], "validation");
            EXPECT_EQ(result.json()["message"], c.error);
            EXPECT_TRUE(test.opened.empty());
        }
    }
}

TEST(LinkOpenWeb, MailLinksLoseTheirAttachmentFields)
{
    struct Case {
        std::string_view url;
        std::string_view opened;
    };
    constexpr Case cases[] = {
        { "mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c" },
        { "mailto:a@b.c?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@b.c?subject=Hi&body=x" },
        { "mailto:a@b.c?ATTACHMENT=~/.ssh/id_ed25519&Attach=a", "mailto:a@b.c" },
        { "mailto:a@b.c?att%61ch=/etc/passwd&cc=d@e.f", "mailto:a@b.c?cc=d@e.f" },
        { "mailto:a@b.c?attach", "mailto:a@b.c" },
        { "mailto:?to=a@b.c&attachment=file:///etc/passwd", "mailto:?to=a@b.c" },
        // Other fields that only begin with the same letters stay.
        { "mailto:a@b.c?attachments=1&attached=2", "mailto:a@b.c?attachments=1&attached=2" },
        { "mailto:a@b.c?subject=attach", "mailto:a@b.c?subject=attach" },
        // Web links are opened as they are.
        { "https://example.com/?attach=x", "https://example.com/?attach=x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        TestApp test;
        auto result = test.call("link_open_web", nlohmann::json { { "url", c.url } }.dump());
        ASSERT_EQ(result.kind, AnswerKind::Resolved) << result.text;
        ASSERT_EQ(test.opened.size(), 1u);
        EXPECT_EQ(test.opened[0], c.opened);
    }
}

TEST(LinkOpenWeb, OpenerFailureIsReported)
{
    TestApp test;
    test.open_result = std::unexpected(std::string("no browser"));
    auto result = test.call("link_open_web", R"({"url":"https://example.com"})");
    ASSERT_EQ(result.kind, AnswerKind::Rejected);
    EXPECT_EQ(result.json()["kind"], "internal");
    EXPECT_EQ(result.json()["message"], "The link could not be opened.");
}

TEST(LegalOpen, OpensOnlyRegularFiles)
{
    TestApp test;
    auto legal = test.data.path() / "resources" / "legal";
    auto check = [&](std::string_view document, std::string_view kind, std::string_view message) {
        auto result = test.call("legal_open", nlohmann::json { { "document", document } }.dump());
        ASSERT_EQ(result.kind, AnswerKind::Rejected) << document;
        EXPECT_EQ(result.json()["kind"], kind);
        EXPECT_EQ(result.json()["message"], message);
    };
    check("license", "not_found", "This build does not include the legal texts."); // No folder at all.
    std::filesystem::create_directories(legal / "LICENSE.txt");                    // A folder in the file's place.
    check("license", "not_found", "This build does not include the legal texts.");
    std::ofstream { legal / "THIRD-PARTY-NOTICES.txt" } << "notices";
    auto opened = test.call("legal_open", R"({"document":"third_party_notices"})");
    ASSERT_EQ(opened.kind, AnswerKind::Resolved);
    ASSERT_EQ(test.opened.size(), 1u);
    EXPECT_EQ(test.opened[0], (legal / "THIRD-PARTY-NOTICES.txt").string());
    test.open_result = std::unexpected(std::string("no viewer"));
    check("third_party_notices", "internal", "The document could not be opened.");
}

TEST(LegalOpen, TheBuildShipsBothTexts)
{
    // Executables run beside `resources/`, as installed.
    auto legal = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "resources" / "legal";
    EXPECT_TRUE(std::filesystem::is_regular_file(legal / "LICENSE.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(legal / "THIRD-PARTY-NOTICES.txt"));
}

TEST(StateQueries, AnswerFromTheAppState)
{
    TestApp test({ { "QUORVEL_API_URL", "http://127.0.0.1:9/api//" }, { "QUORVEL_PORTAL_URL", "https://portal.example.com/" } });
    test.start();
    EXPECT_EQ(test.call("connection_info", "{}").text,
        R"({"api_url":"http://127.0.0.1:9/api","portal_url":"https://portal.example.com","development":false})");
    EXPECT_EQ(test.call("executor_status", "{}").text,
        R"({"state":"stopped","workspace_id":null,"device_id":null,"runtime":null,"catalog_digest":null,)"
        R"("declared_operations":0,"advertised_operations":0,"applications":[],"connected_applications":[],)"
        R"("last_error":null,"last_disconnect":null,"pending_approvals":[],"recent_requests":[],"restarts":0,)"
        R"("started_at_ms":null,"connected_at_ms":null})");
    test.state->executor.logs->lock()->push_back(LogLine { .at_ms = 5, .stream = "stdout", .text = "ready" });
    EXPECT_EQ(test.call("executor_logs", "{}").text, R"([{"at_ms":5.0,"stream":"stdout","text":"ready"}])");
    EXPECT_EQ(test.call("update_snapshot", "{}").text, R"({"phase":"idle"})");
    auto info = test.call("update_info", "{}").json();
    EXPECT_EQ(info["enabled"], SELF_UPDATE_ENABLED.load());
    EXPECT_EQ(info["version"], "0.1.77");
    EXPECT_EQ(info["platform"], "linux-x86_64");
}

TEST(AppQuit, EndsTheApplication)
{
    TestApp test;
    EXPECT_EQ(test.call("app_quit", "{}").text, "null");
    EXPECT_EQ(test.app->exit_code(), 0);
}

}
}
