#include "services/executor/supervisor_policy.hpp"

#include <fmt/format.h>

namespace quorvel {

void StatusChange::apply(ExecutorSnapshot& snapshot) const
{
    snapshot.state = state;
    if (restarts)
        snapshot.restarts = *restarts;
    if (clear_pending)
        snapshot.pending_approvals.clear();
    snapshot.last_error = issue;
}

namespace {

template<typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

AfterRun end_showing(std::string code, std::string message)
{
    return AfterRun {
        .step = AfterRun::Step::End,
        .shown = StatusChange { .state = ExecutorState::Error, .issue = { std::move(code), std::move(message) } },
    };
}

}

AfterRun RestartPolicy::after(RunEnd const& end)
{
    AfterRun const just_end { .step = AfterRun::Step::End };
    return std::visit(Overloaded {
                          [&](run_end::Shutdown const&) { return just_end; },
                          [&](run_end::SignedOut const& end) { return end_showing("signed_out", end.message); },
                          [&](run_end::SpawnFailed const& end) {
                              return end_showing("spawn_failed", "Couldn't start the helper: " + end.error);
                          },
                          [&](run_end::NoStdio const&) { return restart_or_give_up("no stdio"); },
                          [&](run_end::StdinClosed const&) { return restart_or_give_up("stdin closed"); },
                          [&](run_end::Exited const& end) {
                              // The helper said it cannot go on, or exited with a code that means so.
                              if (end.fatal_seen || end.code == 2 || end.code == 3)
                                  return just_end;
                              if (!end.code)
                                  return restart_or_give_up("terminated");
                              return restart_or_give_up(fmt::format("exit code {}", *end.code));
                          },
                      },
        end);
}

AfterRun RestartPolicy::restart_or_give_up(std::string const& reason)
{
    if (m_restarts >= RESTART_LIMIT)
        return end_showing("executor_crashed", "The helper keeps stopping: " + reason);
    auto delay = m_backoff[m_restarts];
    ++m_restarts;
    return AfterRun {
        .step = AfterRun::Step::Restart,
        .delay = delay,
        .shown = StatusChange {
            .state = ExecutorState::Reconnecting,
            .issue = { "executor_restarting",
                fmt::format("The helper stopped ({}). Restarting in {}s.", reason,
                    std::chrono::duration_cast<std::chrono::seconds>(delay).count()) },
            .restarts = static_cast<std::uint32_t>(m_restarts),
            .clear_pending = true,
        },
    };
}

std::string exit_log_line(std::optional<int> code)
{
    return fmt::format("Executor exited with code {}", code ? fmt::format("Some({})", *code) : "None");
}

FollowUpStep follow_up_step(ControlFollowUp::Kind kind, RunPhase phase)
{
    using Kind = ControlFollowUp::Kind;
    if (kind == Kind::Fatal)
        return phase == RunPhase::Stopping ? FollowUpStep::Nothing : FollowUpStep::MarkFatal;
    if (phase != RunPhase::Serving)
        return FollowUpStep::Nothing;
    if (kind == Kind::RefreshToken)
        return FollowUpStep::RefreshToken;
    if (kind == Kind::SaveSessionApproval)
        return FollowUpStep::SaveSessionApproval;
    return FollowUpStep::Nothing;
}

TokenStep token_step(std::optional<std::string_view> current, std::string_view last_sent)
{
    if (!current)
        return TokenStep::Shutdown;
    return *current == last_sent ? TokenStep::Nothing : TokenStep::SendRenewal;
}

ServeStep serve_step(bool shutdown_requested, bool exited, bool token_changed)
{
    if (shutdown_requested)
        return ServeStep::Shutdown;
    if (exited)
        return ServeStep::Exit;
    return token_changed ? ServeStep::TokenChange : ServeStep::Wait;
}

}
