#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/instance_wire.hpp"
#include "platform/unique_fd.hpp"

// The data folder's "instance-lock": an exclusive flock the primary holds for its whole life, so that no two
// instances ever run on one data folder, whatever became of the token file beside it. A damaged lock file (a link, a
// FIFO, a folder, another user's file) is made anew.

namespace quorvel::platform::instance {

inline constexpr char const* DATA_LOCK_NAME = "instance-lock";

// The data folder and its "instance-lock". Every start makes or mends the lock file only while it holds a lock on
// the folder itself, so two starts never remove each other's file.
struct DataLock {
    std::filesystem::path folder_path;
    // None without a data folder.
    UniqueFd folder;
    UniqueFd file;

    explicit operator bool() const { return static_cast<bool>(folder); }
    std::filesystem::path file_path() const { return folder_path / DATA_LOCK_NAME; }
};

// Why the data folder's lock could not be taken.
struct DataLockFailure {
    std::string message;
    // The file system refuses locks (ENOLCK), as a network home does while its lock service is down.
    bool locks_refused { false };
};

// None when the data folder cannot be made: then nothing can be written there either, so two starts cannot race on
// it.
std::expected<DataLock, std::string> open_data_folder(std::filesystem::path const& data_folder);

// Whether the lock file's name still leads to `fd`: a lock on a file that was replaced keeps nobody out.
bool names_file(DataLock const& lock, int fd);

// Opens the lock file (not locked): a regular file of ours, made when missing, and made anew in place of anything
// else found there (a link, a FIFO, a folder, another user's file). Waits for another start's mending until
// `deadline`; a full or read-only data folder is said as such.
std::expected<UniqueFd, DataLockFailure> open_lock_file(DataLock const& lock, Clock::time_point deadline);

// Takes the data folder's lock: true when it is ours, false when another process holds it.
std::expected<bool, DataLockFailure> take_data_lock(DataLock& lock, Clock::time_point deadline);

}
