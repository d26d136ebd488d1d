#include <gtest/gtest.h>

#include <cstdlib>

#include "app/headless_app.hpp"
#include "fakes/fake_notification_server.hpp"
#include "platform/freedesktop_notifications.hpp"

// Runs under dbus-run-session with tests/fixtures/dbus/private-session.conf: a bus of its own on which nothing
// can be started, so the fake server below is the only notification service there is.

namespace quorvel {
namespace {

using testing::FakeNotificationServer;

struct NotificationBusTest : ::testing::Test {
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (run through ctest)";
    }

    std::unique_ptr<FakeNotificationServer> start_server()
    {
        std::string error;
        auto server = FakeNotificationServer::start(error);
        EXPECT_TRUE(server) << error;
        return server;
    }
};

TEST_F(NotificationBusTest, PostsTitleAndBodyUnderTheAppName)
{
    auto server = start_server();
    ASSERT_TRUE(server);
    // The application's default service, as the command reaches it without hooks.
    HeadlessApp app;
    auto service = app.notification_service();
    ASSERT_TRUE(service->show({ "Run finished", "The scene was saved." }).has_value());
    ASSERT_TRUE(service->show({ "Title only", std::nullopt }).has_value());
    ASSERT_TRUE(service->show({ "", "" }).has_value());

    auto received = server->received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].summary, "Run finished");
    EXPECT_EQ(received[0].body, "The scene was saved.");
    EXPECT_EQ(received[1].summary, "Title only");
    EXPECT_EQ(received[1].body, ""); // No body: the service's empty body.
    EXPECT_EQ(received[2].summary, "");
    for (auto const& notification : received) {
        // The identity, title and body, and the launcher's entry the server takes the app's name and icon from;
        // no icon, actions, other hints, id to replace or own time-out.
        EXPECT_EQ(notification.app_name, "Quorvel");
        EXPECT_EQ(notification.replaces_id, 0u);
        EXPECT_EQ(notification.app_icon, "");
        EXPECT_TRUE(notification.actions.empty());
        EXPECT_EQ(notification.hint_names, std::vector<std::string> { "desktop-entry" });
        EXPECT_EQ(notification.string_hints, (std::map<std::string, std::string> { { "desktop-entry", "com.quorvel.desktop" } }));
        EXPECT_EQ(notification.expire_timeout, -1);
    }
}

TEST_F(NotificationBusTest, TheServicesErrorTextComesBack)
{
    auto server = start_server();
    ASSERT_TRUE(server);
    server->refuse("Too many notifications");
    platform::FreedesktopNotifications service;
    auto shown = service.show({ "Approval needed", std::nullopt });
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "Too many notifications");
}

TEST_F(NotificationBusTest, WithoutAServerTheCallFailsAtOnce)
{
    platform::FreedesktopNotifications service;
    auto shown = service.show({ "Nobody listens", std::nullopt });
    ASSERT_FALSE(shown.has_value());
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();
}

TEST_F(NotificationBusTest, ServersThatReadMarkupGetTheBodyEscapedAndTheTitleAsItIs)
{
    auto server = start_server();
    ASSERT_TRUE(server);
    platform::FreedesktopNotifications service;
    std::string const body = R"(<a href="https://example.invalid">open</a> <img src="file:///etc/x"/> 1 < 2 > 0 &amp;)";
    std::string const escaped_body
        = R"(&lt;a href="https://example.invalid"&gt;open&lt;/a&gt; &lt;img src="file:///etc/x"/&gt; 1 &lt; 2 &gt; 0 &amp;amp;)";
    std::vector<std::string> const plain = { "body" };
    std::vector<std::string> const markup = { "actions", "body", "body-markup", "body-hyperlinks" };
    struct Case {
        std::vector<std::string> capabilities;
        std::string title;
        std::string expected_body;
    };
    // Servers show the title as plain text: an entity there would be shown as typed ("R&amp;D").
    Case const cases[] = {
        { plain, "Run <b>done</b> & saved", body },
        { markup, "Run <b>done</b> & saved", escaped_body },
        { markup, "R&D", escaped_body },
        { markup, "a &lt; b", escaped_body },
    };
    for (auto const& c : cases) {
        server->announce(c.capabilities);
        ASSERT_TRUE(service.show({ c.title, body }).has_value());
        auto received = server->received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().summary, c.title);
        EXPECT_EQ(received.back().body, c.expected_body) << c.title;
    }
}

TEST_F(NotificationBusTest, TextsTheBusCannotCarryAreRefusedBeforeSending)
{
    auto server = start_server();
    ASSERT_TRUE(server);
    platform::FreedesktopNotifications service;
    EXPECT_FALSE(service.show({ std::string("a\0b", 3), std::nullopt }).has_value());
    EXPECT_FALSE(service.show({ "title", std::string("\xff") }).has_value());
    EXPECT_TRUE(server->received().empty());
}

}
}
