#include "services/artifacts/roots.hpp"

#include "services/state/workspace_access.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/workspaces/folders.hpp"

namespace quorvel::artifacts {

Result<std::vector<std::string>> artifact_roots(Quorvel& qo)
{
    auto account = current_account(*qo.api);
    if (!account)
        return std::unexpected(std::move(account.error()));
    auto store = snapshot_workspace_store(qo);
    std::vector<std::string> roots;
    for (auto& workspace : sort_workspaces_by_last_used(store.workspaces, account->id))
        roots.push_back(std::move(workspace.path));
    return roots;
}

}
