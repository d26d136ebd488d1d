#include "services/executor/manager.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/state/quorvel.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

ExecutorControl::ExecutorControl(std::shared_ptr<SharedSnapshot> status, std::shared_ptr<HelperLog> logs,
    std::optional<std::filesystem::path> approvals_path, StatusListener listener)
    : m_status(std::move(status))
    , m_logs(std::move(logs))
    , m_approvals_path(std::move(approvals_path))
    , m_listener(std::move(listener))
{
}

ExecutorControl::~ExecutorControl()
{
    if (auto link = take_running())
        link->release();
}

SupervisorSettings ExecutorControl::settings() const
{
    std::lock_guard lock { m_mutex };
    return m_settings;
}

void ExecutorControl::set_settings(SupervisorSettings settings)
{
    std::lock_guard lock { m_mutex };
    m_settings = std::move(settings);
}

std::shared_ptr<SupervisorLink> ExecutorControl::running() const
{
    std::lock_guard lock { m_mutex };
    return m_running;
}

std::shared_ptr<SupervisorLink> ExecutorControl::take_running()
{
    std::lock_guard lock { m_mutex };
    m_running_launch.reset();
    return std::exchange(m_running, nullptr);
}

std::optional<ExecutorControl::Launch> ExecutorControl::registered_launch() const
{
    std::lock_guard lock { m_mutex };
    return m_running ? m_running_launch : std::nullopt;
}

void ExecutorControl::start(ExecutorLaunch launch, std::shared_ptr<ApiContext> api)
{
    auto link = SupervisorLink::create();
    publish([&](ExecutorSnapshot& snapshot) {
        snapshot = empty_executor_snapshot();
        snapshot.state = ExecutorState::Starting;
        snapshot.workspace_id = launch.workspace_id;
        snapshot.device_id = launch.device_id;
        snapshot.runtime = launch.runtime;
        snapshot.started_at_ms = now_ms();
    });
    m_logs->lock()->clear();
    Launch registered { launch, api };
    start_supervisor(SupervisorInputs {
        .launch = std::move(launch),
        .api = std::move(api),
        .status = m_status,
        .listener = m_listener,
        .logs = m_logs,
        .approvals_path = m_approvals_path,
        .settings = settings(),
        .link = link,
    });
    std::shared_ptr<SupervisorLink> replaced;
    {
        std::lock_guard lock { m_mutex };
        replaced = std::exchange(m_running, std::move(link));
        m_running_launch = std::move(registered);
    }
    // Another start that registered in between loses its place, and its helper stops.
    if (replaced)
        replaced->release();
}

namespace {

void mark_stopped(ExecutorControl& control)
{
    control.publish([](ExecutorSnapshot& snapshot) {
        snapshot.state = ExecutorState::Stopped;
        snapshot.pending_approvals.clear();
    });
}

}

ExecutorManager make_executor_manager(std::filesystem::path approvals_path, StatusListener listener)
{
    auto status = std::make_shared<SharedSnapshot>(empty_executor_snapshot());
    auto logs = std::make_shared<HelperLog>();
    auto control = std::make_shared<ExecutorControl>(status, logs, approvals_path, std::move(listener));
    return ExecutorManager {
        .status = status,
        .logs = logs,
        .approvals_path = std::move(approvals_path),
        // The folder of the latest start, also after the helper stopped; stopping then finds nothing to stop.
        .serving_workspace_id = [status] { return status->copy().workspace_id; },
        .stop_supervisor = [control]() { return stop_supervisor(control); },
        .control = control,
    };
}

asio::awaitable<void> stop_supervisor(std::shared_ptr<ExecutorControl> control, std::chrono::milliseconds limit)
{
    auto link = control->take_running();
    if (!link)
        co_return;
    control->publish([](ExecutorSnapshot& snapshot) { snapshot.state = ExecutorState::Stopping; });
    link->request_shutdown();
    if (!link->finished())
        co_await link->await_finished(limit);
    mark_stopped(*control);
    link->release();
}

void stop_supervisor_blocking(ExecutorControl& control, std::chrono::milliseconds limit)
{
    auto link = control.take_running();
    if (!link)
        return;
    control.publish([](ExecutorSnapshot& snapshot) { snapshot.state = ExecutorState::Stopping; });
    link->request_shutdown();
    link->wait_finished(limit);
    mark_stopped(control);
    link->release();
}

std::string approval_line(std::string const& request_id, bool approved, bool for_session)
{
    return json::dump(nlohmann::json { { "approved", approved }, { "for_session", approved && for_session },
        { "request_id", request_id }, { "type", "approval" } });
}

asio::awaitable<Result<void>> resolve_approval(
    std::shared_ptr<ExecutorControl> control, std::string request_id, bool approved, bool for_session)
{
    auto pending = control->status()->copy().pending_approvals;
    bool known = std::any_of(pending.begin(), pending.end(),
        [&](PendingApproval const& approval) { return approval.request_id == request_id; });
    if (!known)
        co_return fail(ErrorKind::Executor, APPROVAL_NOT_PENDING);
    auto link = control->running();
    if (!link)
        co_return fail(ErrorKind::Executor, HELPER_NOT_CONNECTED);

    auto line = approval_line(request_id, approved, for_session);
    auto result = co_await link->send(std::move(line));
    if (result != SupervisorLink::SendResult::Sent)
        co_return fail(ErrorKind::Executor, HELPER_CONNECTION_LOST);
    co_return Result<void> {};
}

}
