#include "quorvel/attachments/import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "quorvel/files/file_io.hpp"
#include "quorvel/attachments/ids.hpp"
#include "quorvel/attachments/kinds.hpp"
#include "quorvel/attachments/names.hpp"
#include "quorvel/attachments/store.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string display_name_of(fs::path const& path)
{
    auto last = path.filename();
    // "/some/folder/" names its folder.
    if (last.empty() && path.has_relative_path())
        last = path.parent_path().filename();
    if (last.empty())
        return FALLBACK_ATTACHMENT_NAME;
    return sanitize_attachment_name(last.native());
}

constexpr std::string_view PART_SUFFIX = ".part";
constexpr std::size_t PART_TAG_LENGTH = 8;

// The partial copies being written by this process, and the stores already swept of older ones. One lock for
// both, so a sweep never sees a copy between its registration and its first byte.
struct PartialCopies {
    std::mutex mutex;
    std::set<fs::path> writing;
    std::set<fs::path> swept_stores;
};

PartialCopies& partial_copies()
{
    static PartialCopies copies;
    return copies;
}

// A temporary copy, registered as being written for as long as the object lives.
class PartialCopy {
public:
    explicit PartialCopy(fs::path path)
        : m_path(std::move(path))
    {
        std::lock_guard lock { partial_copies().mutex };
        partial_copies().writing.insert(m_path);
    }
    PartialCopy(PartialCopy const&) = delete;
    PartialCopy& operator=(PartialCopy const&) = delete;
    ~PartialCopy()
    {
        std::lock_guard lock { partial_copies().mutex };
        partial_copies().writing.erase(m_path);
    }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

bool is_lower_hex(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "import-<attachment id>.part" (a copy being hashed) or "<64 hex>.<extension>.<8 hex>.part": only names this
// store gives its partial copies.
bool is_partial_copy_name(std::string_view name)
{
    constexpr std::size_t HASH = 64;
    constexpr std::string_view IMPORT_PREFIX = "import-";
    if (!name.ends_with(PART_SUFFIX))
        return false;
    name.remove_suffix(PART_SUFFIX.size());
    if (name.starts_with(IMPORT_PREFIX))
        return is_attachment_id(name.substr(IMPORT_PREFIX.size()));
    // The hash, a dot, an extension of at least one character, a dot, the tag.
    if (name.size() < HASH + 1 + 1 + 1 + PART_TAG_LENGTH)
        return false;
    auto const tag_dot = name.size() - PART_TAG_LENGTH - 1;
    return is_lower_hex(name.substr(0, HASH)) && name[HASH] == '.' && name[tag_dot] == '.'
        && is_lower_hex(name.substr(tag_dot + 1));
}

// Whether the store holds a copy with this extension and size: only then may the file's content be there already.
bool has_stored_copy_of_size(fs::path const& root, std::string_view extension, std::uint64_t bytes)
{
    constexpr std::size_t HASH = 64;
    auto const suffix = "." + std::string(extension);
    std::error_code error;
    for (fs::directory_iterator it { root / "store", error }, end; !error && it != end; it.increment(error)) {
        auto const name = it->path().filename().native();
        if (name.size() != HASH + suffix.size() || !name.ends_with(suffix))
            continue;
        struct stat info { };
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && static_cast<std::uint64_t>(info.st_size) == bytes)
            return true;
    }
    return false;
}

// The size of the stored copy of this content, when a plain file holds it.
std::optional<std::uint64_t> stored_copy_size(fs::path const& stored)
{
    struct stat info { };
    if (::lstat(stored.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string canonical_text(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path.string() : canonical.string();
}

// Gives the entry the digest and size of its content in the store, copying the file in only when the store does
// not hold that content yet. A file whose size no stored copy of its extension has is new content: it is hashed as
// it is copied, in one read pass. Otherwise it is hashed first, and copied (a second read) only when new.
Result<void> store_content(fs::path const& root, files::UniqueFd const& fd, Entry& entry)
{
    if (has_stored_copy_of_size(root, entry.extension, entry.bytes)) {
        auto digest = files::sha256_of(fd);
        if (!digest)
            return fail(ErrorKind::Storage, "The file could not be read.");
        if (auto stored_bytes = stored_copy_size(stored_copy_path(root, *digest, entry.extension))) {
            entry.sha256 = std::move(*digest);
            entry.bytes = *stored_bytes;
            return {};
        }
        if (::lseek(fd.get(), 0, SEEK_SET) != 0)
            return fail(ErrorKind::Storage, "The file could not be read.");
    }
    PartialCopy partial { root / "store" / ("import-" + entry.id + std::string(PART_SUFFIX)) };
    auto const& temporary = partial.path();
    auto copied = files::copy_hashing(fd, temporary);
    if (!copied) {
        return fail(ErrorKind::Storage,
            copied.error() == files::CopyFailure::Read ? "The file could not be read." : "The file could not be copied.");
    }
    entry.sha256 = copied->sha256;
    // What was copied is what the entry describes, even if the file changed since it was measured.
    entry.bytes = copied->bytes;
    auto stored = stored_copy_path(root, entry.sha256, entry.extension);
    std::error_code ignored_error;
    // Content stored meanwhile is shared. A link in its place is not ours and gets replaced.
    if (files::is_plain_regular_file(stored)) {
        std::filesystem::remove(temporary, ignored_error);
    } else if (::rename(temporary.c_str(), stored.c_str()) != 0) {
        std::filesystem::remove(temporary, ignored_error);
        return fail(ErrorKind::Storage, "The file could not be copied.");
    } else {
        files::sync_folder(stored.parent_path());
    }
    return {};
}

Result<LocalAttachment> import_one(fs::path const& root, std::string const& session_id, fs::path const& path,
    std::string const& name, ImportLimits limits)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(ErrorKind::Validation, "Only files can be attached.");
    auto extension = attachment_extension(name);
    auto kind = attachment_kind(extension);
    if (!kind)
        return fail(ErrorKind::Validation,
            "This type of file can't be attached. Images, video, audio, documents, 3D and DCC project files are supported.");
    auto const bytes = static_cast<std::uint64_t>(info.st_size);
    if (bytes == 0)
        return fail(ErrorKind::Validation, "This file is empty.");

    auto fd = files::open_regular_for_reading(path, files::FollowLinks::Yes);
    if (!fd)
        return fail(ErrorKind::Storage, "The file could not be read.");

    Entry entry;
    entry.id = new_attachment_id();
    entry.name = name;
    entry.extension = extension;
    entry.kind = std::string(*kind);
    entry.bytes = bytes;
    entry.session_id = session_id;
    if (bytes <= limits.max_copied_bytes) {
        if (auto dirs = ensure_attachment_dirs(root); !dirs)
            return std::unexpected(std::move(dirs.error()));
        auto stored = store_content(root, *fd, entry);
        fd->close();
        if (!stored)
            return std::unexpected(std::move(stored.error()));
        entry.mode = MODE_COPY;
    } else {
        auto digest = files::sha256_of(*fd);
        fd->close();
        if (!digest)
            return fail(ErrorKind::Storage, "The file could not be read.");
        if (auto dirs = ensure_attachment_dirs(root); !dirs)
            return std::unexpected(std::move(dirs.error()));
        entry.sha256 = *digest;
        entry.mode = MODE_REFERENCE;
        entry.source_path = canonical_text(path);
        if (info.st_mtim.tv_sec >= 0)
            entry.modified = static_cast<double>(info.st_mtim.tv_sec);
    }
    entry.created_ms = now_ms();
    if (auto written = write_attachment_entry(root, entry); !written)
        return std::unexpected(std::move(written.error()));
    return attachment_view(root, entry);
}

}

std::size_t remove_stale_partial_copies(fs::path const& root)
{
    auto& copies = partial_copies();
    std::lock_guard lock { copies.mutex };
    if (!copies.swept_stores.insert(root).second)
        return 0;
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it { root / "store", error }, end; !error && it != end; it.increment(error)) {
        auto const& path = it->path();
        // Unlinking never follows a link, so a link of that name goes, not what it points to.
        if (is_partial_copy_name(path.filename().native()) && !copies.writing.contains(path)
            && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

AttachmentImport import_attachment_files(
    fs::path const& root, std::string const& session_id, std::vector<fs::path> const& paths, ImportLimits limits)
{
    AttachmentImport result;
    for (std::size_t i = 0; i < paths.size() && i < MAX_IMPORT_PATHS; ++i) {
        auto name = display_name_of(paths[i]);
        auto attached = import_one(root, session_id, paths[i], name, limits);
        if (attached)
            result.attachments.push_back(std::move(*attached));
        else
            result.failures.push_back(fmt::format("{}: {}", name, attached.error().message));
    }
    if (paths.size() > MAX_IMPORT_PATHS)
        result.failures.push_back(fmt::format("Only {} files can be attached at once.", MAX_IMPORT_PATHS));
    return result;
}

}
