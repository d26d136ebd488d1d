// The supervisor's decisions without a helper: how each end of a run is judged, the back-off and the give-up, which
// follow-ups and token changes act, and what the snapshot shows. The end-to-end runs are in supervisor_test.cpp.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "services/executor/supervisor_policy.hpp"

namespace quorvel {

// Readable failures for the rows below.
void PrintTo(StatusChange const& change, std::ostream* out)
{
    *out << "{" << to_word(change.state) << ", " << change.issue.code << ": \"" << change.issue.message << "\"";
    if (change.restarts)
        *out << ", restarts " << *change.restarts;
    if (change.clear_pending)
        *out << ", pending cleared";
    *out << "}";
}

void PrintTo(AfterRun const& next, std::ostream* out)
{
    *out << (next.step == AfterRun::Step::End ? "end" : "restart after ");
    if (next.step == AfterRun::Step::Restart)
        *out << next.delay.count() << " ms";
    if (next.shown) {
        *out << ", showing ";
        PrintTo(*next.shown, out);
    }
}

namespace {

using namespace std::chrono_literals;
using Step = AfterRun::Step;

constexpr BackoffTable BACKOFF { 2s, 5s, 15s, 30s, 60s };

AfterRun ends() { return AfterRun { .step = Step::End }; }

AfterRun ends_showing_error(std::string code, std::string message)
{
    return AfterRun {
        .step = Step::End,
        .shown = StatusChange { .state = ExecutorState::Error, .issue = { std::move(code), std::move(message) } },
    };
}

AfterRun restarts(std::chrono::milliseconds delay, std::uint32_t count, std::string message)
{
    return AfterRun {
        .step = Step::Restart,
        .delay = delay,
        .shown = StatusChange {
            .state = ExecutorState::Reconnecting,
            .issue = { "executor_restarting", std::move(message) },
            .restarts = count,
            .clear_pending = true,
        },
    };
}

TEST(SupervisorPolicy, HowTheEndOfARunIsJudged)
{
    struct Case {
        char const* what;
        RunEnd end;
        AfterRun expected;
    };
    Case const cases[] = {
        { "stopped on request or by a sign-out: ends, changes nothing", run_end::Shutdown {}, ends() },
        { "no access token at a start", run_end::SignedOut { "Your session has expired. Please sign in again." },
            ends_showing_error("signed_out", "Your session has expired. Please sign in again.") },
        { "the process cannot be started", run_end::SpawnFailed { "No such file or directory" },
            ends_showing_error("spawn_failed", "Couldn't start the helper: No such file or directory") },
        { "a pipe is missing", run_end::NoStdio {},
            restarts(2s, 1, "The helper stopped (no stdio). Restarting in 2s.") },
        { "the first auth line cannot be written", run_end::StdinClosed {},
            restarts(2s, 1, "The helper stopped (stdin closed). Restarting in 2s.") },
        { "exit code 0 restarts too", run_end::Exited { .code = 0 },
            restarts(2s, 1, "The helper stopped (exit code 0). Restarting in 2s.") },
        { "exit code 1", run_end::Exited { .code = 1 },
            restarts(2s, 1, "The helper stopped (exit code 1). Restarting in 2s.") },
        { "a negative code keeps its sign", run_end::Exited { .code = -1073741819 },
            restarts(2s, 1, "The helper stopped (exit code -1073741819). Restarting in 2s.") },
        { "no code (a signal, or the wait failed)", run_end::Exited { .code = std::nullopt },
            restarts(2s, 1, "The helper stopped (terminated). Restarting in 2s.") },
        // Codes 2 and 3 and a fatal event end the task and leave the snapshot as the helper's events left it.
        { "exit code 2", run_end::Exited { .code = 2 }, ends() },
        { "exit code 3", run_end::Exited { .code = 3 }, ends() },
        { "a fatal event, then exit code 1", run_end::Exited { .fatal_seen = true, .code = 1 }, ends() },
        { "a fatal event, then exit code 0", run_end::Exited { .fatal_seen = true, .code = 0 }, ends() },
        { "a fatal event, then no code", run_end::Exited { .fatal_seen = true, .code = std::nullopt }, ends() },
        { "codes next to 2 and 3 restart", run_end::Exited { .code = 4 },
            restarts(2s, 1, "The helper stopped (exit code 4). Restarting in 2s.") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RestartPolicy policy { BACKOFF };
        EXPECT_EQ(policy.after(c.end), c.expected);
    }
}

TEST(SupervisorPolicy, BacksOffFiveTimesInItsLifeThenGivesUp)
{
    // Failures of every kind count on one counter, which nothing resets: the helper may have connected and run
    // for days between these ends.
    struct Case {
        RunEnd end;
        AfterRun expected;
    };
    Case const cases[] = {
        { run_end::Exited { .code = 1 }, restarts(2s, 1, "The helper stopped (exit code 1). Restarting in 2s.") },
        { run_end::NoStdio {}, restarts(5s, 2, "The helper stopped (no stdio). Restarting in 5s.") },
        { run_end::Exited { .code = std::nullopt },
            restarts(15s, 3, "The helper stopped (terminated). Restarting in 15s.") },
        { run_end::StdinClosed {}, restarts(30s, 4, "The helper stopped (stdin closed). Restarting in 30s.") },
        { run_end::Exited { .code = 0 }, restarts(60s, 5, "The helper stopped (exit code 0). Restarting in 60s.") },
        // The sixth: the counter and the pending approvals stay as they were.
        { run_end::Exited { .code = 7 },
            ends_showing_error("executor_crashed", "The helper keeps stopping: exit code 7") },
        { run_end::NoStdio {}, ends_showing_error("executor_crashed", "The helper keeps stopping: no stdio") },
    };
    RestartPolicy policy { BACKOFF };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "end " << i + 1);
        EXPECT_EQ(policy.after(cases[i].end), cases[i].expected);
    }
    EXPECT_EQ(policy.restarts(), RESTART_LIMIT);
}

TEST(SupervisorPolicy, TheDelayIsShownInWholeSeconds)
{
    RestartPolicy policy { { 1500ms, 999ms, 60s, 0ms, 120s } };
    std::vector<std::string> shown;
    for (int i = 0; i < 5; ++i) {
        auto next = policy.after(run_end::Exited { .code = 1 });
        ASSERT_TRUE(next.shown);
        shown.push_back(next.shown->issue.message);
    }
    EXPECT_EQ(shown,
        (std::vector<std::string> {
            "The helper stopped (exit code 1). Restarting in 1s.",
            "The helper stopped (exit code 1). Restarting in 0s.",
            "The helper stopped (exit code 1). Restarting in 60s.",
            "The helper stopped (exit code 1). Restarting in 0s.",
            "The helper stopped (exit code 1). Restarting in 120s.",
        }));
}

TEST(SupervisorPolicy, WhatTheSnapshotShows)
{
    auto snapshot_with_helper_state = [] {
        ExecutorSnapshot snapshot {};
        snapshot.state = ExecutorState::Connected;
        snapshot.restarts = 5;
        PendingApproval approval {};
        approval.request_id = "r1";
        snapshot.pending_approvals.push_back(approval);
        return snapshot;
    };

    // A restart ahead: the counter, and no approval left pending with the helper that asked.
    auto restarting = snapshot_with_helper_state();
    restarts(5s, 2, "The helper stopped (exit code 1). Restarting in 5s.").shown->apply(restarting);
    EXPECT_EQ(restarting.state, ExecutorState::Reconnecting);
    EXPECT_EQ(restarting.restarts, 2u);
    EXPECT_TRUE(restarting.pending_approvals.empty());
    EXPECT_EQ(restarting.last_error,
        (ExecutorIssue { "executor_restarting", "The helper stopped (exit code 1). Restarting in 5s." }));

    // Giving up, or an error before a start: only the state and the issue change.
    auto gave_up = snapshot_with_helper_state();
    ends_showing_error("executor_crashed", "The helper keeps stopping: exit code 1").shown->apply(gave_up);
    EXPECT_EQ(gave_up.state, ExecutorState::Error);
    EXPECT_EQ(gave_up.restarts, 5u);
    EXPECT_EQ(gave_up.pending_approvals.size(), 1u);
    EXPECT_EQ(gave_up.last_error, (ExecutorIssue { "executor_crashed", "The helper keeps stopping: exit code 1" }));
}

TEST(SupervisorPolicy, TheExitLine)
{
    struct Case {
        std::optional<int> code;
        char const* line;
    };
    Case const cases[] = {
        { 0, "Executor exited with code Some(0)" },
        { 1, "Executor exited with code Some(1)" },
        { -1073741819, "Executor exited with code Some(-1073741819)" },
        { std::nullopt, "Executor exited with code None" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(exit_log_line(c.code), c.line);
}

TEST(SupervisorPolicy, WhichFollowUpsAct)
{
    using Kind = ControlFollowUp::Kind;
    struct Case {
        Kind kind;
        RunPhase phase;
        FollowUpStep expected;
    };
    // While served every follow-up acts; in the drain after an exit only a fatal event (it still stops the
    // restart); during a requested stop none.
    constexpr Case cases[] = {
        { Kind::Nothing, RunPhase::Serving, FollowUpStep::Nothing },
        { Kind::RefreshToken, RunPhase::Serving, FollowUpStep::RefreshToken },
        { Kind::Fatal, RunPhase::Serving, FollowUpStep::MarkFatal },
        { Kind::SaveSessionApproval, RunPhase::Serving, FollowUpStep::SaveSessionApproval },
        { Kind::Nothing, RunPhase::Draining, FollowUpStep::Nothing },
        { Kind::RefreshToken, RunPhase::Draining, FollowUpStep::Nothing },
        { Kind::Fatal, RunPhase::Draining, FollowUpStep::MarkFatal },
        { Kind::SaveSessionApproval, RunPhase::Draining, FollowUpStep::Nothing },
        { Kind::Nothing, RunPhase::Stopping, FollowUpStep::Nothing },
        { Kind::RefreshToken, RunPhase::Stopping, FollowUpStep::Nothing },
        { Kind::Fatal, RunPhase::Stopping, FollowUpStep::Nothing },
        { Kind::SaveSessionApproval, RunPhase::Stopping, FollowUpStep::Nothing },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << ", phase "
                                        << static_cast<int>(c.phase));
        EXPECT_EQ(follow_up_step(c.kind, c.phase), c.expected);
    }
}

TEST(SupervisorPolicy, WhatATokenChangeDoes)
{
    struct Case {
        char const* what;
        std::optional<std::string_view> current;
        std::string_view last_sent;
        TokenStep expected;
    };
    constexpr Case cases[] = {
        { "the same text sends nothing", "token-1", "token-1", TokenStep::Nothing },
        { "a new text is sent", "token-2", "token-1", TokenStep::SendRenewal },
        { "signed out: the helper is shut down", std::nullopt, "token-1", TokenStep::Shutdown },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(token_step(c.current, c.last_sent), c.expected);
    }
}

TEST(SupervisorPolicy, AStopComesFirstThenTheExitThenTheToken)
{
    struct Case {
        bool shutdown;
        bool exited;
        bool token;
        ServeStep expected;
    };
    constexpr Case cases[] = {
        { true, true, true, ServeStep::Shutdown },
        { true, true, false, ServeStep::Shutdown },
        { true, false, true, ServeStep::Shutdown },
        { false, true, true, ServeStep::Exit },
        { false, true, false, ServeStep::Exit },
        { false, false, true, ServeStep::TokenChange },
        { false, false, false, ServeStep::Wait },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "shutdown " << c.shutdown << ", exited " << c.exited << ", token " << c.token);
        EXPECT_EQ(serve_step(c.shutdown, c.exited, c.token), c.expected);
    }
}

}
}
