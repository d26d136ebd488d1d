#include "generated/command_bodies.hpp"

#include <sys/stat.h>

#include "quorvel/api/asset_preview.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/files/file_io.hpp"
#include "services/attachments/paste.hpp"
#include "services/attachments/resolve.hpp"
#include "quorvel/attachments/store.hpp"

// The thumbnail the media engine made for an attachment, for the composer's chips.

namespace quorvel::commands {

namespace {

inline constexpr std::size_t MAX_THUMBNAIL_BYTES = 524'288;

// Only the media engine's own file counts: a link in its place is "no preview", wherever it points. Anything else
// that is there but is no plain file (a folder, a device) cannot be read as a preview. The read is capped, so a
// file that grows after the size check is refused too.
Result<std::string> read_thumbnail(std::filesystem::path const& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return fail(ErrorKind::NotFound, "No preview yet.");
    if (!S_ISREG(info.st_mode))
        return fail(ErrorKind::Storage, "The preview could not be read.");
    if (static_cast<std::uint64_t>(info.st_size) > MAX_THUMBNAIL_BYTES)
        return fail(ErrorKind::Validation, "The preview is too large.");
    auto fd = files::open_regular_for_reading(path, files::FollowLinks::No);
    if (!fd)
        return fail(ErrorKind::Storage, "The preview could not be read.");
    auto bytes = files::read_all(*fd, MAX_THUMBNAIL_BYTES);
    if (!bytes)
        return fail(ErrorKind::Storage, "The preview could not be read.");
    return base64_encode(*bytes);
}

}

asio::awaitable<std::expected<std::string, QuorvelError>> attachment_thumbnail(
    Quorvel& qo, std::string workspace_id, std::string id)
{
    auto store = resolve_attachment_store(qo, workspace_id);
    if (!store)
        co_return std::unexpected(std::move(store.error()));
    auto entry = load_attachment_entry(store->root, id);
    if (!entry)
        co_return std::unexpected(std::move(entry.error()));
    auto path = thumbnail_path(store->root, entry->sha256);
    auto read = co_await on_blocking_pool("attachment_thumbnail", [&]() { return read_thumbnail(path); });
    if (!read)
        co_return fail(ErrorKind::Storage, "The preview could not be read.");
    co_return std::move(*read);
}

}
