#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/api/api_context.hpp"
#include "quorvel/executor/helper_launch.hpp"
#include "quorvel/executor/helper_log.hpp"
#include "services/executor/status.hpp"
#include "services/executor/supervisor_link.hpp"
#include "services/executor/supervisor_policy.hpp"

// The supervisor of one started helper: it keeps the helper program running, feeds it tokens and answers, turns
// its control lines into status changes and its other output into the helper log, and restarts it with back-off.
// When to restart, stop or give up, and what the snapshot shows then, is decided in supervisor_policy.hpp.

namespace quorvel {

using namespace std::chrono_literals;

inline constexpr std::string_view EXECUTOR_MANAGER_TARGET = "quorvel_lib::quorvel::executor::manager";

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
