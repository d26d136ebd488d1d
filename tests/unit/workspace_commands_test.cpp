// The project folder and first-run setup commands, called through the dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/runtime.hpp"
#include "services/state/workspace_access.hpp"
#include "quorvel/workspaces/folders.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::AnswerKind;
using testing::CallResult;
using testing::TempDir;
using testing::TestApp;
using Json = nlohmann::json;

std::string read_file(fs::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// An app with a home folder and XDG configuration of its own, signed in as "u1".
class WorkspaceCommands : public ::testing::Test {
protected:
    WorkspaceCommands()
        : home(fs::canonical(folders.path()) / "home")
        , documents(home / "Dokumente")
        , test({ { "HOME", home.string() }, { "XDG_CONFIG_HOME", (home / ".config").string() } })
    {
        fs::create_directories(home / ".config");
        std::ofstream { home / ".config" / "user-dirs.dirs" } << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }

    void SetUp() override
    {
        test.start();
        sign_in("u1");
    }

    void sign_in(std::string const& id)
    {
        test.state->api->session.lock()->account = Account { .id = id, .email = id + "@example.com", .role = "artist" };
    }
    void sign_out() { test.state->api->session.lock()->account.reset(); }

    Json ok(std::string const& command, Json const& arguments = Json::object())
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Resolved) << command << ": " << result.text;
        return result.kind == AnswerKind::Resolved ? result.json() : Json();
    }
    // The error's kind and message.
    std::pair<std::string, std::string> error(std::string const& command, Json const& arguments = Json::object())
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Rejected) << command << ": " << result.text;
        if (result.kind != AnswerKind::Rejected)
            return {};
        auto json = result.json();
        return { json["kind"].get<std::string>(), json["message"].get<std::string>() };
    }
    Json create(std::string const& name) { return ok("workspace_create", { { "name", name } }); }
    fs::path projects() const { return documents / "Quorvel"; }
    fs::path store_path() const { return test.state->workspaces_path; }

    TempDir folders;
    fs::path home;
    fs::path documents;
    TestApp test;
};

using Pair = std::pair<std::string, std::string>;
Pair const NOT_HERE { "not_found", "That project folder isn't on this computer." };

TEST_F(WorkspaceCommands, EveryCommandNeedsASignedInAccount)
{
    sign_out();
    Json const id { { "id", "x" } };
    std::vector<std::pair<std::string, Json>> const calls {
        { "workspace_list", Json::object() },
        { "workspace_pick", Json::object() },
        { "workspace_create", { { "name", "Robot" } } },
        { "workspace_select", id },
        { "workspace_remove", id },
        { "workspace_set_policy", { { "id", "x" }, { "policy", "allow" } } },
        { "workspace_set_scripts", { { "id", "x" }, { "scripts", false } } },
        { "workspace_set_assets", { { "id", "x" }, { "assets", "never" } } },
        { "setup_status", Json::object() },
        { "setup_mark_seen", { { "what", "setup" } } },
        { "setup_set_approval_default", { { "policy", "allow" } } },
        { "setup_pick_projects_root", Json::object() },
    };
    test.pick = [&](PickTarget) { return std::optional(home); };
    for (auto const& [command, arguments] : calls) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error(command, arguments), Pair("session_expired", "Your session has expired. Sign in again."));
    }
    EXPECT_TRUE(test.pick_titles.empty()); // no dialog before the account is known
    EXPECT_FALSE(fs::exists(store_path()));
    EXPECT_FALSE(fs::exists(projects()));
}

TEST_F(WorkspaceCommands, CreateMakesSluggedFoldersUnderTheProjectsRoot)
{
    auto first = create("  Robot Arm!! ");
    EXPECT_EQ(first["name"], "robot-arm");
    EXPECT_EQ(first["path"], (projects() / "robot-arm").string());
    EXPECT_EQ(first["user_id"], "u1");
    EXPECT_EQ(first["available"], true);
    EXPECT_EQ(first["approval_policy"], "ask");
    EXPECT_TRUE(fs::is_directory(projects() / "robot-arm"));

    EXPECT_EQ(create("Robot Arm")["name"], "robot-arm-2");
    std::ofstream { projects() / "scene" } << "a file takes the name";
    EXPECT_EQ(create("Scene")["name"], "scene-2");
    EXPECT_EQ(create("")["name"], "untitled-session");

    // The compact answer has the nine keys in their order.
    auto text = test.call("workspace_create", R"({"name":"Keys"})").text;
    auto keys = nlohmann::ordered_json::parse(text);
    std::vector<std::string> names;
    for (auto const& [key, value] : keys.items())
        names.push_back(key);
    EXPECT_EQ(names, (std::vector<std::string> { "id", "path", "name", "user_id", "last_used_at", "approval_policy",
                         "scripts", "assets", "available" }));

    auto list = ok("workspace_list");
    ASSERT_EQ(list["workspaces"].size(), 5u);
    EXPECT_EQ(list["workspaces"][0]["name"], "keys"); // newest first
    EXPECT_EQ(list["active_id"], list["workspaces"][0]["id"]);
    EXPECT_EQ(list["application_paths"], Json::object());

    // What was saved is what a restarted app loads.
    auto loaded = load_workspace_store(store_path(), 0);
    EXPECT_FALSE(loaded.set_aside.has_value());
    EXPECT_EQ(loaded.store.workspaces.size(), 5u);
    EXPECT_EQ(loaded.store.active_id, list["active_id"].get<std::string>());
}

TEST_F(WorkspaceCommands, CreateTriesUpToNineHundredNinetyNineNames)
{
    fs::create_directories(projects() / "robot");
    for (int n = 2; n <= 998; ++n)
        fs::create_directory(projects() / ("robot-" + std::to_string(n)));
    EXPECT_EQ(create("Robot")["name"], "robot-999");
    EXPECT_EQ(error("workspace_create", { { "name", "Robot" } }), Pair("storage", "Can't create a project folder."));
    EXPECT_FALSE(fs::exists(projects() / "robot-1000"));
    EXPECT_EQ(ok("workspace_list")["workspaces"].size(), 1u);
}

TEST_F(WorkspaceCommands, CreateFailsWhenTheProjectsRootCannotBeMade)
{
    fs::create_directories(documents);
    std::ofstream { projects() } << "a file where the root should be";
    EXPECT_EQ(error("workspace_create", { { "name", "Robot" } }), Pair("storage", "Can't create the Quorvel projects folder."));
}

TEST_F(WorkspaceCommands, ListShowsOnlyTheAccountsFoldersAndItsActiveOne)
{
    auto mine = create("Mine");
    sign_in("u2");
    auto theirs = create("Theirs");
    sign_in("u1");
    auto list = ok("workspace_list");
    ASSERT_EQ(list["workspaces"].size(), 1u);
    EXPECT_EQ(list["workspaces"][0]["id"], mine["id"]);
    EXPECT_EQ(list["active_id"], nullptr);
    // The stored active folder stays the other account's.
    EXPECT_EQ(test.state->workspace_store.copy().active_id, theirs["id"].get<std::string>());

    sign_in("u3");
    EXPECT_EQ(ok("workspace_list"), Json::parse(R"({"workspaces":[],"active_id":null,"application_paths":{}})"));
}

TEST_F(WorkspaceCommands, SelectAndSettersWorkOnlyOnTheAccountsOwnFolders)
{
    auto first = create("First");
    auto second = create("Second");
    auto id = first["id"].get<std::string>();
    fs::remove(first["path"].get<std::string>());

    auto selected = ok("workspace_select", { { "id", id } });
    EXPECT_EQ(selected["available"], false);
    EXPECT_GT(selected["last_used_at"].get<double>(), second["last_used_at"].get<double>() - 1);
    EXPECT_EQ(ok("workspace_list")["active_id"], id);

    auto policy = ok("workspace_set_policy", { { "id", id }, { "policy", Json { { "allow", nullptr } } } });
    EXPECT_EQ(policy["approval_policy"], "allow");
    EXPECT_EQ(policy["last_used_at"], selected["last_used_at"]);
    EXPECT_EQ(ok("workspace_set_scripts", { { "id", id }, { "scripts", false } })["scripts"], false);
    auto assets = ok("workspace_set_assets", { { "id", id }, { "assets", "never" } });
    EXPECT_EQ(assets["assets"], "never");
    EXPECT_EQ(assets["approval_policy"], "allow");
    EXPECT_EQ(assets["scripts"], false);

    EXPECT_EQ(test.call("workspace_set_policy", R"({"id":"x","policy":"Allow"})").kind, AnswerKind::Refused);
    EXPECT_EQ(test.call("workspace_set_assets", R"({"id":"x","assets":{"never":1}})").kind, AnswerKind::Refused);

    auto before = read_file(store_path());
    sign_in("u2");
    EXPECT_EQ(error("workspace_select", { { "id", id } }), NOT_HERE);
    EXPECT_EQ(error("workspace_set_scripts", { { "id", id }, { "scripts", true } }), NOT_HERE);
    EXPECT_EQ(error("workspace_set_policy", { { "id", "missing" }, { "policy", "ask" } }), NOT_HERE);
    EXPECT_EQ(read_file(store_path()), before);
}

TEST_F(WorkspaceCommands, PickRegistersTheChosenFolderAndACancelTouchesNothing)
{
    auto folder = fs::canonical(folders.path()) / "Shots" / "Robot";
    fs::create_directories(folder);

    EXPECT_EQ(ok("workspace_pick"), nullptr);
    EXPECT_FALSE(fs::exists(store_path()));

    test.pick = [&](PickTarget target) {
        EXPECT_EQ(target, PickTarget::Folder);
        return std::optional(folder);
    };
    auto picked = ok("workspace_pick");
    EXPECT_EQ(picked["path"], folder.string());
    EXPECT_EQ(picked["name"], "Robot");
    auto again = ok("workspace_pick");
    EXPECT_EQ(again["id"], picked["id"]);
    EXPECT_EQ(ok("workspace_list")["workspaces"].size(), 1u);

    test.pick = [&](PickTarget) { return std::optional(home); };
    EXPECT_EQ(error("workspace_pick"),
        Pair("executor", "Choose a dedicated project folder, not a drive root or your home folder."));
    EXPECT_EQ(test.pick_titles, (std::vector<std::string>(4, "Choose a project folder")));
}

TEST_F(WorkspaceCommands, ASecondAppOnTheSameFolderSeesWhatTheFirstSaved)
{
    auto made = create("Shared");
    ok("setup_mark_seen", { { "what", "notice" } });

    auto second_app = std::make_shared<HeadlessApp>(HeadlessApp::Hooks {}, test.environment);
    auto second = Quorvel::create(second_app,
        QuorvelOptions { .app_data_dir = store_path().parent_path(), .environment = test.environment });
    ASSERT_TRUE(second.has_value());
    auto store = (*second)->workspace_store.copy();
    ASSERT_EQ(store.workspaces.size(), 1u);
    EXPECT_EQ(store.workspaces[0].id, made["id"].get<std::string>());
    EXPECT_TRUE(store.workspaces[0].available);
    EXPECT_TRUE(store.accounts.at("u1").notice_seen);
}

TEST_F(WorkspaceCommands, AFailedSaveKeepsTheChangeInMemoryForTheNextSave)
{
    create("Robot");
    // A folder where the file should be: the rename fails, even for root.
    fs::remove(store_path());
    fs::create_directory(store_path());
    EXPECT_EQ(error("setup_mark_seen", { { "what", "setup" } }), Pair("storage", "Can't save your project folders."));
    EXPECT_EQ(ok("setup_status")["setup_seen"], true);

    fs::remove(store_path());
    ok("setup_set_approval_default", { { "policy", "allow" } });
    auto loaded = load_workspace_store(store_path(), 0);
    EXPECT_TRUE(loaded.store.accounts.at("u1").setup_seen);
    EXPECT_EQ(loaded.store.workspaces.size(), 1u);
}

TEST_F(WorkspaceCommands, SetupRecordsPerAccountAndASharedProjectsRoot)
{
    auto status = ok("setup_status");
    EXPECT_EQ(status.dump(), Json({ { "approval_policy", "ask" }, { "notice_seen", false },
                                      { "projects_root", projects().string() }, { "setup_seen", false } })
                                 .dump());
    EXPECT_FALSE(fs::exists(store_path())); // reading writes nothing

    EXPECT_EQ(ok("setup_mark_seen", { { "what", "notice" } })["notice_seen"], true);
    auto seen = ok("setup_mark_seen", { { "what", Json { { "setup", nullptr } } } });
    EXPECT_EQ(seen["setup_seen"], true);
    EXPECT_EQ(seen["notice_seen"], true);
    EXPECT_EQ(ok("setup_mark_seen", { { "what", "setup" } }), seen); // already true: same answer
    for (auto const* bad : { R"({"what":"Setup"})", R"({"what":{"setup":1}})", R"({"what":{}})", R"({})" })
        EXPECT_EQ(test.call("setup_mark_seen", bad).kind, AnswerKind::Refused) << bad;

    auto before = create("Before");
    EXPECT_EQ(ok("setup_set_approval_default", { { "policy", "allow" } })["approval_policy"], "allow");
    EXPECT_EQ(create("After")["approval_policy"], "allow");
    EXPECT_EQ(ok("workspace_list")["workspaces"][1]["approval_policy"], "ask");

    sign_in("u2");
    auto other = ok("setup_status");
    EXPECT_EQ(other["setup_seen"], false);
    EXPECT_EQ(other["approval_policy"], "ask");

    auto root = fs::canonical(folders.path()) / "Elsewhere";
    fs::create_directories(root);
    test.pick = [&](PickTarget) { return std::optional(root.string() + "/"); };
    EXPECT_EQ(ok("setup_pick_projects_root")["projects_root"], root.string());
    sign_in("u1");
    EXPECT_EQ(ok("setup_status")["projects_root"], root.string()); // shared by accounts
    EXPECT_EQ(create("Here")["path"], (root / "here").string());

    test.pick = [&](PickTarget) { return std::optional(home); };
    EXPECT_EQ(error("setup_pick_projects_root"),
        Pair("executor", "Choose a dedicated project folder, not a drive root or your home folder."));
    test.pick = [&](PickTarget) { return std::optional(fs::path("/")); };
    EXPECT_EQ(error("setup_pick_projects_root").first, "executor");
    test.pick = {};
    EXPECT_EQ(ok("setup_pick_projects_root"), nullptr);

    // A deleted root is still answered as stored.
    fs::remove_all(root);
    EXPECT_EQ(ok("setup_status")["projects_root"], root.string());
    EXPECT_EQ(test.pick_titles, (std::vector<std::string>(4, "Choose where projects are saved")));
}

TEST_F(WorkspaceCommands, WithoutDocumentsOrHomeThereIsNoProjectsRoot)
{
    TestApp bare;
    bare.start();
    bare.state->api->session.lock()->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
    auto answer = bare.call("setup_status", "{}");
    EXPECT_EQ(answer.kind, AnswerKind::Rejected);
    EXPECT_EQ(answer.json()["message"], "Can't find your Documents folder.");
    EXPECT_EQ(bare.call("workspace_create", R"({"name":"x"})").json()["message"], "Can't find your Documents folder.");
}

// Records what removal asks of the helper.
struct RecordingSupervisor {
    std::mutex mutex;
    std::optional<std::string> serving;
    std::vector<std::string> events;

    void install(Quorvel& qo)
    {
        qo.executor.serving_workspace_id = [this] {
            std::lock_guard lock { mutex };
            events.push_back("asked");
            return serving;
        };
        qo.executor.stop_supervisor = [this]() -> asio::awaitable<void> {
            // Stopping takes a while; removal must wait for it.
            asio::steady_timer timer { co_await asio::this_coro::executor, std::chrono::milliseconds(20) };
            co_await timer.async_wait(asio::use_awaitable);
            std::lock_guard lock { mutex };
            events.push_back("stopped");
            serving.reset();
        };
    }
};

TEST_F(WorkspaceCommands, RemoveStopsTheHelperOfItsOwnFolderOnly)
{
    RecordingSupervisor supervisor;
    supervisor.install(*test.state);
    auto kept = create("Kept");
    auto removed = create("Removed");
    auto id = removed["id"].get<std::string>();
    supervisor.serving = id;

    sign_in("u2");
    EXPECT_EQ(error("workspace_remove", { { "id", id } }), NOT_HERE);
    EXPECT_TRUE(supervisor.events.empty()); // another account's id stops nothing

    sign_in("u1");
    EXPECT_EQ(ok("workspace_remove", { { "id", id } }), nullptr);
    EXPECT_EQ(supervisor.events, (std::vector<std::string> { "asked", "stopped" }));
    EXPECT_TRUE(fs::is_directory(removed["path"].get<std::string>())); // nothing on disk is deleted
    auto list = ok("workspace_list");
    ASSERT_EQ(list["workspaces"].size(), 1u);
    EXPECT_EQ(list["workspaces"][0]["id"], kept["id"]);
    EXPECT_EQ(list["active_id"], nullptr);
    EXPECT_EQ(load_workspace_store(store_path(), 0).store.workspaces.size(), 1u);

    // A folder the helper does not serve is removed without stopping it.
    supervisor.serving = "something-else";
    ok("workspace_remove", { { "id", kept["id"] } });
    EXPECT_EQ(supervisor.events.size(), 3u);
    EXPECT_EQ(error("workspace_remove", { { "id", kept["id"] } }), NOT_HERE);
}

TEST_F(WorkspaceCommands, RemoveTakesEveryOwnRecordSharingTheId)
{
    auto a = fs::canonical(folders.path()) / "A";
    auto b = fs::canonical(folders.path()) / "B";
    for (auto const& folder : { a, b }) {
        fs::create_directories(folder / ".vfx" / "product-execution");
        std::ofstream { folder / ".vfx" / "product-execution" / "binding.json" } << R"(["u1","shared-id"])";
    }
    for (auto const& folder : { a, b }) {
        test.pick = [folder](PickTarget) { return std::optional(folder); };
        EXPECT_EQ(ok("workspace_pick")["id"], "shared-id");
    }
    EXPECT_EQ(ok("workspace_list")["workspaces"].size(), 2u);
    ok("workspace_remove", { { "id", "shared-id" } });
    EXPECT_EQ(ok("workspace_list")["workspaces"].size(), 0u);
}

TEST_F(WorkspaceCommands, RemoveLeavesAnotherAccountsRecordWithTheSameId)
{
    RecordingSupervisor supervisor;
    supervisor.install(*test.state);
    auto own = create("Own");
    auto id = own["id"].get<std::string>();
    supervisor.serving = id;
    ASSERT_TRUE(testing::awaited(change_workspace_store(*test.state, [&](WorkspaceStore& store) -> Result<void> {
        store.workspaces.push_back(Workspace { .id = id, .path = (fs::canonical(folders.path()) / "Theirs").string(),
            .name = "Theirs", .user_id = "u2", .last_used_at = 1, .approval_policy = ApprovalPolicy::Allow, .scripts = false });
        return {};
    })).has_value());

    ok("workspace_remove", { { "id", id } });
    auto left = load_workspace_store(store_path(), 0).store.workspaces;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].user_id, "u2");
    EXPECT_EQ(left[0].name, "Theirs");
    EXPECT_EQ(supervisor.events, (std::vector<std::string> { "asked", "stopped" }));

    // The other account removes its own record in turn; the first account has none left.
    sign_in("u2");
    ok("workspace_remove", { { "id", id } });
    EXPECT_TRUE(load_workspace_store(store_path(), 0).store.workspaces.empty());
    sign_in("u1");
    EXPECT_EQ(error("workspace_remove", { { "id", id } }), NOT_HERE);
}

}
}
