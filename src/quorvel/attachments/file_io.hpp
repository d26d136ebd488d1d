#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Small POSIX file helpers of the attachment store. None throws; failures are plain values, and callers
// choose the artist's message.

namespace quorvel::attachments {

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

// Writes `text` to `temporary` (a new file: an existing one of that name, link or not, is removed first),
// syncs it and renames it onto `target`. The temporary file is left behind when the rename fails.
[[nodiscard]] bool write_file_whole(std::filesystem::path const& temporary, std::filesystem::path const& target,
    std::string_view text);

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
