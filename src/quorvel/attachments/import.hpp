#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "generated/types.hpp"

namespace quorvel {

inline constexpr std::size_t MAX_IMPORT_PATHS = 20;
// Larger files are referenced where they lie instead of copied into the project folder.
inline constexpr std::uint64_t MAX_COPIED_BYTES = 512ull * 1024 * 1024;

struct ImportLimits {
    std::uint64_t max_copied_bytes { MAX_COPIED_BYTES };
};

// Attaches each of the first 20 paths to the session, in order: one view per attached file, one failure line
// ("<name>: <message>") per refused one, and a last line when more than 20 were given. Never fails as a whole.
// Blocking file work: run it on the blocking pool only.
AttachmentImport import_attachment_files(
    std::filesystem::path const& root, std::string const& session_id, std::vector<std::filesystem::path> const& paths,
    ImportLimits limits = {});

// Removes the partial copies ("<sha256>.<extension>.<8 hex>.part" in the store folder) that an import cut short
// by a crash left behind, except those an import of this process is writing now. Only the first call for a
// store in a process looks; later ones answer 0 at once. Answers how many were removed. Blocking file work.
std::size_t remove_stale_partial_copies(std::filesystem::path const& root);

}
