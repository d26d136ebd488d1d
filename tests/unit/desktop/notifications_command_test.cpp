#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::AnswerKind;
using testing::CapturedLog;
using testing::TestApp;

TEST(NativeNotifications, HandsTitleAndOptionalBodyToTheService)
{
    struct Case {
        std::string_view payload;
        Notification expected;
    };
    Case const cases[] = {
        { R"({"title":"Run finished","body":"Scene saved."})", { "Run finished", "Scene saved." } },
        { R"({"title":"Title only"})", { "Title only", std::nullopt } },
        { R"({"title":"Null body","body":null})", { "Null body", std::nullopt } },
        { R"({"title":"","body":""})", { "", "" } }, // Empty texts pass unchanged.
        { R"({"title":"Approval \"needed\"","body":"مرحبا\n<b>x</b>"})", { "Approval \"needed\"", "مرحبا\n<b>x</b>" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        TestApp test;
        CapturedLog log;
        auto answer = test.call("send_native_notification", std::string(c.payload));
        ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
        EXPECT_EQ(answer.text, "null");
        auto shown = test.notifications->shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.expected);
        EXPECT_TRUE(log.contains("[quorvel_lib::commands::notifications][INFO] Sending native notification: " + c.expected.title));
        EXPECT_TRUE(log.contains("[quorvel_lib::commands::notifications][INFO] Native notification sent successfully"));
    }
}

TEST(NativeNotifications, AServiceFailureIsAPlainText)
{
    TestApp test;
    test.notifications->set_answer(std::unexpected(std::string("no notification server")));
    CapturedLog log;
    auto answer = test.call("send_native_notification", R"({"title":"Run failed"})");
    ASSERT_EQ(answer.kind, AnswerKind::Rejected);
    EXPECT_EQ(answer.json(), "Failed to send notification: no notification server");
    EXPECT_TRUE(log.contains("[ERROR] Failed to send native notification: no notification server"));
    EXPECT_FALSE(log.contains("Native notification sent successfully"));
}

TEST(NativeNotifications, AMalformedArgumentNeverReachesTheService)
{
    TestApp test;
    for (std::string_view payload : { R"({})", R"({"title":null})", R"({"title":3})", R"({"title":"t","body":5})" }) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(test.call("send_native_notification", std::string(payload)).kind, AnswerKind::Refused);
    }
    EXPECT_TRUE(test.notifications->shown().empty());
}

}
}
