#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "generated/types.hpp"
#include "services/executor/status.hpp"

// The supervisor's decisions, apart from the helper they are about: which ends of a run start the helper again,
// how long to wait first, when to give up, which follow-ups and token changes act, and what the status snapshot
// shows meanwhile. Events in, decisions out: no process, no timer, no I/O. The supervisor (supervisor.cpp) is the
// mechanism that carries them out.

namespace quorvel {

inline constexpr std::size_t RESTART_LIMIT = 5;
// Waited before restart 1 to 5.
using BackoffTable = std::array<std::chrono::milliseconds, RESTART_LIMIT>;

// How one run of the helper ended.
namespace run_end {
// Stopped on request, or because the session went away while it ran.
struct Shutdown {
    bool operator==(Shutdown const&) const = default;
};
// No access token to start it with.
struct SignedOut {
    std::string message;
    bool operator==(SignedOut const&) const = default;
};
// The process could not be started; `error` is the system's text.
struct SpawnFailed {
    std::string error;
    bool operator==(SpawnFailed const&) const = default;
};
// Started, but one of its three pipes was missing.
struct NoStdio {
    bool operator==(NoStdio const&) const = default;
};
// The first auth line could not be written.
struct StdinClosed {
    bool operator==(StdinClosed const&) const = default;
};
// It exited on its own. `code` is none when it has none: ended by a signal, or the wait failed.
struct Exited {
    bool fatal_seen { false };
    std::optional<int> code;
    bool operator==(Exited const&) const = default;
};
}
using RunEnd = std::variant<run_end::Shutdown, run_end::SignedOut, run_end::SpawnFailed, run_end::NoStdio,
    run_end::StdinClosed, run_end::Exited>;

// A change the supervisor itself makes to the snapshot; every other change comes from control events and from
// starting and stopping.
struct StatusChange {
    ExecutorState state;
    ExecutorIssue issue;
    // Set with a restart ahead: the counter the snapshot shows.
    std::optional<std::uint32_t> restarts {};
    // The approvals pending went with the helper that asked.
    bool clear_pending { false };

    void apply(ExecutorSnapshot& snapshot) const;
    bool operator==(StatusChange const&) const = default;
};

// What the task does once a run has ended.
struct AfterRun {
    enum class Step {
        End,
        // After `delay`, unless a shutdown comes first.
        Restart,
    };
    Step step;
    std::chrono::milliseconds delay {};
    // Published first; none leaves the snapshot as the helper's last events left it.
    std::optional<StatusChange> shown {};

    bool operator==(AfterRun const&) const = default;
};

// The restart decisions of one supervisor. Its counter is never reset while the supervisor lives, not even when the
// helper connects in between: the sixth unrequested end in its life gives up.
class RestartPolicy {
public:
    explicit RestartPolicy(BackoffTable backoff)
        : m_backoff(backoff)
    {
    }

    AfterRun after(RunEnd const& end);
    std::size_t restarts() const { return m_restarts; }

private:
    AfterRun restart_or_give_up(std::string const& reason);

    BackoffTable m_backoff;
    std::size_t m_restarts { 0 };
};

// The helper log's line for an exit: "Executor exited with code Some(1)", or "… None" without a code.
std::string exit_log_line(std::optional<int> code);

// Where a run is, for the follow-ups of the control events it reads.
enum class RunPhase {
    Serving,
    // After an unrequested exit, reading what it wrote last.
    Draining,
    // After the shutdown line.
    Stopping,
};

enum class FollowUpStep {
    Nothing,
    MarkFatal,
    RefreshToken,
    SaveSessionApproval,
};
// Only a run being served refreshes its token or saves an allowance; a fatal event counts until it is stopped.
FollowUpStep follow_up_step(ControlFollowUp::Kind kind, RunPhase phase);

enum class TokenStep {
    Nothing,
    SendRenewal,
    // The session is gone: the helper is shut down.
    Shutdown,
};
// For a change of the token watch while the helper runs; `current` is none when the artist is signed out.
TokenStep token_step(std::optional<std::string_view> current, std::string_view last_sent);

// What a wake-up of the running helper's supervisor acts on when several things are ready at once: a stop asked
// for, then the helper's exit, then a change of the token watch; otherwise it sends queued commands and waits. The
// order is fixed rather than drawn anew each time, so a stop that meets an exit is always a stop (never a crash
// to restart) and a run goes the same way every time.
enum class ServeStep {
    Shutdown,
    Exit,
    TokenChange,
    Wait,
};
ServeStep serve_step(bool shutdown_requested, bool exited, bool token_changed);

}
