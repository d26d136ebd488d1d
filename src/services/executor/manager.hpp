#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "services/executor/supervisor.hpp"

// The registered supervisor of the app state: starting one, stopping it (the one way to stop a helper) and sending
// it approval answers.

namespace quorvel {

struct ExecutorManager;

inline constexpr std::chrono::milliseconds SUPERVISOR_WAIT_LIMIT { 7000 };

inline constexpr char const* APPROVAL_NOT_PENDING = "This approval is no longer pending on this computer.";
inline constexpr char const* HELPER_NOT_CONNECTED = "Quorvel isn't connected to the apps on this computer.";
inline constexpr char const* HELPER_CONNECTION_LOST
    = "Quorvel lost its connection to this computer before your answer was sent.";

class ExecutorControl {
public:
    ExecutorControl(std::shared_ptr<SharedSnapshot> status, std::shared_ptr<HelperLog> logs,
        std::optional<std::filesystem::path> approvals_path, StatusListener listener);
    // Drops the registered supervisor's ends, which makes it shut its helper down.
    ~ExecutorControl();

    std::shared_ptr<SharedSnapshot> const& status() const { return m_status; }
    std::shared_ptr<HelperLog> const& logs() const { return m_logs; }
    StatusListener const& listener() const { return m_listener; }

    // Time limits and the inherited environment of the next supervisor; tests shorten them.
    SupervisorSettings settings() const;
    void set_settings(SupervisorSettings settings);

    // Resets the snapshot to "starting" for the launch, empties the helper log and registers a new supervisor in
    // place of whatever was registered (dropping that one stops it too). Call after `stop_supervisor`.
    void start(ExecutorLaunch launch, std::shared_ptr<ApiContext> api);

    // What the registered supervisor was started with, so the same helper can be started again; none when none
    // is registered.
    struct Launch {
        ExecutorLaunch launch;
        std::shared_ptr<ApiContext> api;
    };
    std::optional<Launch> registered_launch() const;

    // The registered supervisor's link, none when none is registered.
    std::shared_ptr<SupervisorLink> running() const;
    // Takes the registered supervisor out of the slot.
    std::shared_ptr<SupervisorLink> take_running();

    template<typename Change>
    void publish(Change&& change)
    {
        publish_snapshot(*m_status, m_listener, std::forward<Change>(change));
    }

private:
    std::shared_ptr<SharedSnapshot> m_status;
    std::shared_ptr<HelperLog> m_logs;
    std::optional<std::filesystem::path> m_approvals_path;
    StatusListener m_listener;
    mutable std::mutex m_mutex;
    SupervisorSettings m_settings;
    // Held only to take, put or copy the link, never across a wait.
    std::shared_ptr<SupervisorLink> m_running;
    std::optional<Launch> m_running_launch;
};

// The supervision part of a new app state: the empty snapshot, an empty helper log, no supervisor, and the hooks
// that sign-out, folder removal and the exit use.
ExecutorManager make_executor_manager(std::filesystem::path approvals_path, StatusListener listener);

// Stops the registered supervisor: "stopping", the shutdown signal, a wait of at most `limit` for its end, then
// "stopped" with no pending approvals. Returns at once, publishing nothing, when none is registered.
asio::awaitable<void> stop_supervisor(
    std::shared_ptr<ExecutorControl> control, std::chrono::milliseconds limit = SUPERVISOR_WAIT_LIMIT);
// The same, blocking the calling thread: for the exit of the application.
void stop_supervisor_blocking(ExecutorControl& control, std::chrono::milliseconds limit = SUPERVISOR_WAIT_LIMIT);

// The approval line for the helper: {"approved","for_session","request_id","type":"approval"}; an approval for the
// session needs both flags.
std::string approval_line(std::string const& request_id, bool approved, bool for_session);

// Passes the artist's answer to the helper, but only for an approval the snapshot shows as pending. Waits for room in
// the command channel.
asio::awaitable<Result<void>> resolve_approval(
    std::shared_ptr<ExecutorControl> control, std::string request_id, bool approved, bool for_session);

}
