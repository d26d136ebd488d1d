// The helper supervision end to end: the commands through the dispatcher, a fake web API for the session and the
// device, and the fake helper program installed where the application looks for the helper. Waits are bounded
// and generous; nothing here measures time.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "services/updates/self_update.hpp"
#include "services/executor/supervisor_stop.hpp"
#include "services/state/workspace_access.hpp"
#include "fakes/fake_api.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "services/executor/manager.hpp"
#include "quorvel/updates/installer.hpp"
#include "quorvel/workspaces/store.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AnswerKind;
using Json = nlohmann::json;

constexpr auto WAIT_LIMIT = 20s;
using Failure = std::pair<std::string, std::string>;

template<typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = WAIT_LIMIT)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The code and message of a status payload's problem; empty when it has none.
std::string issue_part(Json const& payload, char const* part)
{
    auto const& issue = payload["last_error"];
    return issue.is_object() ? issue[part].get<std::string>() : std::string();
}

Json control(std::string_view event_json)
{
    return Json { { "control", Json::parse(event_json) } };
}

class Supervision : public ::testing::Test {
protected:
    Supervision()
        : port(server.start())
        , test({ { "QUORVEL_API_URL", server.base_url() } })
        , helper_dir(test.data.path() / "resources" / "executor")
        , project(fs::canonical(test.data.path()) / "My Project")
    {
    }

    void SetUp() override
    {
        ASSERT_GT(port, 0);
        fs::create_directories(helper_dir);
        fs::create_symlink(QUORVEL_FAKE_HELPER, helper_dir / "quorvel-executor");
        fs::create_directories(project);
        auto created = Quorvel::create(test.app,
            QuorvelOptions { .app_data_dir = test.data.path() / "data",
                .resources_dir = test.data.path() / "resources",
                .environment = test.environment,
                .credentials = store });
        ASSERT_TRUE(created.has_value()) << created.error().message;
        test.state = *created;
        test.app->manage(test.state);
        control_ = test.state->executor.control;

        SupervisorSettings settings;
        settings.backoff = { 1s, 10ms, 10ms, 10ms, 10ms };
        settings.parent_environment = [] {
            return EnvironmentList { { "PATH", "/usr/bin:/bin" }, { "PYTHONPATH", "/nope" },
                { "QUORVEL_API_URL", "http://127.0.0.1:1" }, { "HOME", "/home/test" } };
        };
        control_->set_settings(settings);

        sign_in();
        auto added = testing::awaited(change_workspace_store(*test.state, [&](WorkspaceStore& store) -> Result<void> {
            store.workspaces.push_back(Workspace { .id = "w1", .path = project.string(), .name = "My Project",
                .user_id = "acc-0", .last_used_at = 1, .approval_policy = ApprovalPolicy::Ask, .scripts = true });
            store.active_id = "w1";
            return {};
        }));
        ASSERT_TRUE(added.has_value());
    }

    void TearDown() override
    {
        // No helper outlives its test.
        if (test.state)
            stop_supervisor(test.state->executor);
    }

    void sign_in()
    {
        auto [access, refresh] = server.issue_pair("acc-0");
        access_token = access;
        ASSERT_TRUE(store->set(refresh_token_key(test.state->api->base), refresh).has_value());
        auto session = test.state->api->session.lock();
        session->access = AccessToken { access, unix_now() + 3600 };
        session->account = Account { "acc-0", "a@b.c", "artist" };
    }

    void scenario(Json runs)
    {
        std::ofstream { helper_dir / "scenario.json" } << Json { { "runs", std::move(runs) } }.dump();
    }

    // What the fake helper recorded, in order.
    std::vector<Json> records(std::string_view kind = {}) const
    {
        std::vector<Json> entries;
        std::ifstream in { helper_dir / "record.jsonl" };
        for (std::string line; std::getline(in, line);) {
            auto entry = Json::parse(line, nullptr, false);
            if (!entry.is_discarded() && (kind.empty() || entry["event"] == kind))
                entries.push_back(std::move(entry));
        }
        return entries;
    }
    std::vector<std::string> stdin_lines(int run = -1) const
    {
        std::vector<std::string> lines;
        for (auto const& entry : records("stdin")) {
            if (run < 0 || entry["run"] == run)
                lines.push_back(entry["line"]);
        }
        return lines;
    }

    Json ok(std::string const& command, Json const& arguments = Json::object())
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Resolved) << command << ": " << result.text;
        return result.kind == AnswerKind::Resolved ? result.json() : Json();
    }
    std::pair<std::string, std::string> error(std::string const& command, Json const& arguments = Json::object())
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Rejected) << command << ": " << result.text;
        if (result.kind != AnswerKind::Rejected)
            return {};
        auto json = result.json();
        return { json["kind"], json["message"] };
    }
    Json start() { return ok("executor_start", { { "deviceName", "Test PC" } }); }

    ExecutorSnapshot status() { return test.state->executor.status->copy(); }
    bool state_is(ExecutorState state) { return status().state == state; }
    bool log_has(std::string_view text)
    {
        for (auto const& line : test.state->executor.logs->copy()) {
            if (line.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // The payloads of the status events so far.
    std::vector<Json> status_events()
    {
        std::lock_guard lock { test.mutex };
        std::vector<Json> payloads;
        for (auto const& [name, payload] : test.events) {
            if (name == EXECUTOR_STATUS_EVENT)
                payloads.push_back(Json::parse(payload.dump()));
        }
        return payloads;
    }
    std::vector<std::string> event_states()
    {
        std::vector<std::string> states;
        for (auto const& payload : status_events())
            states.push_back(payload["state"]);
        return states;
    }
    bool supervisor_ended()
    {
        auto link = control_->running();
        return link && link->finished();
    }

    fakes::FakeApi server;
    int port;
    testing::TestApp test;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    fs::path helper_dir;
    fs::path project;
    std::shared_ptr<ExecutorControl> control_;
    std::string access_token;
};

TEST_F(Supervision, StartRunsTheHelperAndStopEndsIt)
{
    testing::CapturedLog log;
    scenario({ { { "steps", { control(R"(["starting"])"), control(R"(["connected",["maya"],4])"),
                                  Json { { "out", "ready" } } } } } });
    auto answer = start();
    EXPECT_EQ(answer["workspace_id"], "w1");
    EXPECT_EQ(answer["runtime"], (Json { { "kind", "bundled" }, { "location", (helper_dir / "quorvel-executor").string() } }));
    EXPECT_TRUE(answer["device_id"].is_string());
    EXPECT_TRUE(answer["started_at_ms"].is_number());
    ASSERT_TRUE(eventually([&] { return state_is(ExecutorState::Connected) && log_has("ready"); }));
    EXPECT_EQ(status().connected_applications, std::vector<std::string> { "maya" });
    auto states = event_states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "starting");
    EXPECT_EQ(states.back(), "connected");

    // What the helper was given: its arguments, its working folder and an environment of our choosing.
    auto starts = records("start");
    ASSERT_EQ(starts.size(), 1u);
    auto const& started = starts.front();
    std::vector<std::string> argv = started["argv"];
    ASSERT_EQ(argv.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
        (std::vector<std::string> { "--control-stdio", "--api-url", server.base_url(), "--user-id", "acc-0",
            "--device-id", status().device_id.value_or("?"), "--workspace-id", "w1", "--workspace", project.string(),
            "--approval-policy", "ask", "--script-fallback", "enabled" }));
    EXPECT_EQ(fs::path(started["cwd"].get<std::string>()), fs::canonical(helper_dir));
    EXPECT_EQ(started["env"], (Json { { "PATH", "/usr/bin:/bin" }, { "HOME", "/home/test" }, { "PYTHONUTF8", "1" },
                                  { "PYTHONUNBUFFERED", "1" }, { "PYTHONDONTWRITEBYTECODE", "1" } }));

    // Its first lines: the credentials, then the approved sessions.
    auto credential = store->get(device_key(test.state->api->base, "acc-0"));
    ASSERT_TRUE(credential && *credential);
    auto stored_device = Json::parse(**credential);
    // The helper records its input as it reads it.
    ASSERT_TRUE(eventually([&] { return stdin_lines().size() >= 2; }));
    auto lines = stdin_lines();
    EXPECT_EQ(lines[0],
        Json({ { "access_token", access_token }, { "device_credential", stored_device["credential"] }, { "type", "auth" } })
            .dump());
    EXPECT_EQ(lines[1], R"({"session_ids":[],"type":"allow_sessions"})");

    auto stopped = ok("executor_stop");
    EXPECT_EQ(stopped["state"], "stopped");
    EXPECT_EQ(stdin_lines().back(), R"({"type":"shutdown"})");
    states = event_states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(states.end() - 2, states.end()), (std::vector<std::string> { "stopping", "stopped" }));
    EXPECT_FALSE(log.contains("Executor didn't stop in time"));
    // Secrets stay out of the application's log.
    for (auto const& text : log.lines()) {
        EXPECT_EQ(text.find(access_token), std::string::npos) << text;
        EXPECT_EQ(text.find(stored_device["credential"].get<std::string>()), std::string::npos) << text;
    }

    // A second stop finds nothing to stop and publishes nothing.
    auto published = status_events().size();
    EXPECT_EQ(ok("executor_stop")["state"], "stopped");
    EXPECT_EQ(status_events().size(), published);
}

TEST_F(Supervision, ExitsAreRestartedWithBackOffUntilItGivesUp)
{
    scenario({ { { "steps", { Json { { "out", "boom" } }, Json { { "exit", 1 } } } } } });
    start();
    ASSERT_TRUE(eventually([&] { return state_is(ExecutorState::Error); }));
    auto final = status();
    EXPECT_EQ(final.last_error, (ExecutorIssue { "executor_crashed", "The helper keeps stopping: exit code 1" }));
    EXPECT_EQ(final.restarts, 5u);
    EXPECT_EQ(records("start").size(), 6u);

    // Each restart was announced with its count; the first with its pause in whole seconds.
    std::vector<std::uint32_t> counts;
    std::optional<std::string> first_message;
    for (auto const& payload : status_events()) {
        if (payload["state"] == "reconnecting" && issue_part(payload, "code") == "executor_restarting") {
            counts.push_back(payload["restarts"]);
            if (!first_message)
                first_message = issue_part(payload, "message");
        }
    }
    EXPECT_EQ(counts, (std::vector<std::uint32_t> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(first_message, "The helper stopped (exit code 1). Restarting in 1s.");
    auto lines = test.state->executor.logs->copy();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](LogLine const& line) {
                      return line.stream == "supervisor" && line.text == "Executor exited with code Some(1)";
                  }),
        6);
    EXPECT_TRUE(supervisor_ended());

    // A new start after giving up begins afresh.
    scenario({ { { "steps", { control(R"(["starting"])") } } } });
    auto again = start();
    EXPECT_EQ(again["restarts"], 0);
    EXPECT_TRUE(again["last_error"].is_null());
    EXPECT_FALSE(log_has("boom")); // the log holds only the new run's lines
}

TEST_F(Supervision, HowAnExitIsJudged)
{
    struct Case {
        char const* name;
        Json steps;
        bool restarts;
        std::string supervisor_line;
        std::string reason;
    };
    Case const cases[] = {
        { "exit 0", { Json { { "exit", 0 } } }, true, "Executor exited with code Some(0)", "exit code 0" },
        { "exit 2", { Json { { "exit", 2 } } }, false, "Executor exited with code Some(2)", "" },
        { "exit 3", { control(R"(["connected",[],1])"), Json { { "exit", 3 } } }, false,
            "Executor exited with code Some(3)", "" },
        { "fatal, then exit 1", { control(R"(["fatal","bad_key","Your key was refused."])"), Json { { "exit", 1 } } },
            false, "Executor exited with code Some(1)", "" },
        { "killed by a signal", { Json { { "kill_self", SIGKILL } } }, true, "Executor exited with code None",
            "terminated" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(helper_dir / "record.jsonl");
        fs::remove(helper_dir / "run-count");
        scenario({ { { "steps", c.steps } }, { { "steps", Json::array() } } });
        start();
        ASSERT_TRUE(eventually([&] { return log_has(c.supervisor_line); }));
        if (c.restarts) {
            ASSERT_TRUE(eventually([&] { return records("start").size() == 2; }));
            auto issue = status_events();
            bool announced = false;
            for (auto const& payload : issue)
                announced = announced
                    || issue_part(payload, "message") == "The helper stopped (" + c.reason + "). Restarting in 1s.";
            EXPECT_TRUE(announced);
        } else {
            ASSERT_TRUE(eventually([&] { return supervisor_ended(); }));
            EXPECT_EQ(records("start").size(), 1u);
        }
        ok("executor_stop");
    }
    // The fatal event's problem is what the artist saw before the stop.
    bool fatal_shown = false;
    for (auto const& payload : status_events())
        fatal_shown = fatal_shown || (payload["state"] == "error" && issue_part(payload, "code") == "bad_key");
    EXPECT_TRUE(fatal_shown);
}

TEST_F(Supervision, AFirstAuthLineTheHelperNeverTakesEndsTheRunWithinTheStopLimit)
{
    // Register the computer, then give its stored record a credential larger than a pipe holds.
    scenario({ { { "steps", Json::array() } } });
    start();
    ASSERT_TRUE(eventually([&] { return records("start").size() == 1; }));
    ok("executor_stop");
    auto key = device_key(test.state->api->base, "acc-0");
    auto stored_text = store->get(key);
    ASSERT_TRUE(stored_text && *stored_text);
    auto stored = Json::parse(**stored_text);
    stored["credential"] = std::string(512 * 1024, 'c');
    ASSERT_TRUE(store->set(key, stored.dump()).has_value());

    SupervisorSettings settings;
    settings.backoff = { 1s, 10ms, 10ms, 10ms, 10ms };
    settings.stop_limit = 500ms;
    settings.parent_environment = [] { return EnvironmentList { { "PATH", "/usr/bin:/bin" } }; };
    control_->set_settings(settings);
    fs::remove(helper_dir / "record.jsonl");
    fs::remove(helper_dir / "run-count");
    // The helper never reads its input: the first auth line cannot be written whole.
    scenario({ { { "stdin_unread", true }, { "steps", Json::array() } } });
    start();
    ASSERT_TRUE(eventually([&] {
        for (auto const& payload : status_events()) {
            if (issue_part(payload, "message") == "The helper stopped (stdin closed). Restarting in 1s.")
                return true;
        }
        return false;
    }));
    ok("executor_stop");
}

// A helper that ends before it has taken its first line closes its input with it. Whether the supervisor's write or
// the exit comes first is a matter of scheduling (on a busy machine the exit often does), so such a run is judged by
// its exit, logged like any other: not as a closed input. Here the line is larger than the pipe holds, so the exit
// always comes first.
TEST_F(Supervision, AHelperThatEndsBeforeTakingItsFirstLineIsJudgedByItsExit)
{
    scenario({ { { "steps", Json::array() } } });
    start();
    ASSERT_TRUE(eventually([&] { return records("start").size() == 1; }));
    ok("executor_stop");
    auto key = device_key(test.state->api->base, "acc-0");
    auto stored_text = store->get(key);
    ASSERT_TRUE(stored_text && *stored_text);
    auto stored = Json::parse(**stored_text);
    stored["credential"] = std::string(512 * 1024, 'c');
    ASSERT_TRUE(store->set(key, stored.dump()).has_value());
    fs::remove(helper_dir / "record.jsonl");
    fs::remove(helper_dir / "run-count");

    scenario({ { { "stdin_unread", true }, { "steps", { Json { { "out", "boom" } }, Json { { "exit", 1 } } } } } });
    start();
    ASSERT_TRUE(eventually([&] { return log_has("Executor exited with code Some(1)"); }));
    EXPECT_TRUE(log_has("boom"));
    ASSERT_TRUE(eventually([&] {
        for (auto const& payload : status_events()) {
            if (issue_part(payload, "message") == "The helper stopped (exit code 1). Restarting in 1s.")
                return true;
        }
        return false;
    }));
    for (auto const& payload : status_events())
        EXPECT_NE(issue_part(payload, "message"), "The helper stopped (stdin closed). Restarting in 1s.");
    ok("executor_stop");
}

TEST_F(Supervision, AHelperThatIgnoresTheStopIsKilledInTime)
{
    testing::CapturedLog log;
    scenario({ { { "steps", { control(R"(["starting"])") } }, { "ignore_sigterm", true },
        { "on_shutdown", { Json { { "err", "not stopping" } }, Json { { "sleep_ms", 600000 } } } } } });
    start();
    ASSERT_TRUE(eventually([&] { return records("start").size() == 1 && state_is(ExecutorState::Starting); }));
    auto pid = records("start").front()["pid"].get<int>();
    EXPECT_EQ(ok("executor_stop")["state"], "stopped");
    EXPECT_TRUE(log.contains("Executor didn't stop in time; terminating it"));
    EXPECT_EQ(control_->running(), nullptr);
    // Gone and reaped before the stop answered.
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(Supervision, AHelperThatExitsSoonAfterTheStopIsNotKilled)
{
    testing::CapturedLog log;
    scenario({ { { "steps", { control(R"(["starting"])") } },
        { "on_shutdown",
            { control(R"(["stopped"])"), Json { { "close_stdout", true } }, Json { { "sleep_ms", 300 } },
                Json { { "exit", 0 } } } } } });
    start();
    ASSERT_TRUE(eventually([&] { return state_is(ExecutorState::Starting) && !stdin_lines().empty(); }));
    auto pid = records("start").front()["pid"].get<int>();
    EXPECT_EQ(ok("executor_stop")["state"], "stopped");
    EXPECT_FALSE(log.contains("Executor didn't stop in time"));
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(Supervision, ApprovalAnswersReachTheHelper)
{
    auto pending = [](std::string id) {
        return control(R"({"event":"approval_pending","request_id":")" + id
            + R"(","operation":"scene.edit","application":"maya","description":"Move the camera","arguments":"{}","expires_in":90})");
    };
    scenario({ { { "steps",
        { control(R"(["connected",["maya"],1])"), pending("r1"), pending("r2"), Json { { "await", "approval" } },
            control(R"(["approval_resolved","r1"])"), Json { { "await", "approval" } },
            control(R"(["approval_resolved","r2"])") } } } });
    auto const before_ms = now_ms();
    start();
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.size() == 2; }));
    auto const after_ms = now_ms();
    // "expires_in" seconds from when the line arrived, which lies between the two readings of the clock.
    for (auto const& approval : status().pending_approvals) {
        EXPECT_GE(approval.expires_at_ms, before_ms + 90'000) << approval.request_id;
        EXPECT_LE(approval.expires_at_ms, after_ms + 90'000) << approval.request_id;
    }

    // Only ids the snapshot shows as pending are passed on, compared exactly.
    for (auto const* id : { "R1", "r3", "" })
        EXPECT_EQ(error("executor_resolve_approval", { { "requestId", id }, { "approved", true }, { "forSession", false } }),
            (Failure("executor", APPROVAL_NOT_PENDING)))
            << id;

    EXPECT_TRUE(ok("executor_resolve_approval", { { "requestId", "r1" }, { "approved", true }, { "forSession", true } })
                    .is_null());
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.size() == 1; }));
    // A refusal is never for the whole session.
    ok("executor_resolve_approval", { { "requestId", "r2" }, { "approved", false }, { "forSession", true } });
    ASSERT_TRUE(eventually([&] { return status().pending_approvals.empty(); }));

    std::vector<std::string> answers;
    auto const read_answers = [&] {
        answers.clear();
        for (auto const& line : stdin_lines()) {
            if (line.find(R"("type":"approval")") != std::string::npos)
                answers.push_back(line);
        }
        return answers.size() >= 2;
    };
    EXPECT_TRUE(eventually(read_answers));
    EXPECT_EQ(answers,
        (std::vector<std::string> { R"({"approved":true,"for_session":true,"request_id":"r1","type":"approval"})",
            R"({"approved":false,"for_session":false,"request_id":"r2","type":"approval"})" }));
}

TEST_F(Supervision, ApprovalAnswersWithoutAHelper)
{
    auto arguments = Json { { "requestId", "r1" }, { "approved", true }, { "forSession", false } };
    auto add_pending = [&] {
        control_->publish([](ExecutorSnapshot& snapshot) {
            snapshot.pending_approvals.push_back(PendingApproval { .request_id = "r1", .operation = "op", .application = std::nullopt,
                .description = "d", .arguments = "{}", .expires_at_ms = 1 });
        });
    };
    // Shown as pending, but no supervisor is registered.
    add_pending();
    EXPECT_EQ(error("executor_resolve_approval", arguments),
        (Failure("executor", HELPER_NOT_CONNECTED)));

    // A supervisor that ended by itself stays registered; its channel is closed.
    scenario({ { { "steps", { Json { { "exit", 2 } } } } } });
    start();
    ASSERT_TRUE(eventually([&] { return supervisor_ended(); }));
    add_pending();
    EXPECT_EQ(error("executor_resolve_approval", arguments),
        (Failure("executor", HELPER_CONNECTION_LOST)));

    // After the stop the list is empty.
    ok("executor_stop");
    EXPECT_EQ(error("executor_resolve_approval", arguments),
        (Failure("executor", APPROVAL_NOT_PENDING)));
}

TEST_F(Supervision, SessionApprovalsAreRememberedAndSentAtEveryStart)
{
    auto file = test.data.path() / "data" / "session-approvals.json";
    std::ofstream { file } << R"(["b","a","b"])";
    scenario({ { { "steps",
        { control(R"(["session_allowed","c"])"), control(R"(["session_allowed","a"])"), Json { { "out", "saved" } } } } } });
    start();
    // The helper records its input and the supervisor reads its pipes independently: wait for each.
    ASSERT_TRUE(eventually([&] { return log_has("saved") && stdin_lines(0).size() >= 2; }));
    EXPECT_EQ(stdin_lines(0).at(1), R"({"session_ids":["a","b"],"type":"allow_sessions"})");
    auto const stored = [&] {
        std::ifstream in { file };
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Each allowance is kept with the account and project folder it was given in, so no other folder's helper
    // honours it; bare ids (older builds) stay as they were.
    auto const saved = R"(["[\"acc-0\",\"w1\",\"a\"]","[\"acc-0\",\"w1\",\"c\"]","a","b"])";
    EXPECT_TRUE(eventually([&] { return stored() == saved; })) << stored();

    // The next start reads the file again.
    ok("executor_stop");
    start();
    ASSERT_TRUE(eventually([&] { return stdin_lines(1).size() >= 2; }));
    EXPECT_EQ(stdin_lines(1).at(1), R"({"session_ids":)" + std::string(saved) + R"(,"type":"allow_sessions"})");
}

TEST_F(Supervision, TokenChangesAndSignOut)
{
    scenario({ { { "steps", { control(R"(["connected",[],1])") } } } });
    start();
    ASSERT_TRUE(eventually([&] { return state_is(ExecutorState::Connected); }));
    auto& watch = test.state->api->token_watch;
    watch.publish(AccessToken { "tok-2", unix_now() + 3600 });
    ASSERT_TRUE(eventually([&] { return stdin_lines().size() >= 3; }));
    EXPECT_EQ(stdin_lines()[2], R"({"access_token":"tok-2","type":"auth"})");
    // The same token again sends nothing; a new one does.
    watch.publish(AccessToken { "tok-2", unix_now() + 3600 });
    watch.publish(AccessToken { "tok-3", unix_now() + 3600 });
    ASSERT_TRUE(eventually([&] { return stdin_lines().size() >= 4; }));
    EXPECT_EQ(stdin_lines()[3], R"({"access_token":"tok-3","type":"auth"})");

    // The session ends: the helper is shut down, and the state is left for the next stop to settle.
    watch.publish(std::nullopt);
    ASSERT_TRUE(eventually([&] { return supervisor_ended(); }));
    EXPECT_EQ(stdin_lines().back(), R"({"type":"shutdown"})");
    EXPECT_EQ(stdin_lines().size(), 5u);
    EXPECT_EQ(status().state, ExecutorState::Connected);
}

TEST_F(Supervision, StartFailuresLeaveEverythingAsItWas)
{
    auto const devices_before = server.count("POST", "/v1/devices");
    struct Case {
        char const* name;
        std::function<void()> arrange;
        std::pair<std::string, std::string> error;
    };
    Case const cases[] = {
        { "helper missing", [&] { fs::remove(helper_dir / "quorvel-executor"); },
            { "executor", HELPER_MISSING_MESSAGE } },
        { "folder missing", [&] { fs::remove(project); }, { "executor", "The project folder is missing. Choose it again." } },
        { "another account's folder",
            [&] {
                test.state->workspace_store.lock()->workspaces[0].user_id = "someone-else";
            },
            { "executor", "Choose a project folder first." } },
        { "no active folder", [&] { test.state->workspace_store.lock()->active_id.reset(); },
            { "executor", "Choose a project folder first." } },
        { "signed out", [&] { test.state->api->session.lock()->account.reset(); },
            { "session_expired", SESSION_EXPIRED_MESSAGE } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto store_before = test.state->workspace_store.copy();
        c.arrange();
        auto arranged = test.state->workspace_store.copy();
        EXPECT_EQ(error("executor_start", { { "deviceName", "pc" } }), c.error);
        EXPECT_EQ(test.state->workspace_store.copy(), arranged);
        EXPECT_EQ(status().state, ExecutorState::Stopped);
    }
    // None of them registered this computer.
    EXPECT_EQ(server.count("POST", "/v1/devices"), devices_before);
    EXPECT_FALSE(fs::exists(helper_dir / "record.jsonl"));
}

TEST_F(Supervision, HelperOutputIsRedactedAndBadBytesEndTheStream)
{
    testing::CapturedLog log;
    std::string const jwt = "eyJhbGciOiJIUzI1.eyJzdWIiOiJhY2MtMCJ9.c2lnbmF0dXJlMTIz";
    scenario({ { { "steps",
                   { Json { { "out", "Authorization: Bearer " + jwt } }, Json { { "err", "refresh_token=abc123 oops" } },
                       Json { { "out", "QUORVEL_CONTROL {broken" } }, Json { { "out_hex", "6f6b0a" } },
                       Json { { "out_hex", "ff0a" } }, control(R"(["fatal","late","Lost"])"),
                       Json { { "err", "still here" } }, Json { { "sleep_ms", 200 } }, Json { { "exit", 1 } } } } },
        { { "steps", Json::array() } } });
    start();
    // Restarted: the fatal event after the bad bytes was never read.
    ASSERT_TRUE(eventually([&] { return records("start").size() == 2; }));
    for (auto const& payload : status_events())
        EXPECT_NE(issue_part(payload, "code"), "late");
    auto lines = test.state->executor.logs->copy();
    std::vector<std::pair<std::string, std::string>> texts;
    for (auto const& line : lines)
        texts.emplace_back(line.stream, line.text);
    auto has = [&](std::string stream, std::string text) {
        return std::find(texts.begin(), texts.end(), std::pair { stream, text }) != texts.end();
    };
    EXPECT_TRUE(has("stdout", "Authorization: [redacted]"));
    EXPECT_TRUE(has("stderr", "refresh_token=[redacted] oops"));
    EXPECT_TRUE(has("stdout", "QUORVEL_CONTROL {broken")); // a control line that does not read is a log line
    EXPECT_TRUE(has("stdout", "ok"));
    EXPECT_TRUE(has("stderr", "still here"));
    auto answer = test.call("executor_logs", "{}");
    EXPECT_EQ(answer.text.find(jwt), std::string::npos);
    EXPECT_EQ(answer.text.find("abc123"), std::string::npos);
    for (auto const& text : log.lines())
        EXPECT_EQ(text.find(jwt), std::string::npos) << text;
}

TEST_F(Supervision, SignOutRemovalAndExitStopTheHelper)
{
    scenario({ { { "steps", { control(R"(["starting"])") } } } });
    int run = 0;
    auto stopped_by = [&](std::function<void()> stop) {
        start();
        EXPECT_TRUE(eventually([&] { return stdin_lines(run).size() >= 2; }));
        stop();
        EXPECT_EQ(status().state, ExecutorState::Stopped);
        EXPECT_EQ(control_->running(), nullptr);
        EXPECT_EQ(stdin_lines(run).back(), R"({"type":"shutdown"})");
        ++run;
    };
    stopped_by([&] { stop_supervisor(test.state->executor); });
    stopped_by([&] { EXPECT_TRUE(ok("workspace_remove", { { "id", "w1" } }).is_null()); });
    // The folder is gone now; register it again for the sign-out round.
    ASSERT_TRUE(testing::awaited(change_workspace_store(*test.state, [&](WorkspaceStore& store) -> Result<void> {
        store.workspaces.push_back(Workspace { .id = "w1", .path = project.string(), .name = "P", .user_id = "acc-0",
            .last_used_at = 1, .approval_policy = ApprovalPolicy::Allow, .scripts = false });
        store.active_id = "w1";
        return {};
    })).has_value());
    stopped_by([&] { ok("auth_logout"); });
    EXPECT_EQ(records("start").back()["argv"].back(), "disabled");
}

// An update whose installation could not be replaced leaves the app running: the helper it stopped comes back.
TEST_F(Supervision, AFailedUpdateInstallStartsTheStoppedHelperAgain)
{
    struct ExchangeFails : updates::UpdateInstaller {
        std::expected<fs::path, updates::UpdaterError> install(
            std::string_view, std::function<void()> const& before_replace) override
        {
            before_replace();
            return std::unexpected(updates::UpdaterError { updates::UpdaterFailure::Other, "cannot replace the folder" });
        }
    };
    struct NothingToReplace : updates::UpdateInstaller {
        std::expected<fs::path, updates::UpdaterError> install(std::string_view, std::function<void()> const&) override
        {
            return std::unexpected(updates::UpdaterError { updates::UpdaterFailure::Other, "not an installation" });
        }
    };
    bool const self_update_before = SELF_UPDATE_ENABLED.exchange(true);
    auto install_with = [&](std::shared_ptr<updates::UpdateInstaller> installer) {
        updates::DownloadedUpdate update;
        update.release.version = "9.0.0";
        *test.state->updates.downloaded.lock() = std::move(update);
        test.state->updates.installer = std::move(installer);
        return error("update_install");
    };
    scenario({ { { "steps", { control(R"(["connected",[],1])") } } } });
    start();
    ASSERT_TRUE(eventually([&] { return state_is(ExecutorState::Connected); }));

    EXPECT_EQ(install_with(std::make_shared<ExchangeFails>()), Failure("internal", "The update could not be installed."));
    // Stopped for the exchange, then started again with the same launch.
    EXPECT_EQ(stdin_lines(0).back(), R"({"type":"shutdown"})");
    ASSERT_TRUE(eventually([&] { return records("start").size() == 2 && state_is(ExecutorState::Connected); }));
    EXPECT_EQ(records("start")[1]["argv"], records("start")[0]["argv"]);
    EXPECT_NE(control_->running(), nullptr);

    // A failure before the exchange never stopped it: it keeps running, and nothing more starts.
    EXPECT_EQ(install_with(std::make_shared<NothingToReplace>()), Failure("internal", "The update could not be installed."));
    EXPECT_EQ(records("start").size(), 2u);
    EXPECT_TRUE(state_is(ExecutorState::Connected));

    // A stopped helper stays stopped.
    ok("executor_stop");
    EXPECT_EQ(install_with(std::make_shared<ExchangeFails>()), Failure("internal", "The update could not be installed."));
    EXPECT_EQ(control_->running(), nullptr);
    EXPECT_EQ(records("start").size(), 2u);
    SELF_UPDATE_ENABLED.store(self_update_before);
}

TEST_F(Supervision, ASecondStartReplacesTheRunningHelper)
{
    scenario({ { { "steps", { Json { { "out", "first run" } } } } }, { { "steps", { Json { { "out", "second run" } } } } } });
    start();
    ASSERT_TRUE(eventually([&] { return log_has("first run"); }));
    start();
    ASSERT_TRUE(eventually([&] { return log_has("second run"); }));
    EXPECT_FALSE(log_has("first run"));
    EXPECT_EQ(stdin_lines(0).back(), R"({"type":"shutdown"})");
    auto states = event_states();
    auto stopping = std::find(states.begin(), states.end(), "stopping");
    ASSERT_NE(stopping, states.end());
    EXPECT_EQ(std::vector<std::string>(stopping, std::min(stopping + 3, states.end())),
        (std::vector<std::string> { "stopping", "stopped", "starting" }));
}

}
}
