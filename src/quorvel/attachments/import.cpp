#include "quorvel/attachments/import.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "quorvel/attachments/file_io.hpp"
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

std::string canonical_text(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path.string() : canonical.string();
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

    auto fd = attachments::open_regular_for_reading(path, attachments::FollowLinks::Yes);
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
        // One read pass: the bytes are hashed as they are copied, then the copy takes its content's name.
        auto temporary = root / "store" / ("import-" + entry.id + ".part");
        auto copied = attachments::copy_hashing(*fd, temporary);
        fd->close();
        if (!copied) {
            return fail(ErrorKind::Storage,
                copied.error() == attachments::CopyFailure::Read ? "The file could not be read." : "The file could not be copied.");
        }
        entry.mode = MODE_COPY;
        entry.sha256 = copied->sha256;
        // What was copied is what the entry describes, even if the file changed since it was measured.
        entry.bytes = copied->bytes;
        auto stored = stored_copy_path(root, entry.sha256, extension);
        std::error_code ignored_error;
        // Content already stored is shared. A link in its place is not ours and gets replaced.
        if (attachments::is_plain_regular_file(stored)) {
            std::filesystem::remove(temporary, ignored_error);
        } else if (::rename(temporary.c_str(), stored.c_str()) != 0) {
            std::filesystem::remove(temporary, ignored_error);
            return fail(ErrorKind::Storage, "The file could not be copied.");
        } else {
            attachments::sync_folder(stored.parent_path());
        }
    } else {
        auto digest = attachments::sha256_of(*fd);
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
