#include "generated/command_bodies.hpp"

#include "services/desktop/pick_path.hpp"
#include "services/state/runtime.hpp"
#include "services/state/workspace_access.hpp"
#include "commands/known_folders.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/workspaces/folders.hpp"
#include "quorvel/workspaces/setup.hpp"

// First-run setup: the account's setup record and the folder where new project folders are made.

namespace quorvel::commands {

namespace {

// Applies a change to the account's setup record (made from the default when missing) and answers the status.
template<typename Set>
asio::awaitable<Result<SetupStatus>> change_account_setup(AppHandle& app, Quorvel& qo, Set set)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto changing = change_workspace_store(qo, [&](WorkspaceStore& store) {
        set(store.accounts[account->id]);
        return setup_view(store, account->id, known_folders(app));
    });
    co_return co_await std::move(changing);
}

}

asio::awaitable<std::expected<SetupStatus, QuorvelError>> setup_status(AppHandle& app, Quorvel& qo)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    // The view reads the user-dirs file.
    auto viewing = on_blocking_pool("setup_status",
        [&] { return setup_view(snapshot_workspace_store(qo), account->id, known_folders(app)); });
    auto view = co_await std::move(viewing);
    if (!view)
        co_return std::unexpected(QuorvelError { ErrorKind::Internal, "The setup could not be read." });
    co_return std::move(*view);
}

asio::awaitable<std::expected<SetupStatus, QuorvelError>> setup_mark_seen(AppHandle& app, Quorvel& qo, SetupSeen what)
{
    auto changing = change_account_setup(app, qo, [what](AccountSetup& setup) {
        (what == SetupSeen::Setup ? setup.setup_seen : setup.notice_seen) = true;
    });
    co_return co_await std::move(changing);
}

asio::awaitable<std::expected<SetupStatus, QuorvelError>> setup_set_approval_default(
    AppHandle& app, Quorvel& qo, ApprovalPolicy policy)
{
    auto changing = change_account_setup(app, qo, [policy](AccountSetup& setup) { setup.approval_policy = policy; });
    co_return co_await std::move(changing);
}

asio::awaitable<std::expected<std::optional<SetupStatus>, QuorvelError>> setup_pick_projects_root(AppHandle& app, Quorvel& qo)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto chosen = co_await pick_path(app, "Choose where projects are saved", PickTarget::Folder);
    if (!chosen)
        co_return std::nullopt;
    auto home = app.home_dir();
    auto changing = change_workspace_store(qo, [&](WorkspaceStore& store) -> Result<SetupStatus> {
        auto root = validate_project_folder(chosen->string(), home);
        if (!root)
            return std::unexpected(std::move(root.error()));
        store.projects_root = root->string();
        return setup_view(store, account->id, known_folders(app));
    });
    auto status = co_await std::move(changing);
    if (!status)
        co_return std::unexpected(std::move(status.error()));
    co_return std::move(*status);
}

}
