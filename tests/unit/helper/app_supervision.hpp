#pragma once

// The app supervising the real helper program against the fake web API, signed in, with one project folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fakes/fake_api.hpp"
#include "fakes/fake_executor_service.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "services/executor/manager.hpp"
#include "services/executor/supervisor_stop.hpp"
#include "services/state/workspace_access.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel::app_supervision {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The app's own supervision: "This computer" starts the real helper, which connects to the fake service.
class SupervisedByApp : public ::testing::Test {
protected:
    SupervisedByApp()
        : port(server.start())
        , test({ { "QUORVEL_API_URL", server.base_url() } })
        , helper_dir(test.data.path() / "resources" / "executor")
        , project(fs::canonical(test.data.path()) / "My Project")
    {
    }

    void SetUp() override
    {
        ASSERT_GT(port, 0);
        server.add_routes(service);
        fs::create_directories(helper_dir);
        fs::create_symlink(QUORVEL_EXECUTOR, helper_dir / "quorvel-executor");
        fs::create_directories(project);
        fs::create_directories(test.data.path() / "home");
        fs::create_directories(test.data.path() / "tmp");
        auto created = Quorvel::create(test.app,
            QuorvelOptions { .app_data_dir = test.data.path() / "data", .resources_dir = test.data.path() / "resources",
                .environment = test.environment, .credentials = store });
        ASSERT_TRUE(created.has_value()) << created.error().message;
        test.state = *created;
        test.app->manage(test.state);
        SupervisorSettings settings;
        auto home = (test.data.path() / "home").string(), tmp = (test.data.path() / "tmp").string();
        settings.parent_environment = [home, tmp] { return EnvironmentList { { "PATH", "/usr/bin:/bin" }, { "HOME", home }, { "TMPDIR", tmp } }; };
        test.state->executor.control->set_settings(settings);

        auto [access, refresh] = server.issue_pair("acc-0");
        ASSERT_TRUE(store->set(refresh_token_key(test.state->api->base), refresh).has_value());
        {
            auto session = test.state->api->session.lock();
            session->access = AccessToken { access, unix_now() + 3600 };
            session->account = Account { "acc-0", "a@b.c", "artist" };
        }
        auto added = testing::awaited(change_workspace_store(*test.state, [&](WorkspaceStore& workspaces) -> Result<void> {
            workspaces.workspaces.push_back(Workspace { .id = "w1", .path = project.string(), .name = "My Project", .user_id = "acc-0",
                .last_used_at = 1, .approval_policy = ApprovalPolicy::Ask, .scripts = true });
            workspaces.active_id = "w1";
            return {};
        }));
        ASSERT_TRUE(added.has_value());
    }

    void TearDown() override
    {
        if (test.state)
            stop_supervisor(test.state->executor);
    }

    template<typename Predicate>
    static bool eventually(Predicate predicate, std::chrono::seconds limit = 60s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    ExecutorSnapshot status() { return test.state->executor.status->copy(); }

    Json call(std::string const& command, Json const& arguments)
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, quorvel::testing::AnswerKind::Resolved) << command << ": " << result.text;
        return result.kind == quorvel::testing::AnswerKind::Resolved ? result.json() : Json();
    }

    fakes::FakeApi server;
    std::shared_ptr<fakes::FakeExecutorService> service = std::make_shared<fakes::FakeExecutorService>();
    int port;
    quorvel::testing::TestApp test;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    fs::path helper_dir;
    fs::path project;
};

}
