#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/headless_app.hpp"
#include "fakes/fake_file_manager.hpp"
#include "platform/freedesktop_file_manager.hpp"
#include "services/state/invoke.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

// Runs under dbus-run-session with tests/fixtures/dbus/private-session.conf: a bus of its own on which nothing
// can be started, so the fake below is the only file manager there is.

namespace quorvel {
namespace {

using testing::FakeFileManager;

// Keeps the answer of a call that is answered at once, on the calling thread.
struct InlineAnswer final : InvokeResponder {
    void resolve(std::string json) override { answer = "resolved " + json; }
    void reject(std::string json) override { answer = "rejected " + json; }
    void refuse(std::string const& message) override { answer = "refused " + message; }
    std::string answer;
};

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

    std::vector<std::string> opened_now()
    {
        std::lock_guard lock { mutex };
        return opened;
    }

    testing::TempDir logs;
    std::mutex mutex;
    std::vector<std::string> opened;
    // The application's own route: its default file manager, and its opener recorded.
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>(HeadlessHooks {
        .open = [this](std::string const& target) {
            std::lock_guard lock { mutex };
            opened.push_back(target);
            return std::expected<void, std::string> {};
        },
        .log_dir = logs.path() / "logs" });
    platform::FolderOpener open_folder = [this](std::string const& folder) { return app->open_with_default_app(folder); };
};

TEST_F(FileManagerBusTest, ShowItemsCarriesTheFileAsAnEscapedUri)
{
    auto server = start_file_manager();
    ASSERT_TRUE(server);
    auto revealed = platform::reveal_in_file_manager(*app->file_manager(), open_folder, "/srv/shots/a b/caf\u00e9#1.png");
    ASSERT_TRUE(revealed.has_value()) << revealed.error();

    auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uris, std::vector<std::string> { "file:///srv/shots/a%20b/caf%C3%A9%231.png" });
    EXPECT_EQ(calls[0].startup_id, "");
    EXPECT_TRUE(opened_now().empty()); // The file manager answered: no second window.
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
    EXPECT_EQ(opened_now(), std::vector<std::string> { "/srv/shots" });
}

TEST_F(FileManagerBusTest, WithoutAFileManagerTheFolderIsOpened)
{
    platform::FreedesktopFileManager file_manager;
    auto shown = file_manager.show_items({ "/srv/shots/render.png" });
    ASSERT_FALSE(shown.has_value());
    EXPECT_NE(shown.error().find("org.freedesktop.FileManager1"), std::string::npos) << shown.error();

    ASSERT_TRUE(platform::reveal_in_file_manager(*app->file_manager(), open_folder, "/srv/shots/render.png").has_value());
    EXPECT_EQ(opened_now(), std::vector<std::string> { "/srv/shots" });
}

TEST_F(FileManagerBusTest, ARelativePathNeverReachesTheBus)
{
    auto server = start_file_manager();
    ASSERT_TRUE(server);
    platform::FreedesktopFileManager file_manager;
    EXPECT_FALSE(file_manager.show_items({ "shots/render.png" }).has_value());
    EXPECT_TRUE(server->calls().empty());
}

TEST_F(FileManagerBusTest, TheLogFolderIsAnsweredWithoutWaitingForTheFileManager)
{
    auto server = start_file_manager();
    ASSERT_TRUE(server);
    server->hang();
    // A synchronous command, answered on the calling thread as on the GTK thread.
    auto responder = std::make_shared<InlineAnswer>();
    InvokeCall call { "apps_open_log_folder", std::string("{}"), CallAnswer { responder }, app };
    ASSERT_TRUE(invoke_handler(call));
    EXPECT_EQ(responder->answer, "resolved null");
    // Answered before the file manager could fail: had the command waited, its time-out would have opened the
    // folder by now.
    EXPECT_TRUE(opened_now().empty());

    ASSERT_TRUE(testing::eventually([&] { return server->held() == 1; }));
    EXPECT_EQ(server->calls().at(0).uris.size(), 1u);
    EXPECT_TRUE(opened_now().empty()) << "nothing opens while the file manager may still answer";
    // The file manager fails after all: the folder opens instead.
    server->refuse("Cannot show items");
    server->answer_held();
    ASSERT_TRUE(testing::eventually([&] { return !opened_now().empty(); }));
    EXPECT_EQ(opened_now(), std::vector<std::string> { logs.path().string() });
}

}
}
