#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "generated/types.hpp"
#include "quorvel/attachments/entry.hpp"
#include "quorvel/error.hpp"

// The content-addressed attachment store of one project folder: "<folder>/.vfx/attachments" with "entries"
// (one "<id>.json" per attachment), "store" (one "<sha256>.<extension>" per content and extension) and
// "derived" (one "<sha256>" folder per content). No state in memory: every call reads the files anew.

namespace quorvel {

inline constexpr char const* ATTACHMENT_GONE = "This attachment is gone.";
inline constexpr char const* ATTACHMENT_DAMAGED = "This attachment is damaged.";
inline constexpr char const* UNKNOWN_ATTACHMENT = "Unknown attachment.";
// Entry files are a few hundred bytes; a huge one is damaged, not something to hold in memory.
inline constexpr std::size_t MAX_ENTRY_FILE_SIZE = 1024 * 1024;

// Layout.
std::filesystem::path attachment_store_root(std::filesystem::path const& project_folder);
std::filesystem::path entries_dir(std::filesystem::path const& root);
std::filesystem::path entry_file_path(std::filesystem::path const& root, std::string_view id);
std::filesystem::path stored_copy_path(std::filesystem::path const& root, std::string_view sha256, std::string_view extension);
std::filesystem::path derived_dir(std::filesystem::path const& root, std::string_view sha256);
std::filesystem::path thumbnail_path(std::filesystem::path const& root, std::string_view sha256);

// Whether a text is 64 lowercase hex digits, the only digest form that may name a file.
bool is_sha256_hex(std::string_view text);

// Whether the store, as far as it exists, lies inside the project folder: ".vfx" and "attachments" are real
// folders (no link leading elsewhere), and so are "entries", "store" and "derived" where they exist.
bool is_contained_store(std::filesystem::path const& project_folder);

// storage "Can't create the attachments folder in this project." when one of the three folders cannot be made
// or is not a real folder.
[[nodiscard]] Result<void> ensure_attachment_dirs(std::filesystem::path const& root);

// Writes "<id>.json" whole through "<id>.json.tmp"; storage "Can't save the attachment." on failure. The id must
// already be a valid attachment id; the "entries" folder must exist.
[[nodiscard]] Result<void> write_attachment_entry(std::filesystem::path const& root, Entry const& entry);

// validation "Unknown attachment." (not a lowercase hyphenated UUID), not_found "This attachment is gone."
// (no readable regular file), storage "This attachment is damaged." (unreadable text, or it fails the checks).
[[nodiscard]] Result<Entry> load_attachment_entry(std::filesystem::path const& root, std::string_view id);

// Every loadable entry, by `created_ms` ascending (IEEE total order, stable over the folder listing's order).
std::vector<Entry> list_attachment_entries(std::filesystem::path const& root);

// What the page sees of an entry, with its state worked out from the files now. Never fails.
LocalAttachment attachment_view(std::filesystem::path const& root, Entry const& entry);

// The file `attachment_open` hands to the opener: the referenced file, or the stored copy.
std::filesystem::path attachment_file(std::filesystem::path const& root, Entry const& entry);

// Deletes the entry file, then the stored copy and derived folder of its digest when no other entry in the
// store has that digest. storage "The attachment could not be removed." when the entry file stays.
[[nodiscard]] Result<void> remove_attachment(std::filesystem::path const& root, Entry const& entry);

}
