#include "quorvel/attachments/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "quorvel/files/file_io.hpp"
#include "quorvel/attachments/ids.hpp"
#include "quorvel/attachments/kinds.hpp"

namespace quorvel {

namespace fs = std::filesystem;
using files::FollowLinks;

namespace {

constexpr std::string_view ENTRY_SUFFIX = ".json";

// A key whose signed order is IEEE 754 totalOrder (-0 before +0, every NaN at its end).
std::int64_t total_order_key(double value)
{
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool is_real_dir(fs::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists_without_following(fs::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// Whole seconds since 1970 of a modification time, truncated; none before 1970.
std::optional<double> whole_seconds(struct stat const& info)
{
    if (info.st_mtim.tv_sec < 0)
        return std::nullopt;
    return static_cast<double>(info.st_mtim.tv_sec);
}

AttachmentState reference_state(Entry const& entry)
{
    if (!entry.source_path)
        return AttachmentState::Missing;
    struct stat info { };
    if (::stat(entry.source_path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return AttachmentState::Missing;
    if (static_cast<std::uint64_t>(info.st_size) != entry.bytes)
        return AttachmentState::Changed;
    auto seconds = whole_seconds(info);
    bool same = seconds.has_value() == entry.modified.has_value() && (!seconds || *seconds == *entry.modified);
    return same ? AttachmentState::Ready : AttachmentState::Changed;
}

}

fs::path attachment_store_root(fs::path const& project_folder)
{
    return project_folder / ".vfx" / "attachments";
}

fs::path entries_dir(fs::path const& root)
{
    return root / "entries";
}

fs::path entry_file_path(fs::path const& root, std::string_view id)
{
    return entries_dir(root) / (std::string(id) + std::string(ENTRY_SUFFIX));
}

fs::path stored_copy_path(fs::path const& root, std::string_view sha256, std::string_view extension)
{
    return root / "store" / (std::string(sha256) + "." + std::string(extension));
}

fs::path derived_dir(fs::path const& root, std::string_view sha256)
{
    return root / "derived" / std::string(sha256);
}

fs::path thumbnail_path(fs::path const& root, std::string_view sha256)
{
    return derived_dir(root, sha256) / "thumb.jpg";
}

bool is_sha256_hex(std::string_view text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_contained_store(fs::path const& project_folder)
{
    auto vfx = project_folder / ".vfx";
    auto root = attachment_store_root(project_folder);
    for (auto const& folder : { vfx, root, root / "entries", root / "store", root / "derived" }) {
        if (exists_without_following(folder) && !is_real_dir(folder))
            return false;
    }
    return true;
}

Result<void> ensure_attachment_dirs(fs::path const& root)
{
    for (char const* name : { "entries", "store", "derived" }) {
        std::error_code error;
        fs::create_directories(root / name, error);
        // A link in place of a folder would carry the store's writes out of the project folder.
        if (error || !is_real_dir(root / name))
            return fail(ErrorKind::Storage, "Can't create the attachments folder in this project.");
    }
    return {};
}

Result<void> write_attachment_entry(fs::path const& root, Entry const& entry)
{
    if (!is_attachment_id(entry.id))
        return fail(ErrorKind::Storage, "Can't save the attachment.");
    auto target = entry_file_path(root, entry.id);
    auto temporary = target;
    temporary.replace_extension("json.tmp");
    if (!files::write_file_whole(temporary, target, encode_entry(entry)))
        return fail(ErrorKind::Storage, "Can't save the attachment.");
    return {};
}

Result<Entry> load_attachment_entry(fs::path const& root, std::string_view id)
{
    if (!is_attachment_id(id))
        return fail(ErrorKind::Validation, UNKNOWN_ATTACHMENT);
    // Entry files are only ever written by rename, so a link here was not made by us and is not followed.
    auto fd = files::open_regular_for_reading(entry_file_path(root, id), FollowLinks::No);
    if (!fd)
        return fail(ErrorKind::NotFound, ATTACHMENT_GONE);
    // A file that cannot be read whole (a read error, or larger than any entry we write) is gone, like an absent
    // one; only what was read and does not make an entry is damaged.
    auto text = files::read_all(*fd, MAX_ENTRY_FILE_SIZE);
    if (!text)
        return fail(ErrorKind::NotFound, ATTACHMENT_GONE);
    auto entry = parse_entry(*text);
    if (!entry || entry->id != id || !is_sha256_hex(entry->sha256) || !attachment_kind(entry->extension))
        return fail(ErrorKind::Storage, ATTACHMENT_DAMAGED);
    return std::move(*entry);
}

std::vector<Entry> list_attachment_entries(fs::path const& root)
{
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it { entries_dir(root), error };
    if (error)
        return entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        auto name = it->path().filename().string();
        if (!name.ends_with(ENTRY_SUFFIX))
            continue;
        auto loaded = load_attachment_entry(root, std::string_view(name).substr(0, name.size() - ENTRY_SUFFIX.size()));
        if (loaded)
            entries.push_back(std::move(*loaded));
    }
    std::stable_sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) {
        return total_order_key(a.created_ms) < total_order_key(b.created_ms);
    });
    return entries;
}

LocalAttachment attachment_view(fs::path const& root, Entry const& entry)
{
    LocalAttachment view;
    view.id = entry.id;
    view.session_id = entry.session_id;
    view.name = entry.name;
    view.extension = entry.extension;
    view.kind = entry.kind;
    view.media_type = std::string(attachment_media_type(entry.extension));
    view.bytes = static_cast<double>(entry.bytes);
    view.sha256 = entry.sha256;
    view.copied = entry.mode == MODE_COPY;
    view.has_thumbnail = files::is_plain_regular_file(thumbnail_path(root, entry.sha256));
    view.created_ms = entry.created_ms;
    if (entry.mode == MODE_REFERENCE)
        view.state = reference_state(entry);
    else
        view.state = files::is_plain_regular_file(stored_copy_path(root, entry.sha256, entry.extension))
            ? AttachmentState::Ready
            : AttachmentState::Missing;
    return view;
}

fs::path attachment_file(fs::path const& root, Entry const& entry)
{
    if (entry.mode == MODE_REFERENCE && entry.source_path)
        return *entry.source_path;
    return stored_copy_path(root, entry.sha256, entry.extension);
}

Result<void> remove_attachment(fs::path const& root, Entry const& entry)
{
    if (::unlink(entry_file_path(root, entry.id).c_str()) != 0)
        return fail(ErrorKind::Storage, "The attachment could not be removed.");
    for (auto const& other : list_attachment_entries(root)) {
        if (other.sha256 == entry.sha256)
            return {};
    }
    // Failures are left behind quietly: a reference has no stored copy, and nothing retries.
    ::unlink(stored_copy_path(root, entry.sha256, entry.extension).c_str());
    std::error_code error;
    fs::remove_all(derived_dir(root, entry.sha256), error);
    return {};
}

}
