#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/headless_app.hpp"
#include "fakes/fake_file_manager.hpp"
#include "platform/freedesktop_file_manager.hpp"

// Runs under dbus-run-session with tests/fixtures/dbus/private-session.conf: a bus of its own on which nothing
// can be started, so the fake below is the only file manager there is.

namespace quorvel {
namespace {

using testing::FakeFileManager;

struct FileManagerBusTest : ::testing::Test {
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (run through ctest)";
    }

    std::unique_ptr<FakeFileManager> start_file_manager()
    {
        std::string error;
        auto server = FakeFileManager::start(error);
        EXPECT_TRUE(server) << error;
        return server;
    }

    // The application's own route: its default file manager, and its opener recorded.
    HeadlessApp app { HeadlessHooks { .open = [this](std::string const& target) {
        opened.push_back(target);
        return std::expected<void, std::string> {};
    } } };
    std::vector<std::string> opened;
    platform::FolderOpener open_folder = [this](std::string const& folder) { return app.open_with_default_app(folder); };
};

TEST_F(FileManagerBusTest, ShowItemsCarriesTheFileAsAnEscapedUri)
{
    auto server = start_file_manager();
    ASSERT_TRUE(server);
    auto revealed = platform::reveal_in_file_manager(*app.file_manager(), open_folder, "/srv/shots/a b/caf\u00e9#1.png");
    ASSERT_TRUE(revealed.has_value()) << revealed.error();

    auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uris, std::vector<std::string> { "file:///srv/shots/a%20b/caf%C3%A9%231.png" });
    EXPECT_EQ(calls[0].startup_id, "");
    EXPECT_TRUE(opened.empty()); // The file manager answered: no second window.
}

TEST_F(FileManagerBusTest, AFileManagerErrorOpensTheFolderInstead)
{
    auto server = start_file_manager();
    ASSERT_TRUE(server);
    server->refuse("Cannot show items");
    platform::FreedesktopFileManager file_manager;
    auto shown = file_manager.show_items({ "/srv/shots/render.png" });
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "Cannot show items");

    ASSERT_TRUE(platform::reveal_in_file_manager(file_manager, open_folder, "/srv/shots/render.png").has_value());
    EXPECT_EQ(opened, std::vector<std::string> { "/srv/shots" });
}

TEST_F(FileManagerBusTest, WithoutAFileManagerTheFolderIsOpened)
{
    platform::FreedesktopFileManager file_manager;
    auto shown = file_manager.show_items({ "/srv/shots/render.png" });
    ASSERT_FALSE(shown.has_value());
    EXPECT_NE(shown.error().find("org.freedesktop.FileManager1"), std::string::npos) << shown.error();

    ASSERT_TRUE(platform::reveal_in_file_manager(*app.file_manager(), open_folder, "/srv/shots/render.png").has_value());
    EXPECT_EQ(opened, std::vector<std::string> { "/srv/shots" });
}

TEST_F(FileManagerBusTest, ARelativePathNeverReachesTheBus)
{
    auto server = start_file_manager();
    ASSERT_TRUE(server);
    platform::FreedesktopFileManager file_manager;
    EXPECT_FALSE(file_manager.show_items({ "shots/render.png" }).has_value());
    EXPECT_TRUE(server->calls().empty());
}

}
}
