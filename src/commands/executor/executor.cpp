#include "generated/command_bodies.hpp"

#include "services/state/workspace_access.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/devices/devices.hpp"
#include "services/executor/manager.hpp"
#include "quorvel/workspaces/folders.hpp"

// Starting and stopping the helper, and the artist's approval answers. Device registration is awaited; the store
// save is a small file write on the task's own thread. Stopping a supervisor awaits its end, or the stop limit's
// timer, holding no thread meanwhile.

namespace quorvel::commands {

asio::awaitable<std::expected<ExecutorSnapshot, QuorvelError>> executor_start(Quorvel& qo, std::string device_name)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));

    auto store = snapshot_workspace_store(qo);
    Workspace const* active = store.active_id ? find_workspace(store.workspaces, *store.active_id) : nullptr;
    if (!active || active->user_id != account->id)
        co_return fail(ErrorKind::Executor, "Choose a project folder first.");
    Workspace workspace = *active;
    if (!is_existing_directory(workspace.path))
        co_return fail(ErrorKind::Executor, "The project folder is missing. Choose it again.");

    // Before the device is registered, so a build without the helper registers nothing.
    auto runtime = bundled_runtime(qo.resources_dir);
    if (!runtime)
        co_return std::unexpected(std::move(runtime.error()));
    auto device = co_await ensure_device(*qo.api, account->id, device_name);
    if (!device)
        co_return std::unexpected(std::move(device.error()));

    ExecutorLaunch launch {
        .api_url = trim_base_url(qo.api_base.href()),
        .user_id = account->id,
        .device_id = device->stored.device_id,
        .device_credential = device->stored.credential,
        .workspace_id = workspace.id,
        .workspace_path = workspace.path,
        .application_paths = store.application_paths,
        .applications_off = store.applications_off,
        .approval_policy = workspace.approval_policy,
        .scripts = workspace.scripts,
        .runtime = std::move(*runtime),
    };

    auto selecting = change_workspace_store(
        qo, [&](WorkspaceStore& current) -> Result<void> {
            auto chosen = select_workspace(current, workspace.id);
            if (!chosen)
                return std::unexpected(std::move(chosen.error()));
            return {};
        });
    auto selected = co_await std::move(selecting);
    if (!selected)
        co_return std::unexpected(std::move(selected.error()));

    // From here on nothing fails: problems of the new helper show in the snapshot.
    auto control = qo.executor.control;
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto stopping = stop_supervisor(control);
    co_await std::move(stopping);
    control->start(std::move(launch), qo.api);
    co_return qo.executor.status->copy();
}

asio::awaitable<std::expected<ExecutorSnapshot, QuorvelError>> executor_stop(Quorvel& qo)
{
    auto stopping = stop_supervisor(qo.executor.control);
    co_await std::move(stopping);
    co_return qo.executor.status->copy();
}

asio::awaitable<std::expected<void, QuorvelError>> executor_resolve_approval(
    Quorvel& qo, std::string request_id, bool approved, bool for_session)
{
    auto resolving = resolve_approval(qo.executor.control, std::move(request_id), approved, for_session);
    co_return co_await std::move(resolving);
}

}
