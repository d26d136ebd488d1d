#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generated/types.hpp"
#include "quorvel/error.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/workspaces/slug.hpp"

// The gate between a chat link's text and the artist's files: a link passes only when it names a regular file
// that, with every link and ".." resolved, lies inside one of the signed-in account's project folders and has a
// known extension. Every call checks again; nothing is cached. Blocking file-system calls, safe from any thread.

namespace quorvel::artifacts {

inline constexpr char const* FILE_GONE = "This file no longer exists. It may have been moved or deleted.";
inline constexpr char const* OUTSIDE_PROJECT_FOLDERS = "Only files in your project folders can be opened from chat.";
inline constexpr char const* TYPE_NOT_ALLOWED = "This type of file can't be opened from chat.";
inline constexpr char const* NOT_PREVIEWABLE = "This file can't be previewed.";
inline constexpr char const* TOO_LARGE_TO_PREVIEW = "This file is too large to preview.";
inline constexpr char const* READ_FAILED = "The file could not be read.";

// The real path of an existing path (links, "." and ".." resolved), or none.
std::optional<std::filesystem::path> canonicalize_path(std::filesystem::path const& path);

// The real path of `path` when it is a regular file (links followed) inside one of `roots`, compared whole
// component by component after each root is resolved too. Roots that are missing, no folder, not absolute or
// "/" itself contain nothing.
std::optional<std::filesystem::path> find_in_project_folders(
    std::filesystem::path const& path, std::vector<std::string> const& roots);

// The real path of the file the link names when it passes the gate.
[[nodiscard]] Result<std::filesystem::path> resolve_artifact_target(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters);

// What the link points at. Only the link's own text can fail; the rest is reported in the answer. Size and
// time are given only for files inside the project folders.
[[nodiscard]] Result<ArtifactInfo> describe_artifact(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters);

// A preview file (GLB, PNG, JPEG or WebP) that passes the gate, open for reading, with its size when checked (at
// most MAX_PREVIEW_BYTES). The file opened is the one that was checked: it is opened without following a last
// link, and the open file's own path must still be the checked one.
struct PreviewFile {
    files::UniqueFd fd;
    std::uint64_t size = 0;
};
[[nodiscard]] Result<PreviewFile> open_preview_blocking(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters);

// The whole of an opened preview file, still bounded by MAX_PREVIEW_BYTES if it grew since.
[[nodiscard]] Result<std::string> read_preview_file(PreviewFile const& file);

// The bytes of a preview file that passes the gate: `open_preview_blocking`, then `read_preview_file`.
[[nodiscard]] Result<std::string> read_artifact_blocking(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters);

}
