#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "quorvel/files/file_io.hpp"

namespace quorvel::platform::instance {

namespace {

// Clears the lock file's name of whatever is not a lock file of ours. A link, a FIFO or a socket holds nothing and is
// removed (the link itself, never what it points to); an empty folder too; anything else is set aside.
std::expected<void, std::string> clear_lock_name(DataLock const& lock)
{
    struct stat info { };
    if (::fstatat(lock.folder.get(), DATA_LOCK_NAME, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT
            ? std::expected<void, std::string> {}
            : std::unexpected(fmt::format("cannot inspect {}: {}", lock.file_path().string(), errno_text()));
    if (S_ISLNK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        if (::unlinkat(lock.folder.get(), DATA_LOCK_NAME, 0) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("cannot remove {}: {}", lock.file_path().string(), errno_text()));
        return {};
    }
    if (S_ISDIR(info.st_mode) && ::unlinkat(lock.folder.get(), DATA_LOCK_NAME, AT_REMOVEDIR) == 0)
        return {};
    auto now
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    if (auto aside = files::set_aside_unreadable(lock.file_path(), now.count()); !aside)
        return std::unexpected(fmt::format("cannot move {} aside: {}", lock.file_path().string(), aside.error()));
    return {};
}

}

std::expected<DataLock, std::string> open_data_folder(std::filesystem::path const& data_folder)
{
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    if (error)
        return DataLock {};
    DataLock lock { data_folder, UniqueFd { ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) }, {} };
    if (!lock.folder)
        return std::unexpected(fmt::format("cannot open the data folder {}: {}", data_folder.string(), errno_text()));
    return lock;
}

bool names_file(DataLock const& lock, int fd)
{
    struct stat held { };
    struct stat named { };
    return ::fstat(fd, &held) == 0 && ::fstatat(lock.folder.get(), DATA_LOCK_NAME, &named, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::expected<UniqueFd, DataLockFailure> open_lock_file(DataLock const& lock, Clock::time_point deadline)
{
    while (::flock(lock.folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            bool const refused = errno == ENOLCK;
            return std::unexpected(DataLockFailure {
                fmt::format("cannot lock the data folder {}: {}", lock.folder_path.string(), errno_text()), refused });
        }
        if (Clock::now() >= deadline)
            return std::unexpected(DataLockFailure {
                fmt::format("another process keeps the data folder {} locked", lock.folder_path.string()) });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock { lock.folder.get() };
    auto const path = lock.file_path();
    for (int attempt = 0; attempt < 4; ++attempt) {
        // For writing: on NFS the kernel emulates flock with byte-range locks, which an exclusive lock may take only
        // on a file open for writing (flock(2)). O_NONBLOCK: opening a FIFO must not wait for a reader.
        UniqueFd file { ::openat(
            lock.folder.get(), DATA_LOCK_NAME, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY) };
        struct stat info { };
        if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            return file;
        if (!file && errno == ENOENT) {
            UniqueFd made { ::openat(
                lock.folder.get(), DATA_LOCK_NAME, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600) };
            if (made)
                return made;
            if (errno == EEXIST)
                continue;
            return std::unexpected(DataLockFailure { fmt::format("cannot create {}: {}", path.string(), errno_text()) });
        }
        // ELOOP: a link; ENXIO: a socket; EISDIR: a folder; EACCES: a file closed to us. Other failures (a
        // read-only file system) are not the entry's fault.
        if (!file && errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EACCES && errno != EPERM)
            return std::unexpected(DataLockFailure { fmt::format("cannot open {}: {}", path.string(), errno_text()) });
        file.reset();
        if (auto cleared = clear_lock_name(lock); !cleared)
            return std::unexpected(DataLockFailure { cleared.error() });
    }
    return std::unexpected(DataLockFailure { fmt::format("{} keeps being replaced", path.string()) });
}

std::expected<bool, DataLockFailure> take_data_lock(DataLock& lock, Clock::time_point deadline)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!lock.file) {
            auto opened = open_lock_file(lock, deadline);
            if (!opened)
                return std::unexpected(std::move(opened.error()));
            lock.file = std::move(*opened);
        }
        bool ours = ::flock(lock.file.get(), LOCK_EX | LOCK_NB) == 0;
        if (!ours && errno != EWOULDBLOCK && errno != EINTR) {
            bool const refused = errno == ENOLCK;
            return std::unexpected(
                DataLockFailure { fmt::format("cannot lock {}: {}", lock.file_path().string(), errno_text()), refused });
        }
        if (names_file(lock, lock.file.get()))
            return ours;
        // Replaced since it was opened: whoever holds the old file no longer keeps anyone out by it.
        lock.file.reset();
    }
    return std::unexpected(DataLockFailure { fmt::format("{} keeps being replaced", lock.file_path().string()) });
}

}
