#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

// The one place files are read whole and written whole. None throws; failures are plain values (reasons are
// the system's texts, "No such file or directory"), and callers choose the artist's message.

namespace quorvel::files {

// Owns one descriptor, closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // Closes now and tells whether the kernel accepted the close.
    bool close();

private:
    int m_fd { -1 };
};

inline constexpr std::size_t READ_CHUNK = 1024 * 1024;

// Opens a file for reading without blocking on a FIFO or device; only regular files are kept open.
// `follow_links` off refuses a symbolic link as the last component.
enum class FollowLinks {
    Yes,
    No,
};
[[nodiscard]] std::optional<UniqueFd> open_regular_for_reading(std::filesystem::path const& path, FollowLinks follow);

// Reads the whole of an open file, refusing more than `limit` bytes.
[[nodiscard]] std::optional<std::string> read_all(UniqueFd const& fd, std::size_t limit);

// SHA-256 of everything left to read in `fd`, READ_CHUNK bytes at a time, as 64 lowercase hex digits.
[[nodiscard]] std::optional<std::string> sha256_of(UniqueFd const& fd);
std::string sha256_hex(std::string_view bytes);

// Why a whole file could not be read. `too_large` when it holds more than the caller's limit.
struct ReadFailure {
    std::string reason;
    bool too_large { false };
};

// The whole content of a regular file, at most `limit` bytes. Opened non-blocking, so a FIFO in the file's
// place cannot hang the caller; anything but a regular file (after links) is refused.
[[nodiscard]] std::expected<std::string, ReadFailure> read_whole_file(
    std::filesystem::path const& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Where a whole-file write stopped: writing the temporary file, or renaming it onto the target.
// `cleanup_failure` is set when the temporary file could not be removed afterwards.
struct WriteFailure {
    enum class Step {
        Write,
        Replace,
    };
    Step step;
    std::string reason;
    std::optional<std::string> cleanup_failure {};
};

// Writes `text` to `temporary`, syncs it, renames it onto `target` and syncs the folder, so a reader sees the
// old file or the new one, never a part. The temporary file is always a new one: whatever had its name (a
// stale temporary, a planted link) is removed first, and O_EXCL with O_NOFOLLOW never writes through a link;
// when the name cannot be freed (a folder holds it), a new name beside it ("<temporary>.<random>") is used.
// `mode` applies when the file is created (the umask still applies). On failure the temporary is removed.
[[nodiscard]] std::expected<void, WriteFailure> write_file_whole(std::filesystem::path const& temporary,
    std::filesystem::path const& target, std::string_view text, mode_t mode = 0666);

// Moves an unusable file to "<name>.unreadable-<now>" (or "-<now>-<n>" when taken), never replacing anything,
// so the next save cannot destroy the only copy. The reason when it could not be moved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> set_aside_unreadable(
    std::filesystem::path const& path, std::int64_t now);

// Deletes a file (never a folder).
[[nodiscard]] std::expected<void, std::string> remove_file(std::filesystem::path const& path);

// Copies the rest of `source` into a fresh `temporary` in one pass, hashing what it copies, and syncs it. The
// temporary file is removed on failure.
enum class CopyFailure {
    Read,
    Write,
};
struct HashedCopy {
    std::string sha256;
    std::uint64_t bytes {};
};
[[nodiscard]] std::expected<HashedCopy, CopyFailure> copy_hashing(UniqueFd const& source, std::filesystem::path const& temporary);

// Makes a rename inside `folder` survive a crash; best effort.
void sync_folder(std::filesystem::path const& folder);

// Whether the path is a regular file itself (a symbolic link is not, whatever it points to).
bool is_plain_regular_file(std::filesystem::path const& path);

}
