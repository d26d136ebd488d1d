#include "generated/command_bodies.hpp"

#include <sys/stat.h>

#include "services/desktop/pick_path.hpp"
#include "services/state/workspace_access.hpp"
#include "commands/known_folders.hpp"
#include "platform/icu_characters.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/workspaces/folders.hpp"
#include "quorvel/workspaces/setup.hpp"
#include "quorvel/workspaces/slug.hpp"

// The project folder commands: list, pick, create, select and the per-folder settings.

namespace quorvel::commands {

namespace {

constexpr int MAX_CANDIDATES = 999;

// The first of slug, slug-2, ... slug-999 that can be made as a new folder inside `root`.
std::optional<std::filesystem::path> create_candidate_folder(std::filesystem::path const& root, std::string const& slug)
{
    for (int number = 1; number <= MAX_CANDIDATES; ++number) {
        auto candidate = root / (number == 1 ? slug : slug + "-" + std::to_string(number));
        // One folder, never its parents: an existing name of any kind sends us to the next number.
        if (::mkdir(candidate.c_str(), 0777) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Sets one field of one of the account's records; nothing else changes.
template<typename Set>
asio::awaitable<Result<Workspace>> change_own_workspace(Quorvel& qo, std::string id, Set set)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto changing = change_workspace_store(qo, [&](WorkspaceStore& store) -> Result<Workspace> {
        auto* workspace = find_workspace(store.workspaces, id);
        if (auto own = ensure_own_workspace(workspace, account->id); !own)
            return std::unexpected(std::move(own.error()));
        set(*workspace);
        return *workspace;
    });
    co_return co_await std::move(changing);
}

}

asio::awaitable<std::expected<WorkspaceList, QuorvelError>> workspace_list(Quorvel& qo)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto store = snapshot_workspace_store(qo);
    WorkspaceList list;
    list.workspaces = sort_workspaces_by_last_used(store.workspaces, account->id);
    // Another account's active folder is not this account's business.
    if (store.active_id && find_workspace(list.workspaces, *store.active_id))
        list.active_id = store.active_id;
    list.application_paths = std::move(store.application_paths);
    co_return list;
}

asio::awaitable<std::expected<std::optional<Workspace>, QuorvelError>> workspace_pick(AppHandle& app, Quorvel& qo)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto chosen = co_await pick_path(app, "Choose a project folder", PickTarget::Folder);
    if (!chosen)
        co_return std::nullopt;
    auto home = app.home_dir();
    auto registering = change_workspace_store(qo, [&](WorkspaceStore& store) {
        return register_folder(store, chosen->string(), account->id, home);
    });
    auto record = co_await std::move(registering);
    if (!record)
        co_return std::unexpected(std::move(record.error()));
    co_return std::move(*record);
}

asio::awaitable<std::expected<Workspace, QuorvelError>> workspace_create(AppHandle& app, Quorvel& qo, std::string name)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto home = app.home_dir();
    // The documents folder is read from the user-dirs file and up to 999 folders are tried: file work, done with
    // the change on the store's strand.
    auto creating = change_workspace_store(qo, [&](WorkspaceStore& store) -> Result<Workspace> {
        auto root = resolve_projects_root(store, known_folders(app));
        if (!root)
            return std::unexpected(std::move(root.error()));
        std::error_code error;
        std::filesystem::create_directories(*root, error);
        if (error || !is_existing_directory(*root))
            return fail(ErrorKind::Storage, "Can't create the Quorvel projects folder.");
        auto folder = create_candidate_folder(*root, project_folder_slug(name, platform::unicode_characters()));
        if (!folder)
            return fail(ErrorKind::Storage, "Can't create a project folder.");
        return register_folder(store, folder->string(), account->id, home);
    });
    co_return co_await std::move(creating);
}

asio::awaitable<std::expected<Workspace, QuorvelError>> workspace_select(Quorvel& qo, std::string id)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto selecting = change_workspace_store(qo, [&](WorkspaceStore& store) -> Result<Workspace> {
        if (auto own = ensure_own_workspace(find_workspace(store.workspaces, id), account->id); !own)
            return std::unexpected(std::move(own.error()));
        return select_workspace(store, id);
    });
    co_return co_await std::move(selecting);
}

asio::awaitable<std::expected<Workspace, QuorvelError>> workspace_set_policy(Quorvel& qo, std::string id, ApprovalPolicy policy)
{
    auto changing = change_own_workspace(qo, std::move(id), [policy](Workspace& workspace) { workspace.approval_policy = policy; });
    co_return co_await std::move(changing);
}

asio::awaitable<std::expected<Workspace, QuorvelError>> workspace_set_scripts(Quorvel& qo, std::string id, bool scripts)
{
    auto changing = change_own_workspace(qo, std::move(id), [scripts](Workspace& workspace) { workspace.scripts = scripts; });
    co_return co_await std::move(changing);
}

asio::awaitable<std::expected<Workspace, QuorvelError>> workspace_set_assets(Quorvel& qo, std::string id, AssetLibraries assets)
{
    auto changing = change_own_workspace(qo, std::move(id), [assets](Workspace& workspace) { workspace.assets = assets; });
    co_return co_await std::move(changing);
}

}
