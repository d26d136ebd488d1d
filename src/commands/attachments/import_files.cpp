#include "generated/command_bodies.hpp"

#include "services/desktop/pick_path.hpp"
#include "quorvel/attachments/ids.hpp"
#include "services/attachments/resolve.hpp"

#include <algorithm>

// Attaching files the artist picked in the open dialog or dropped on the main window.

namespace quorvel::commands {

namespace {

    constexpr std::size_t MAX_TITLE_BYTES = 200;

    // The page names the dialog in the interface language; without a name it keeps the English one.
    std::expected<std::string, QuorvelError> dialog_title(std::optional<std::string> const& title)
    {
        if (!title || title->find_first_not_of(" \t") == std::string::npos)
            return std::string { "Attach files" };
        bool const has_control = std::ranges::any_of(*title, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        if (title->size() > MAX_TITLE_BYTES || has_control)
            return fail(ErrorKind::Validation, "The dialog title must be one line of at most 200 bytes.");
        return *title;
    }

}

asio::awaitable<std::expected<AttachmentImport, QuorvelError>> attachment_pick(
    AppHandle& app, Quorvel& qo, std::string workspace_id, std::string session_id, std::optional<std::string> title)
{
    if (auto session = ensure_session_id(session_id); !session)
        co_return std::unexpected(std::move(session.error()));
    auto shown_title = dialog_title(title);
    if (!shown_title)
        co_return std::unexpected(std::move(shown_title.error()));
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    // The dialog is awaited, not waited for: no runtime thread is held while the artist chooses.
    auto paths = co_await pick_files(app, std::move(*shown_title));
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
