#include "generated/command_bodies.hpp"

#include "quorvel/attachments/ids.hpp"
#include "services/attachments/paste.hpp"
#include "quorvel/attachments/pasted.hpp"
#include "services/attachments/resolve.hpp"
#include "quorvel/base64.hpp"

// Attaching what the artist pasted into the composer.

namespace quorvel::commands {

asio::awaitable<std::expected<ClipboardPaste, QuorvelError>> attachment_paste_clipboard(
    AppHandle& app, Quorvel& qo, std::string workspace_id, std::string session_id)
{
    if (auto session = ensure_session_id(session_id); !session)
        co_return std::unexpected(std::move(session.error()));
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    // Held for the whole paste, so the reader outlives its callbacks.
    auto clipboard = app.clipboard();
    co_return co_await read_clipboard_for_paste(*clipboard, store->root, std::move(session_id),
        clipboard_image_tool(qo.resources_dir, qo.clipboard_image_time_limit));
}

asio::awaitable<std::expected<LocalAttachment, QuorvelError>> attachment_import_bytes(
    Quorvel& qo, std::string workspace_id, std::string session_id, std::string name, std::string data_base64)
{
    if (auto session = ensure_session_id(session_id); !session)
        co_return std::unexpected(std::move(session.error()));
    // Too long is refused on the length alone: an oversized paste costs no decoding.
    if (data_base64.size() > MAX_PASTED_BASE64_CHARS)
        co_return fail(ErrorKind::Validation, PASTED_TOO_LARGE);
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    auto bytes = base64_decode(data_base64);
    if (!bytes)
        co_return fail(ErrorKind::Validation, PASTED_DAMAGED);
    data_base64 = {};
    auto saved = co_await on_blocking_pool("attachment_import_bytes",
        [&]() { return save_pasted_image(store->root, session_id, name, *bytes); });
    if (!saved)
        co_return fail(ErrorKind::Internal, "The image could not be attached.");
    co_return std::move(*saved);
}

}
