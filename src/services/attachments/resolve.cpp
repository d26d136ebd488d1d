#include "services/attachments/resolve.hpp"

#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/runtime.hpp"
#include "services/state/workspace_access.hpp"
#include "quorvel/attachments/import.hpp"
#include "quorvel/attachments/store.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/workspaces/folders.hpp"

namespace quorvel {

Result<AttachmentStoreLocation> resolve_attachment_store(Quorvel& qo, std::string const& workspace_id)
{
    auto account = current_account(*qo.api);
    if (!account)
        return std::unexpected(std::move(account.error()));
    auto store = snapshot_workspace_store(qo);
    auto const* found = find_workspace(store.workspaces, workspace_id);
    if (auto own = ensure_own_workspace(found, account->id); !own)
        return std::unexpected(std::move(own.error()));
    Workspace workspace = *found;
    std::filesystem::path folder = workspace.path;
    if (!is_existing_directory(folder))
        return fail(ErrorKind::NotFound, "The project folder is missing. Choose it again.");
    if (!is_contained_store(folder))
        return fail(ErrorKind::Storage, STORE_NOT_USABLE);
    auto root = attachment_store_root(folder);
    // Partial copies of imports a crash cut short would otherwise stay for ever.
    remove_stale_partial_copies(root);
    return AttachmentStoreLocation { folder, std::move(root) };
}

asio::awaitable<Result<AttachmentImport>> import_files_blocking(
    std::filesystem::path root, std::string session_id, std::vector<std::filesystem::path> paths)
{
    auto work = [root = std::move(root), session_id = std::move(session_id),
                    paths = std::move(paths)]() -> asio::awaitable<AttachmentImport> {
        co_return import_attachment_files(root, session_id, paths);
    };
    std::exception_ptr failure;
    AttachmentImport result;
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        auto task = asio::co_spawn(blocking_pool(), std::move(work), asio::use_awaitable);
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log_command_failure("attachment import", failure);
        co_return fail(ErrorKind::Internal, "The files could not be attached.");
    }
    co_return result;
}

}
