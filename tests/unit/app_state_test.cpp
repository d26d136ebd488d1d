#include <gtest/gtest.h>

#include <fstream>

#include "services/state/quorvel.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::CapturedLog;
using testing::TestApp;

void write_file(std::filesystem::path const& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream { path, std::ios::binary } << text;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(AppState, DefaultEndpointsAreLogged)
{
    CapturedLog log;
    TestApp test;
    test.start();
    EXPECT_TRUE(log.contains(fmt::format("[quorvel_lib::quorvel][INFO] Quorvel API: {}", DEFAULT_API_URL)));
    EXPECT_TRUE(log.contains(fmt::format("[quorvel_lib::quorvel][INFO] Quorvel portal: {}", DEFAULT_PORTAL_URL)));
    EXPECT_TRUE(test.state->api->http->settings().https_only);
    EXPECT_TRUE(std::filesystem::is_directory(test.data.path() / "data"));
    EXPECT_EQ(test.state->workspaces_path, test.data.path() / "data" / "workspaces.json");
    EXPECT_EQ(test.state->executor.status->copy().state, ExecutorState::Stopped);
}

TEST(AppState, LocalHttpApiAllowsPlainHttp)
{
    TestApp test({ { "QUORVEL_API_URL", "http://localhost:8080/" } });
    test.start();
    EXPECT_FALSE(test.state->api->http->settings().https_only);
    EXPECT_EQ(test.state->api_base.href(), "http://localhost:8080/");
}

TEST(AppState, ConstructionFailures)
{
    {
        TestApp test({ { "QUORVEL_API_URL", "http://example.com" } });
        auto created = Quorvel::create(test.app, { .app_data_dir = test.data.path() / "data", .environment = test.environment });
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind, ErrorKind::Internal);
        EXPECT_EQ(created.error().message, "A Quorvel API must use HTTPS when it is remote");
    }
    {
        TestApp test({ { "QUORVEL_PORTAL_URL", "https://user:pw@portal.example.com" } });
        auto created = Quorvel::create(test.app, { .app_data_dir = test.data.path() / "data", .environment = test.environment });
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message, "QUORVEL_PORTAL_URL must not contain credentials");
    }
    {
        TestApp test;
        write_file(test.data.path() / "blocker", "a file where a folder must go");
        auto created = Quorvel::create(test.app, { .app_data_dir = test.data.path() / "blocker" / "data", .environment = test.environment });
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind, ErrorKind::Storage);
        EXPECT_EQ(created.error().message, "Can't create the app data folder.");
    }
}

TEST(AppState, UnreadableStoreIsKeptAsideNotLost)
{
    CapturedLog log;
    TestApp test;
    auto store = test.data.path() / "data" / "workspaces.json";
    std::string const damaged = R"({"workspaces": [], "application_paths": {}} trailing)";
    write_file(store, damaged);
    test.start();
    EXPECT_TRUE(test.state->workspace_store.copy().workspaces.empty());
    EXPECT_FALSE(std::filesystem::exists(store));
    std::vector<std::filesystem::path> aside;
    for (auto const& entry : std::filesystem::directory_iterator(test.data.path() / "data")) {
        if (entry.path().filename().string().starts_with("workspaces.json.unreadable-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside.front()), damaged);
    EXPECT_TRUE(log.contains("[quorvel_lib::quorvel][WARN] workspaces.json could not be used"));
}

TEST(AppState, StoreLoadsWithAvailability)
{
    TestApp test;
    auto present = test.data.path() / "project";
    std::filesystem::create_directories(present);
    write_file(test.data.path() / "data" / "workspaces.json", fmt::format(R"({{
  "workspaces": [
    {{"id": "a", "path": "{}", "name": "project", "user_id": "u", "last_used_at": 5, "approval_policy": "ask"}},
    {{"id": "b", "path": "/no/such/folder", "name": "gone", "user_id": "u", "last_used_at": 6.5, "approval_policy": "allow", "available": true}}
  ],
  "application_paths": {{}},
  "unknown_key": 1
}})",
                                                                      present.string()));
    test.start();
    auto loaded = test.state->workspace_store.copy();
    ASSERT_EQ(loaded.workspaces.size(), 2u);
    EXPECT_TRUE(loaded.workspaces[0].available);
    EXPECT_FALSE(loaded.workspaces[1].available);
    EXPECT_TRUE(std::filesystem::exists(test.data.path() / "data" / "workspaces.json"));
}

TEST(AppState, CallbacksEmitTheirEvents)
{
    TestApp test;
    test.start();
    test.state->api->on_session_expired();
    test.state->updates.on_change(UpdatePhase { UpdatePhase::Downloading { .version = "1.2.0", .downloaded = 10, .total = std::nullopt } });
    std::lock_guard lock { test.mutex };
    ASSERT_EQ(test.events.size(), 2u);
    EXPECT_EQ(test.events[0].first, "quorvel://session-expired");
    EXPECT_TRUE(test.events[0].second.is_null());
    EXPECT_EQ(test.events[1].first, "quorvel://update");
    EXPECT_EQ(test.events[1].second.dump(), R"({"phase":"downloading","version":"1.2.0","downloaded":10.0,"total":null})");
}

}
}
