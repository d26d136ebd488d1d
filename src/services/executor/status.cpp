#include "services/executor/status.hpp"

#include <algorithm>
#include <type_traits>

#include "services/state/app_handle.hpp"
#include "log/logging.hpp"
#include "quorvel/redact/known_secrets.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

std::string_view state_log_name(ExecutorState state)
{
    switch (state) {
    case ExecutorState::Stopped:
        return "Stopped";
    case ExecutorState::Starting:
        return "Starting";
    case ExecutorState::LoadingCatalog:
        return "LoadingCatalog";
    case ExecutorState::Connecting:
        return "Connecting";
    case ExecutorState::Connected:
        return "Connected";
    case ExecutorState::Reconnecting:
        return "Reconnecting";
    case ExecutorState::Stopping:
        return "Stopping";
    case ExecutorState::Error:
        return "Error";
    }
    return "Error";
}

// The first `limit` Unicode scalar values; never splits a character.
std::string first_scalars(std::string_view text, std::size_t limit)
{
    std::size_t offset = 0;
    std::size_t length = 0;
    for (std::size_t count = 0; count < limit && offset < text.size(); ++count) {
        if (!text::decode_utf8(text, offset, length))
            length = 1;
        offset += length;
    }
    return std::string(text.substr(0, offset));
}

void remove_pending(ExecutorSnapshot& snapshot, std::string const& request_id)
{
    std::erase_if(snapshot.pending_approvals,
        [&](PendingApproval const& approval) { return approval.request_id == request_id; });
}

}

ExecutorSnapshot empty_executor_snapshot()
{
    ExecutorSnapshot snapshot {};
    snapshot.state = ExecutorState::Stopped;
    return snapshot;
}

std::string disconnect_line(std::string_view outcome, std::string_view detail)
{
    if (outcome == "rejected")
        return "Quorvel's service didn't accept this computer";
    if (outcome == "unreachable")
        return "Can't reach the Quorvel API";
    if (detail.empty())
        return "Connection closed";
    if (detail == "Rotating access token")
        return "Renewing the connection";
    return first_scalars(detail, DISCONNECT_DETAIL_LIMIT);
}

ControlFollowUp apply_control_event(ExecutorSnapshot& snapshot, ControlEvent event, double now_ms)
{
    using Kind = ControlFollowUp::Kind;
    return std::visit(
        [&](auto& e) -> ControlFollowUp {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, control::Starting>) {
                snapshot.state = ExecutorState::Starting;
            } else if constexpr (std::is_same_v<E, control::CatalogLoading>) {
                snapshot.state = ExecutorState::LoadingCatalog;
            } else if constexpr (std::is_same_v<E, control::Catalog>) {
                snapshot.catalog_digest = std::move(e.digest);
                snapshot.declared_operations = e.declared;
                snapshot.applications = std::move(e.applications);
            } else if constexpr (std::is_same_v<E, control::Connecting>) {
                bool retry = snapshot.connected_at_ms.has_value() || e.attempt >= 2;
                snapshot.state = retry ? ExecutorState::Reconnecting : ExecutorState::Connecting;
            } else if constexpr (std::is_same_v<E, control::Connected>) {
                snapshot.state = ExecutorState::Connected;
                snapshot.connected_applications = std::move(e.applications);
                snapshot.advertised_operations = e.operations;
                snapshot.connected_at_ms = now_ms;
                snapshot.last_error.reset();
                snapshot.restarts = 0;
            } else if constexpr (std::is_same_v<E, control::Disconnected>) {
                snapshot.state = ExecutorState::Reconnecting;
                snapshot.pending_approvals.clear();
                snapshot.last_disconnect = disconnect_line(e.outcome, hide_known_secrets(e.detail));
            } else if constexpr (std::is_same_v<E, control::TokenRequired>) {
                return { Kind::RefreshToken };
            } else if constexpr (std::is_same_v<E, control::ApprovalPending>) {
                remove_pending(snapshot, e.request_id);
                snapshot.pending_approvals.push_back(PendingApproval {
                    .request_id = std::move(e.request_id),
                    .operation = std::move(e.operation),
                    .application = std::move(e.application),
                    .description = std::move(e.description),
                    .arguments = std::move(e.arguments),
                    .scripts = std::move(e.scripts),
                    .expires_at_ms = e.expires_in * 1000 + now_ms,
                });
            } else if constexpr (std::is_same_v<E, control::ApprovalResolved>) {
                remove_pending(snapshot, e.request_id);
            } else if constexpr (std::is_same_v<E, control::SessionAllowed>) {
                return { Kind::SaveSessionApproval, std::move(e.session_id) };
            } else if constexpr (std::is_same_v<E, control::RequestStarted>) {
                auto& requests = snapshot.recent_requests;
                requests.insert(requests.begin(),
                    LocalRequest { .request_id = std::move(e.request_id), .operation = std::move(e.operation),
                        .started_at_ms = now_ms, .finished_at_ms = std::nullopt, .error_code = std::nullopt });
                if (requests.size() > RECENT_REQUESTS_LIMIT)
                    requests.resize(RECENT_REQUESTS_LIMIT);
            } else if constexpr (std::is_same_v<E, control::RequestFinished>) {
                auto& requests = snapshot.recent_requests;
                auto it = std::find_if(requests.begin(), requests.end(),
                    [&](LocalRequest const& request) { return request.request_id == e.request_id; });
                if (it != requests.end()) {
                    it->finished_at_ms = now_ms;
                    it->error_code = std::move(e.error_code);
                }
            } else if constexpr (std::is_same_v<E, control::Warning>) {
                log::warn(EXECUTOR_STATUS_TARGET, "Executor warning: {}", e.code);
            } else if constexpr (std::is_same_v<E, control::Fatal>) {
                snapshot.state = ExecutorState::Error;
                snapshot.last_error = ExecutorIssue { .code = std::move(e.code), .message = hide_known_secrets(e.message) };
                return { Kind::Fatal };
            } else if constexpr (std::is_same_v<E, control::Stopped>) {
                snapshot.pending_approvals.clear();
            }
            return { Kind::Nothing };
        },
        event);
}

std::string executor_status_text(ExecutorSnapshot const& snapshot)
{
    auto name = state_log_name(snapshot.state);
    if (snapshot.last_error)
        return fmt::format("{} (last problem: {})", name, snapshot.last_error->code);
    return std::string(name);
}

StatusListener make_status_listener(std::weak_ptr<AppHandle> app)
{
    // The last logged text lives as long as the app state, across helper runs.
    auto last_logged = std::make_shared<Guarded<std::string>>();
    return [app = std::move(app), last_logged](ExecutorSnapshot const& snapshot) {
        auto text = executor_status_text(snapshot);
        {
            auto last = last_logged->lock();
            if (*last != text) {
                log::info(log::APP_STATE, "This computer's helper: {}", text);
                *last = std::move(text);
            }
        }
        if (auto handle = app.lock()) {
            try {
                handle->emit(EXECUTOR_STATUS_EVENT, encode(snapshot));
            } catch (...) {
                // A failed emit changes nothing; the next change emits a whole snapshot again.
            }
        }
    };
}

}
