#include "generated/command_bodies.hpp"

#include <algorithm>

#include "services/state/workspace_access.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/workspaces/folders.hpp"

namespace quorvel::commands {

asio::awaitable<std::expected<void, QuorvelError>> workspace_remove(Quorvel& qo, std::string id)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));

    // Ownership first: another account's id must not be able to stop this computer's helper.
    {
        auto store = snapshot_workspace_store(qo);
        if (auto own = ensure_own_workspace(find_workspace(store.workspaces, id), account->id); !own)
            co_return std::unexpected(std::move(own.error()));
    }
    // The helper must not keep working in a folder that is no longer registered; stopped before the lock,
    // since nothing may be awaited while it is held.
    auto const serving = qo.executor.serving_workspace_id ? qo.executor.serving_workspace_id() : std::nullopt;
    if (serving == id && qo.executor.stop_supervisor)
        co_await qo.executor.stop_supervisor();

    auto removing = change_workspace_store(qo, [&](WorkspaceStore& store) -> Result<void> {
        // The store may have changed while the helper stopped.
        if (auto own = ensure_own_workspace(find_workspace(store.workspaces, id), account->id); !own)
            return own;
        // Only the account's own records go, even if another account's record somehow shares the id.
        std::erase_if(store.workspaces,
            [&](Workspace const& workspace) { return workspace.id == id && workspace.user_id == account->id; });
        if (store.active_id == id)
            store.active_id.reset();
        return {};
    });
    co_return co_await std::move(removing);
}

}
