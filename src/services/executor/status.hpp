#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "generated/types.hpp"
#include "quorvel/executor/control_event.hpp"
#include "quorvel/guarded.hpp"

// The helper status snapshot: how control events change it, and how every change reaches the web interface.

namespace quorvel {

class AppHandle;

inline constexpr char const* EXECUTOR_STATUS_EVENT = "quorvel://executor-status";
inline constexpr std::string_view EXECUTOR_STATUS_TARGET = "quorvel_lib::quorvel::executor::status";
inline constexpr std::size_t RECENT_REQUESTS_LIMIT = 30;
inline constexpr std::size_t DISCONNECT_DETAIL_LIMIT = 160;

using SharedSnapshot = Guarded<ExecutorSnapshot>;

// State stopped, every optional empty, every list empty, every count 0.
ExecutorSnapshot empty_executor_snapshot();

// What the caller of `apply_control_event` has to do next.
struct ControlFollowUp {
    enum class Kind {
        Nothing,
        RefreshToken,
        Fatal,
        SaveSessionApproval,
    };
    Kind kind { Kind::Nothing };
    // For SaveSessionApproval: the chat session id.
    std::string session_id {};
};

// Applies one event in place; `now_ms` stamps times and expiries. Logs a warning event; publishes nothing.
ControlFollowUp apply_control_event(ExecutorSnapshot& snapshot, ControlEvent event, double now_ms);

// The short line shown for a disconnection.
std::string disconnect_line(std::string_view outcome, std::string_view detail);

// "Connected", or "Error (last problem: fatal_code)": the text of the status log line.
std::string executor_status_text(ExecutorSnapshot const& snapshot);

// Receives a copy of the snapshot after every change.
using StatusListener = std::function<void(ExecutorSnapshot const&)>;

// The listener of the app: logs the status text when it changed since the last line it logged, and emits
// "quorvel://executor-status" with the snapshot to every window.
StatusListener make_status_listener(std::weak_ptr<AppHandle> app);

// Changes the snapshot under its lock, copies it, releases, then hands the copy to the listener.
template<typename Change>
void publish_snapshot(SharedSnapshot& snapshot, StatusListener const& listener, Change&& change)
{
    ExecutorSnapshot copy;
    {
        auto locked = snapshot.lock();
        change(*locked);
        copy = *locked;
    }
    if (listener)
        listener(copy);
}

}
