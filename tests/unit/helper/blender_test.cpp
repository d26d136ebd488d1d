// The helper program with the real Blender: finding it, testing it, reading its files, and running approved work
// in it under the app's supervision against the fake web API.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "services/executor/supervisor_stop.hpp"
#include "services/state/workspace_access.hpp"
#include "fakes/fake_api.hpp"
#include "fakes/fake_executor_service.hpp"
#include "helper/process.hpp"
#include "helper_child.hpp"
#include "app_supervision.hpp"
#include "media_fixtures.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/http/http_client.hpp"
#include "services/executor/manager.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using helper::ProcessEnd;

constexpr char const* BLENDER = "/usr/bin/blender";

class WithBlender : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::canonical(temp.path());
        fs::create_directories(base / "home");
        fs::create_directories(base / "tmp");
    }

    // One run of the helper program as the app makes it: an environment of our choosing, nothing on stdin.
    helper::ProcessResult helper_run(std::vector<std::string> args, std::chrono::seconds limit = 60s)
    {
        args.insert(args.begin(), QUORVEL_EXECUTOR);
        std::vector<std::pair<std::string, std::string>> env { { "PATH", "/usr/bin:/bin" }, { "HOME", (base / "home").string() },
            { "TMPDIR", (base / "tmp").string() } };
        helper::ProcessLimits limits;
        limits.timeout = limit;
        return helper::run_process({ args, fs::path(QUORVEL_EXECUTOR).parent_path(), env }, limits);
    }

    static std::vector<Json> json_lines(std::string const& text)
    {
        std::vector<Json> lines;
        std::stringstream stream { text };
        for (std::string line; std::getline(stream, line);)
            if (auto value = Json::parse(line, nullptr, false); value.is_object())
                lines.push_back(value);
        return lines;
    }

    static std::string blender_version()
    {
        auto run = helper::run_process({ { BLENDER, "--version" }, {}, {} }, {});
        std::smatch match;
        std::regex const pattern { "Blender (\\d+\\.\\d+\\.\\d+)" };
        return std::regex_search(run.out, match, pattern) ? match[1].str() : std::string("?");
    }

    quorvel::testing::TempDir temp;
    fs::path base;
};

TEST_F(WithBlender, AppsListsTheInstalledBlenderWithItsVersion)
{
    auto run = helper_run({ "apps" });
    ASSERT_EQ(run.end, ProcessEnd::Exited);
    auto lines = json_lines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out << run.err;
    auto const& listing = lines.back();
    ASSERT_EQ(listing["apps"].size(), 5u);
    auto const& blender = listing["apps"][1];
    EXPECT_EQ(blender["id"], "blender");
    ASSERT_FALSE(blender["installs"].empty());
    EXPECT_EQ(blender["installs"][0]["executable"], BLENDER);
    EXPECT_EQ(blender["installs"][0]["version"], blender_version());
    EXPECT_EQ(blender["installs"][0]["supported"], true);
}

TEST_F(WithBlender, TheTestBuildsSavesAndRendersAPreview)
{
    auto run = helper_run({ "apps", "--test", "blender", "--timeout", "300" }, 360s);
    ASSERT_EQ(run.end, ProcessEnd::Exited) << run.err;
    auto lines = json_lines(run.out);
    std::vector<std::string> stages;
    for (auto const& line : lines)
        if (line["event"] == "progress")
            stages.push_back(line["stage"]);
    EXPECT_EQ(stages, (std::vector<std::string> { "starting_app", "building_scene", "saving", "checking" }));
    ASSERT_FALSE(lines.empty());
    auto const& result = lines.back();
    ASSERT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["version"], blender_version());
    ASSERT_TRUE(result["preview"].is_string());
    fs::path preview { result["preview"].get<std::string>() };
    EXPECT_TRUE(preview.is_absolute());
    EXPECT_EQ(preview.filename(), "blender.png");
    EXPECT_EQ(preview.parent_path().filename(), "quorvel-app-test-previews");
    EXPECT_TRUE(preview.string().starts_with((base / "tmp").string()));
    ASSERT_TRUE(fs::is_regular_file(preview));
    EXPECT_LE(fs::file_size(preview), 8u * 1024 * 1024);
    std::ifstream in { preview, std::ios::binary };
    char head[8] {};
    in.read(head, 8);
    EXPECT_EQ(std::string_view(head, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(WithBlender, StopEndsTheTestAndBlenderWithIt)
{
    helper::testing::HelperChild child({ QUORVEL_EXECUTOR, "apps", "--test", "blender", "--timeout", "300" },
        { "PATH=/usr/bin:/bin", "HOME=" + (base / "home").string(), "TMPDIR=" + (base / "tmp").string() }, base);
    ASSERT_TRUE(child.started());
    auto reached = [&](std::string const& text) {
        for (auto const& line : child.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!reached("building_scene") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(reached("building_scene"));
    child.send("stop");
    ASSERT_EQ(child.wait_exit(10s), 0);
    auto result = Json::parse(child.lines().back(), nullptr, false);
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["reason"], "cancelled");
    // Blender went with it: nothing of the test is still running.
    auto left = helper::run_process({ { "/usr/bin/pgrep", "-f", (base / "tmp").string() }, {}, {} }, {});
    EXPECT_EQ(left.out, "");
}

TEST_F(WithBlender, MediaPrepareReadsABlendFileAndAPicture)
{
    auto project = base / "project";
    fs::create_directories(project);
    auto scene = base / "made.blend";
    auto made = helper::run_process({ { BLENDER, "--background", "--factory-startup", "--python-expr",
                                          "import bpy, sys; bpy.ops.wm.save_as_mainfile(filepath=sys.argv[-1])", "--", scene.string() },
                                        base, {} },
        {});
    ASSERT_TRUE(fs::is_regular_file(scene)) << made.err;
    std::ifstream in { scene, std::ios::binary };
    std::string blend_bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    struct Case {
        std::string extension, kind, bytes;
    };
    for (auto const& item : { Case { "blend", "native", blend_bytes }, Case { "png", "image", helper::testing::png(300, 200) } }) {
        auto id = helper::testing::add_attachment(project, item.extension, item.kind, item.bytes);
        auto run = helper_run({ "media", "prepare", "--workspace", project.string(), "--id", id });
        auto lines = json_lines(run.out);
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(lines.back()["status"], "ready") << lines.back().dump();
        EXPECT_EQ(lines.back()["meta"]["thumbnail"], true) << lines.back().dump();
        EXPECT_TRUE(fs::is_regular_file(thumbnail_path(attachment_store_root(project), files::sha256_hex(item.bytes)))) << item.extension;
        if (item.extension == "blend")
            EXPECT_TRUE(blender_version().starts_with(lines.back()["meta"]["blender_version"].get<std::string>()));
        else
            EXPECT_EQ(lines.back()["meta"]["width"], 300);
    }
}

// The helper program driven directly, as the app drives it, with this computer's Blender and the fake service:
// the approval gate and the process tree with nothing of the app's own checks in front of them.
class HelperWithBlender : public WithBlender {
protected:
    void SetUp() override
    {
        WithBlender::SetUp();
        ASSERT_GT(api.start(), 0);
        api.add_routes(service);
        project = base / "project";
        fs::create_directories(project);
        token = api.issue_pair("acc-0").first;
        auto client = HttpClient::create({});
        ASSERT_TRUE(client.has_value());
        HttpRequest request;
        request.method = "POST";
        request.url = api.base_url() + "/v1/devices";
        request.headers = { "Authorization: Bearer " + token, "Content-Type: application/json" };
        request.body = R"({"name":"Test PC"})";
        auto response = (*client)->perform_blocking(request);
        ASSERT_TRUE(response.has_value());
        device = Json::parse(response->body)["id"].get<std::string>();
    }

    std::unique_ptr<helper::testing::HelperChild> start(
        std::string const& workspace_id = "w1", Json sessions = Json::array())
    {
        auto child = std::make_unique<helper::testing::HelperChild>(
            std::vector<std::string> { QUORVEL_EXECUTOR, "--control-stdio", "--api-url", api.base_url(), "--user-id",
                "acc-0", "--device-id", device, "--workspace-id", workspace_id, "--workspace", project.string(),
                "--approval-policy", "ask", "--script-fallback", "enabled" },
            std::vector<std::string> {
                "PATH=/usr/bin:/bin", "HOME=" + (base / "home").string(), "TMPDIR=" + (base / "tmp").string() },
            fs::path(QUORVEL_EXECUTOR).parent_path());
        EXPECT_TRUE(child->started());
        child->send(
            Json { { "access_token", token }, { "device_credential", "cred-" + device }, { "type", "auth" } }.dump());
        child->send(Json { { "session_ids", sessions }, { "type", "allow_sessions" } }.dump());
        return child;
    }

    // A script that leaves `file` in the project folder when it runs.
    static Json write_file(std::string const& id, std::string const& session, std::string const& file)
    {
        return { { "request_id", id }, { "operation", "blender.run_python" }, { "session_id", session },
            { "arguments",
                { { "script", "import bpy\nopen('" + file + "', 'w').write(bpy.app.version_string)\n" } } } };
    }

    static std::string approval(std::string const& id, bool approved)
    {
        return Json {
            { "approved", approved }, { "for_session", false }, { "request_id", id }, { "type", "approval" }
        }.dump();
    }

    static void stop(helper::testing::HelperChild& child)
    {
        child.send(R"({"type":"shutdown"})");
        EXPECT_TRUE(child.next_event("stopped", 5s).has_value());
        EXPECT_EQ(child.wait_exit(5s), 0);
    }

    static std::size_t lines_with(helper::testing::HelperChild& child, std::string const& text)
    {
        std::size_t count = 0;
        for (auto const& line : child.lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    fakes::FakeApi api;
    std::shared_ptr<fakes::FakeExecutorService> service = std::make_shared<fakes::FakeExecutorService>();
    fs::path project;
    std::string token;
    std::string device;
};

TEST_F(HelperWithBlender, AnAnswerCountsOnlyForTheCardOnShowAndOnlyOnce)
{
    auto child = start();
    ASSERT_TRUE(child->next_event("connected").has_value());

    // An answer sent before its operation exists does not approve it when it comes.
    child->send(approval("r1", true));
    service->enqueue(write_file("r1", "s1", "early.txt"));
    auto pending = child->next_event("approval_pending");
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ((*pending)["request_id"], "r1");
    child->send(approval("r1", false));
    EXPECT_EQ(child->next_event("approval_resolved").value_or(Json())["request_id"], "r1");
    auto first = service->wait_for_result("r1", 60s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["status"], "denied");
    EXPECT_FALSE(fs::exists(project / "early.txt"));

    // A second answer to an answered card does not approve a later operation with the same id and another script.
    // It is sent once the first has been taken, as a repeated click would be.
    service->enqueue(write_file("r2", "s1", "first.txt"));
    ASSERT_TRUE(child->next_event("approval_pending").has_value());
    child->send(approval("r2", true));
    ASSERT_EQ(child->next_event("approval_resolved").value_or(Json())["request_id"], "r2");
    child->send(approval("r2", true));
    auto ran = service->wait_for_result("r2", 120s);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ((*ran)["status"], "succeeded") << ran->dump();
    EXPECT_TRUE(fs::is_regular_file(project / "first.txt"));
    service->enqueue(write_file("r2", "s1", "second.txt"));
    pending = child->next_event("approval_pending");
    ASSERT_TRUE(pending.has_value());
    EXPECT_NE((*pending)["scripts"][0]["source"].get<std::string>().find("second.txt"), std::string::npos);
    child->send(approval("r2", false));
    auto both = service->wait_for_results("r2", 2, 60s);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->at(1)["status"], "denied");
    EXPECT_FALSE(fs::exists(project / "second.txt"));

    // Answers for no card on show are dropped aloud.
    child->send(approval("r9", true));
    stop(*child);
    EXPECT_EQ(lines_with(*child, "Dropped an approval answer for r1"), 1u);
    EXPECT_EQ(lines_with(*child, "Dropped an approval answer for r2"), 1u);
    EXPECT_EQ(lines_with(*child, "Dropped an approval answer for r9"), 1u);
}

TEST_F(HelperWithBlender, ASessionAllowanceHoldsOnlyForItsFolderAndAccount)
{
    // As the app records them: [account, project folder, chat session]; a bare id names no folder.
    auto recorded = [](std::string const& user, std::string const& workspace, std::string const& session) {
        return Json::array({ user, workspace, session }).dump();
    };
    auto child = start("w-b",
        Json::array({ recorded("acc-0", "w-b", "here"), recorded("acc-0", "w-a", "other-folder"),
            recorded("acc-9", "w-b", "other-account"), "bare" }));
    ASSERT_TRUE(child->next_event("connected").has_value());

    service->enqueue(write_file("r-here", "here", "here.txt"));
    auto ran = service->wait_for_result("r-here", 120s);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ((*ran)["status"], "succeeded") << ran->dump();
    EXPECT_TRUE(fs::is_regular_file(project / "here.txt"));

    for (std::string session : { "other-folder", "other-account", "bare" }) {
        SCOPED_TRACE(session);
        service->enqueue(write_file("r-" + session, session, session + ".txt"));
        auto pending = child->next_event("approval_pending");
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ((*pending)["request_id"], "r-" + session);
        child->send(approval("r-" + session, false));
        auto denied = service->wait_for_result("r-" + session, 60s);
        ASSERT_TRUE(denied.has_value());
        EXPECT_EQ((*denied)["status"], "denied");
        EXPECT_FALSE(fs::exists(project / (session + ".txt")));
    }
    stop(*child);
}

TEST_F(HelperWithBlender, BlenderEndsWithItsHelper)
{
    // The Blender processes of this test's helpers: their script lies in the test's temporary folder.
    auto blenders = [&] {
        auto found = helper::run_process({ { "/usr/bin/pgrep", "-f", (base / "tmp").string() }, {}, {} }, {});
        std::vector<pid_t> pids;
        std::stringstream stream { found.out };
        for (pid_t pid; stream >> pid;)
            pids.push_back(pid);
        return pids;
    };
    for (int signal : { SIGTERM, SIGKILL }) {
        SCOPED_TRACE(::strsignal(signal));
        auto child = start();
        ASSERT_TRUE(child->next_event("connected").has_value());
        auto id = "long-" + std::to_string(signal);
        auto marker = "running-" + std::to_string(signal) + ".txt";
        service->enqueue({ { "request_id", id }, { "operation", "blender.run_python" }, { "session_id", "s1" },
            { "arguments",
                { { "script", "import time\nopen('" + marker + "', 'w').write('1')\ntime.sleep(300)\n" } } } });
        ASSERT_TRUE(child->next_event("approval_pending").has_value());
        child->send(approval(id, true));
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(project / marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(project / marker));
        ASSERT_FALSE(blenders().empty());

        child->signal(signal);
        EXPECT_TRUE(child->wait_exit(10s).has_value());
        deadline = std::chrono::steady_clock::now() + 10s;
        while (!blenders().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        auto left = blenders();
        EXPECT_TRUE(left.empty()) << left.size() << " Blender processes outlived their helper";
        for (auto pid : left)
            ::kill(pid, SIGKILL);
    }
}

// The app's own supervision: an operation arrives, waits for the artist, and runs in Blender only when approved.
class SupervisedBlender : public app_supervision::SupervisedByApp {
protected:
    Json write_file_operation(std::string const& id, std::string const& file)
    {
        return { { "request_id", id }, { "operation", "blender.run_python" }, { "session_id", "chat-1" },
            { "arguments", { { "script", "import bpy\nopen('" + file + "', 'w').write(bpy.app.version_string)\n" } } } };
    }
};

TEST_F(SupervisedBlender, ApproveRunsTheScriptInBlenderAndDenyDoesNot)
{
    call("executor_start", { { "deviceName", "Test PC" } });
    ASSERT_TRUE(eventually([&] { return status().state == ExecutorState::Connected; }));
    EXPECT_EQ(status().connected_applications, std::vector<std::string> { "blender" });

    service->enqueue(write_file_operation("r1", "approved.txt"));
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.size() == 1; }));
    auto pending = status().pending_approvals.front();
    EXPECT_EQ(pending.request_id, "r1");
    ASSERT_EQ(pending.scripts.size(), 1u);
    EXPECT_NE(pending.scripts[0].source.value_or("").find("approved.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(project / "approved.txt"));
    call("executor_resolve_approval", { { "requestId", "r1" }, { "approved", true }, { "forSession", false } });
    auto result = service->wait_for_result("r1", 120s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["status"], "succeeded") << result->dump();
    ASSERT_TRUE(fs::is_regular_file(project / "approved.txt"));
    ASSERT_TRUE(eventually([&] {
        auto recent = status().recent_requests;
        return !recent.empty() && recent.front().request_id == "r1" && recent.front().finished_at_ms.has_value();
    }));
    EXPECT_FALSE(status().recent_requests.front().error_code.has_value());

    service->enqueue(write_file_operation("r2", "denied.txt"));
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.size() == 1; }));
    call("executor_resolve_approval", { { "requestId", "r2" }, { "approved", false }, { "forSession", false } });
    auto denied = service->wait_for_result("r2", 60s);
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ((*denied)["status"], "denied");
    EXPECT_EQ((*denied)["error_code"], "approval_denied");
    EXPECT_FALSE(fs::exists(project / "denied.txt"));
    EXPECT_TRUE(status().pending_approvals.empty());
}

TEST_F(SupervisedBlender, ASessionAllowedInOneFolderIsAskedForAgainInAnother)
{
    call("executor_start", { { "deviceName", "Test PC" } });
    ASSERT_TRUE(eventually([&] { return status().state == ExecutorState::Connected; }));
    service->enqueue(write_file_operation("r1", "allowed.txt"));
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.size() == 1; }));
    call("executor_resolve_approval", { { "requestId", "r1" }, { "approved", true }, { "forSession", true } });
    ASSERT_EQ(service->wait_for_result("r1", 120s).value_or(Json())["status"], "succeeded");
    EXPECT_TRUE(fs::is_regular_file(project / "allowed.txt"));

    // The same folder after a new start of the helper: the session's scripts still run unasked.
    call("executor_stop", Json::object());
    call("executor_start", { { "deviceName", "Test PC" } });
    ASSERT_TRUE(eventually([&] { return status().state == ExecutorState::Connected; }));
    service->enqueue(write_file_operation("r2", "again.txt"));
    ASSERT_EQ(service->wait_for_result("r2", 120s).value_or(Json())["status"], "succeeded");
    EXPECT_TRUE(fs::is_regular_file(project / "again.txt"));

    // Another project folder: the same chat session asks again before anything runs there.
    auto other = fs::canonical(test.data.path()) / "Other Project";
    fs::create_directories(other);
    call("executor_stop", Json::object());
    auto added = testing::awaited(change_workspace_store(*test.state, [&](WorkspaceStore& workspaces) -> Result<void> {
        workspaces.workspaces.push_back(Workspace { .id = "w2",
            .path = other.string(),
            .name = "Other Project",
            .user_id = "acc-0",
            .last_used_at = 2,
            .approval_policy = ApprovalPolicy::Ask,
            .scripts = true });
        workspaces.active_id = "w2";
        return {};
    }));
    ASSERT_TRUE(added.has_value());
    call("executor_start", { { "deviceName", "Test PC" } });
    ASSERT_TRUE(eventually([&] { return status().state == ExecutorState::Connected; }));
    service->enqueue(write_file_operation("r3", "elsewhere.txt"));
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.size() == 1; }));
    EXPECT_EQ(status().pending_approvals.front().request_id, "r3");
    call("executor_resolve_approval", { { "requestId", "r3" }, { "approved", false }, { "forSession", false } });
    ASSERT_EQ(service->wait_for_result("r3", 60s).value_or(Json())["status"], "denied");
    EXPECT_FALSE(fs::exists(other / "elsewhere.txt"));
}
}
}
