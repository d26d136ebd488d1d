#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace quorvel::files {

// Errors are the system's texts ("No such file or directory"), for the caller's own sentence around them.

// The whole content of a regular file. Opened non-blocking, so a FIFO in the file's place cannot hang the
// caller; anything but a regular file (after links) is refused.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path);

// Creates or truncates `path`, writes all of `text` and syncs it to disk, so that a rename that follows
// can never expose a short file. `mode` applies when the file is created (the umask still applies).
[[nodiscard]] std::expected<void, std::string> write_synced(
    std::filesystem::path const& path, std::string_view text, mode_t mode = 0666);

// Renames `from` onto `to`, replacing it atomically, then syncs the folder so the rename survives a crash.
[[nodiscard]] std::expected<void, std::string> replace_file(
    std::filesystem::path const& from, std::filesystem::path const& to);

// Deletes a file (never a folder).
[[nodiscard]] std::expected<void, std::string> remove_file(std::filesystem::path const& path);

}
