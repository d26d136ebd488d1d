#include "quorvel/files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvel::files {

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool is_open() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // For writers: close() is where some file systems report a failed write.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

std::string os_reason(int error)
{
    return std::generic_category().message(error);
}

void sync_folder(std::filesystem::path const& folder)
{
    UniqueFd fd { ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (fd.is_open())
        ::fsync(fd.get()); // Best effort: the new content is already complete on disk.
}

}

std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path)
{
    UniqueFd fd { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) };
    if (!fd.is_open())
        return std::unexpected(os_reason(errno));
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(os_reason(errno));
    if (S_ISDIR(status.st_mode))
        return std::unexpected(os_reason(EISDIR));
    if (!S_ISREG(status.st_mode))
        return std::unexpected("Not a regular file");

    std::string text;
    std::array<char, 65536> buffer {};
    while (true) {
        auto const count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(os_reason(errno));
        }
        if (count == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return text;
}

std::expected<void, std::string> write_synced(std::filesystem::path const& path, std::string_view text, mode_t mode)
{
    UniqueFd fd { ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode) };
    if (!fd.is_open())
        return std::unexpected(os_reason(errno));
    while (!text.empty()) {
        auto const count = ::write(fd.get(), text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(os_reason(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    if (::fsync(fd.get()) != 0)
        return std::unexpected(os_reason(errno));
    if (fd.close() != 0)
        return std::unexpected(os_reason(errno));
    return {};
}

std::expected<void, std::string> replace_file(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(os_reason(errno));
    sync_folder(to.parent_path());
    return {};
}

std::expected<void, std::string> remove_file(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(os_reason(errno));
    return {};
}

}
