#include "generated/command_bodies.hpp"

#include <sys/stat.h>

#include "quorvel/attachments/names.hpp"
#include "services/attachments/resolve.hpp"
#include "quorvel/attachments/store.hpp"
#include "services/state/runtime.hpp"

// Listing, opening and removing the attachments of a chat session.

namespace quorvel::commands {

namespace {

// A referenced file must still look like what was attached: its name gives the entry's extension, which
// always has a kind. So an entry file edited by hand cannot make the opener run a script or a launcher.
bool is_openable(std::filesystem::path const& root, Entry const& entry, std::filesystem::path const& file)
{
    // The opener reads anything that does not start with "/" as a link.
    if (!file.is_absolute())
        return false;
    if (entry.mode == MODE_REFERENCE && entry.source_path) {
        if (attachment_extension(sanitize_attachment_name(file.filename().native())) != entry.extension)
            return false;
        struct stat info { };
        return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    struct stat info { };
    // Stored copies are only ever made by rename; a link in their place is not ours.
    return ::lstat(stored_copy_path(root, entry.sha256, entry.extension).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}

asio::awaitable<std::expected<std::vector<LocalAttachment>, QuorvelError>> attachment_list(
    Quorvel& qo, std::string workspace_id, std::string session_id)
{
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    std::vector<LocalAttachment> views;
    for (auto const& entry : list_attachment_entries(store->root)) {
        if (entry.session_id == session_id)
            views.push_back(attachment_view(store->root, entry));
    }
    co_return views;
}

asio::awaitable<std::expected<void, QuorvelError>> attachment_open(
    AppHandle& app, Quorvel& qo, std::string workspace_id, std::string id)
{
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    auto entry = load_attachment_entry(store->root, id);
    if (!entry)
        co_return std::unexpected(std::move(entry.error()));
    auto file = attachment_file(store->root, *entry);
    if (!is_openable(store->root, *entry, file))
        co_return fail(ErrorKind::NotFound, "This attachment is no longer on this computer.");
    // The opener may wait on the bus to start an application; that wait holds no runtime thread.
    auto opening = on_blocking_pool("attachment_open",
        [app = app.shared_from_this(), file] { return app->open_with_default_app(file.string()).has_value(); });
    auto opened = co_await std::move(opening);
    if (!opened.value_or(false))
        co_return fail(ErrorKind::Internal, "No application could open this file.");
    co_return std::expected<void, QuorvelError> {};
}

asio::awaitable<std::expected<void, QuorvelError>> attachment_remove(Quorvel& qo, std::string workspace_id, std::string id)
{
    // First and whatever happens next: a removed attachment must not go on being prepared.
    cancel_by_id(qo.attachment_preparations, id);
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    auto entry = load_attachment_entry(store->root, id);
    if (!entry)
        co_return std::unexpected(std::move(entry.error()));
    co_return remove_attachment(store->root, *entry);
}

}
