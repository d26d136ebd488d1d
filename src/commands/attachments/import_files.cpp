#include "generated/command_bodies.hpp"

#include "services/desktop/pick_path.hpp"
#include "quorvel/attachments/ids.hpp"
#include "services/attachments/resolve.hpp"

// Attaching files the artist picked in the open dialog or dropped on the main window.

namespace quorvel::commands {

asio::awaitable<std::expected<AttachmentImport, QuorvelError>> attachment_pick(
    AppHandle& app, Quorvel& qo, std::string workspace_id, std::string session_id)
{
    if (auto session = ensure_session_id(session_id); !session)
        co_return std::unexpected(std::move(session.error()));
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    // The dialog is awaited, not waited for: no runtime thread is held while the artist chooses.
    auto paths = co_await pick_files(app, "Attach files");
    co_return co_await import_files_blocking(store->root, std::move(session_id), std::move(paths));
}

asio::awaitable<std::expected<AttachmentImport, QuorvelError>> attachment_import_drop(
    Quorvel& qo, std::string drop_id, std::string workspace_id, std::string session_id)
{
    if (auto session = ensure_session_id(session_id); !session)
        co_return std::unexpected(std::move(session.error()));
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    std::optional<PendingDrop> taken;
    {
        auto slot = qo.pending_drop.lock();
        // A drop id is good for one import; an older one leaves a newer drop waiting.
        if (*slot && (*slot)->drop_id == drop_id)
            taken = std::exchange(*slot, std::nullopt);
    }
    if (!taken)
        co_return fail(ErrorKind::Validation, "Those files are no longer available. Drop them again.");
    std::vector<std::filesystem::path> paths { taken->paths.begin(), taken->paths.end() };
    co_return co_await import_files_blocking(store->root, std::move(session_id), std::move(paths));
}

}
