#include "quorvel/workspaces/setup.hpp"

namespace quorvel {

Result<std::filesystem::path> resolve_projects_root(WorkspaceStore const& store, KnownFolders const& folders)
{
    if (store.projects_root)
        return std::filesystem::path(*store.projects_root);
    if (folders.documents) {
        if (auto documents = folders.documents())
            return *documents / PROJECTS_FOLDER_NAME;
    }
    if (folders.home) {
        if (auto home = folders.home())
            return *home / PROJECTS_FOLDER_NAME;
    }
    return fail(ErrorKind::Storage, "Can't find your Documents folder.");
}

Result<SetupStatus> setup_view(WorkspaceStore const& store, std::string const& account_id, KnownFolders const& folders)
{
    auto root = resolve_projects_root(store, folders);
    if (!root)
        return std::unexpected(std::move(root.error()));
    auto setup = account_setup(store, account_id);
    return SetupStatus {
        .setup_seen = setup.setup_seen,
        .notice_seen = setup.notice_seen,
        .projects_root = root->string(),
        .approval_policy = setup.approval_policy,
    };
}

}
