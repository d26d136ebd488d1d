#include "quorvel/attachments/pasted.hpp"

#include <array>

#include <fmt/format.h>

#include "quorvel/files/file_io.hpp"
#include "quorvel/attachments/ids.hpp"
#include "quorvel/attachments/names.hpp"
#include "quorvel/attachments/store.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view prefix, std::size_t offset = 0)
{
    return bytes.size() >= offset + prefix.size() && bytes.substr(offset, prefix.size()) == prefix;
}

}

std::optional<std::string_view> pasted_image_extension(std::string_view bytes)
{
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"))
        return "png";
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF"))
        return "jpg";
    if (bytes.size() >= 13 && starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8))
        return "webp";
    return std::nullopt;
}

std::string pasted_image_name(std::string_view png_bytes)
{
    return fmt::format("Pasted image {}.png", files::sha256_hex(png_bytes).substr(0, 6));
}

Result<LocalAttachment> save_pasted_image(
    std::filesystem::path const& root, std::string const& session_id, std::string_view name, std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > MAX_PASTED_IMAGE_BYTES)
        return fail(ErrorKind::Validation, PASTED_TOO_LARGE);
    auto extension = pasted_image_extension(bytes);
    if (!extension)
        return fail(ErrorKind::Validation, PASTED_WRONG_FORMAT);
    auto display = sanitize_attachment_name(name);
    auto dot = display.rfind('.');
    auto stem = dot == std::string::npos ? display : display.substr(0, dot);
    auto digest = files::sha256_hex(bytes);
    if (auto dirs = ensure_attachment_dirs(root); !dirs)
        return std::unexpected(std::move(dirs.error()));

    auto stored = stored_copy_path(root, digest, *extension);
    if (!files::is_plain_regular_file(stored)) {
        // Whole or not at all: a random temporary name keeps two pastes of one image apart.
        auto temporary = stored;
        temporary += "." + new_attachment_id().substr(0, 8) + ".part";
        if (!files::write_file_whole(temporary, stored, bytes)) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return fail(ErrorKind::Storage, "The image could not be saved.");
        }
    }

    Entry entry;
    entry.id = new_attachment_id();
    entry.name = fmt::format("{}.{}", stem, *extension);
    entry.extension = std::string(*extension);
    entry.kind = "image";
    entry.bytes = bytes.size();
    entry.sha256 = digest;
    entry.mode = MODE_COPY;
    entry.session_id = session_id;
    entry.created_ms = now_ms();
    if (auto written = write_attachment_entry(root, entry); !written)
        return std::unexpected(std::move(written.error()));
    return attachment_view(root, entry);
}

}
