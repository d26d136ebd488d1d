#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/executor/helper_launch.hpp"
#include "quorvel/executor/helper_log.hpp"
#include "services/executor/status.hpp"
#include "services/executor/supervisor_policy.hpp"

// The supervisor of one started helper: it keeps the helper program running, feeds it tokens and answers, turns
// its control lines into status changes and its other output into the helper log, and restarts it with back-off.
// When to restart, stop or give up, and what the snapshot shows then, is decided in supervisor_policy.hpp.

namespace quorvel {

using namespace std::chrono_literals;

inline constexpr std::string_view EXECUTOR_MANAGER_TARGET = "quorvel_lib::quorvel::executor::manager";
inline constexpr std::size_t COMMAND_CHANNEL_CAPACITY = 32;

struct SupervisorSettings {
    // Waited before restart 1 to 5.
    BackoffTable backoff { 2s, 5s, 15s, 30s, 60s };
    // Per line, for the output that follows an exit.
    std::chrono::milliseconds drain_line_limit { 200 };
    // From the shutdown line to SIGTERM.
    std::chrono::milliseconds stop_limit { 5s };
    // From SIGTERM to SIGKILL; with `stop_limit` it stays inside the 7 s that stopping waits.
    std::chrono::milliseconds terminate_grace { 1s };
    // The application's environment as the helper may inherit from it.
    std::function<EnvironmentList()> parent_environment = process_environment_list;
};

// The shutdown signal and the command channel between the manager and one supervisor, and the supervisor's end.
// Safe from any thread; nothing here holds a thread while it waits.
class SupervisorLink : public std::enable_shared_from_this<SupervisorLink> {
public:
    [[nodiscard]] static std::shared_ptr<SupervisorLink> create();

    // Sticky: once asked, the supervisor shuts its helper down and ends.
    void request_shutdown();
    bool shutdown_requested() const;

    enum class SendResult {
        Sent,
        Full,
        // The supervisor has ended or its sending ends were dropped.
        Closed,
    };
    SendResult try_send(std::string text);
    // Waits while the channel is full; the awaiting task is suspended, not its thread.
    asio::awaitable<SendResult> send(std::string text);
    std::vector<std::string> take_commands();
    bool has_commands() const;

    // What dropping the manager's ends does: the supervisor is told to stop and nothing more can be sent.
    void release();

    void mark_finished();
    bool finished() const;
    // True when the supervisor ended within `limit`. Blocks the calling thread: only for the exit of the application.
    bool wait_finished(std::chrono::milliseconds limit) const;
    // The same, awaited.
    asio::awaitable<bool> await_finished(std::chrono::milliseconds limit);

    // Runs `wake` after a shutdown request or a new command, on the thread that made it; the supervisor sets it to
    // post a wake-up to its strand, and clears it (an empty function) when it ends.
    void on_wake(std::function<void()> wake);

private:
    SupervisorLink() = default;
    void wake() const;
    // Runs the waiters of `await_change`; called with the lock released.
    void changed();
    // Awaits until `ready` (called under the lock) holds or `limit` passed; answers its last value.
    asio::awaitable<bool> await_change(std::function<bool()> ready, std::chrono::milliseconds limit);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_shutdown { false };
    bool m_closed { false };
    bool m_finished { false };
    std::deque<std::string> m_commands;
    std::function<void()> m_wake;
    std::map<std::uint64_t, std::function<void()>> m_waiters;
    std::uint64_t m_next_waiter { 0 };
};

struct SupervisorInputs {
    ExecutorLaunch launch;
    std::shared_ptr<ApiContext> api;
    std::shared_ptr<SharedSnapshot> status;
    StatusListener listener;
    std::shared_ptr<HelperLog> logs;
    std::optional<std::filesystem::path> approvals_path;
    SupervisorSettings settings;
    std::shared_ptr<SupervisorLink> link;
};

// Runs the supervisor as a task on the async runtime: the helper's exit (its process descriptor), its pipes, the
// link and the token watch are awaited on a strand, so no thread waits on the helper. It ends on a shutdown
// request, without an access token, after a fatal event or exit code 2 or 3, or after five restarts, and marks the
// link finished then; it never leaves its helper running.
void start_supervisor(SupervisorInputs inputs);

// The standard-input lines, compact with keys in ascending order (no line end).
std::string first_auth_line(std::string const& access_token, std::string const& device_credential);
std::string renewal_auth_line(std::string const& access_token);
inline constexpr std::string_view SHUTDOWN_LINE = R"({"type":"shutdown"})";

}
