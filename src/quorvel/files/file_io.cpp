#include "quorvel/files/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "quorvel/c_ptr.hpp"

namespace quorvel::files {

namespace {

using DigestContext = CPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

std::string to_hex(unsigned char const* bytes, std::size_t size)
{
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0F]);
    }
    return out;
}

class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new())
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }
    void update(void const* data, std::size_t size)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, size) == 1;
    }
    std::optional<std::string> finish()
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
        unsigned int size = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest.data(), &size) != 1)
            return std::nullopt;
        return to_hex(digest.data(), size);
    }

private:
    DigestContext m_context;
    bool m_ok { false };
};

// One read, retried on EINTR; -1 on failure.
ssize_t read_some(int fd, char* buffer, std::size_t size)
{
    while (true) {
        auto count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        return count;
    }
}

bool write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        auto count = ::write(fd, data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

std::string os_reason(int error)
{
    return std::generic_category().message(error);
}

// A new file that is certainly ours: whatever had the name (a stale temporary, a planted link) goes first,
// and O_EXCL with O_NOFOLLOW never writes through a link. Leaves errno set on failure.
std::optional<UniqueFd> create_fresh(std::filesystem::path const& path, mode_t mode = 0666)
{
    ::unlink(path.c_str());
    UniqueFd fd { ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode) };
    if (!fd.is_open())
        return std::nullopt;
    return fd;
}

struct FreshFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// `create_fresh` at `path`, or, when something that cannot be removed holds that name (a folder planted
// there), at "<path>.<random>" beside it, so the write still goes ahead. Leaves errno set on failure.
std::optional<FreshFile> create_fresh_beside(std::filesystem::path const& path, mode_t mode)
{
    if (auto fd = create_fresh(path, mode))
        return FreshFile { std::move(*fd), path };
    if (errno != EEXIST)
        return std::nullopt;
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto other = path;
        other += fmt::format(".{:08x}", random());
        UniqueFd fd { ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode) };
        if (fd.is_open())
            return FreshFile { std::move(fd), other };
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

bool rename_without_replacing(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // Some file systems (NFS) lack RENAME_NOREPLACE; checking first leaves only a harmless race.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    close();
}

bool UniqueFd::close()
{
    if (m_fd < 0)
        return true;
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

std::optional<UniqueFd> open_regular_for_reading(std::filesystem::path const& path, FollowLinks follow)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (follow == FollowLinks::No)
        flags |= O_NOFOLLOW;
    UniqueFd fd { ::open(path.c_str(), flags) };
    if (!fd.is_open())
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Regular files ignore O_NONBLOCK, but clear it so reads behave plainly everywhere.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> read_all(UniqueFd const& fd, std::size_t limit)
{
    std::string text;
    std::array<char, 64 * 1024> buffer {};
    while (true) {
        auto count = read_some(fd.get(), buffer.data(), buffer.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return text;
        if (text.size() + static_cast<std::size_t>(count) > limit)
            return std::nullopt;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

std::optional<std::string> sha256_of(UniqueFd const& fd)
{
    Sha256 hash;
    std::vector<char> buffer(READ_CHUNK);
    while (true) {
        auto count = read_some(fd.get(), buffer.data(), buffer.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return hash.finish();
        hash.update(buffer.data(), static_cast<std::size_t>(count));
    }
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish().value_or(std::string {});
}

std::expected<std::string, ReadFailure> read_whole_file(std::filesystem::path const& path, std::size_t limit)
{
    UniqueFd fd { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK) };
    if (!fd.is_open())
        return std::unexpected(ReadFailure { os_reason(errno) });
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(ReadFailure { os_reason(errno) });
    if (S_ISDIR(status.st_mode))
        return std::unexpected(ReadFailure { os_reason(EISDIR) });
    if (!S_ISREG(status.st_mode))
        return std::unexpected(ReadFailure { "Not a regular file" });
    // Refused before reading: an oversized file must cost neither the time nor the memory to read it.
    if (static_cast<std::uintmax_t>(status.st_size) > limit)
        return std::unexpected(ReadFailure { os_reason(EFBIG), true });

    std::string text;
    std::array<char, 65536> buffer {};
    while (true) {
        auto const count = read_some(fd.get(), buffer.data(), buffer.size());
        if (count < 0)
            return std::unexpected(ReadFailure { os_reason(errno) });
        if (count == 0)
            return text;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(count) > limit)
            return std::unexpected(ReadFailure { os_reason(EFBIG), true });
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

std::expected<void, WriteFailure> write_file_whole(
    std::filesystem::path const& temporary, std::filesystem::path const& target, std::string_view text, mode_t mode)
{
    auto fresh = create_fresh_beside(temporary, mode);
    if (!fresh)
        return std::unexpected(WriteFailure { WriteFailure::Step::Write, os_reason(errno) });
    auto fail = [&](WriteFailure::Step step) {
        WriteFailure failure { step, os_reason(errno) };
        if (::unlink(fresh->path.c_str()) != 0 && errno != ENOENT)
            failure.cleanup_failure = os_reason(errno);
        return std::unexpected(std::move(failure));
    };
    if (!write_all(fresh->fd.get(), text.data(), text.size()) || ::fsync(fresh->fd.get()) != 0 || !fresh->fd.close())
        return fail(WriteFailure::Step::Write);
    if (::rename(fresh->path.c_str(), target.c_str()) != 0)
        return fail(WriteFailure::Step::Replace);
    sync_folder(target.parent_path());
    return {};
}

std::expected<std::filesystem::path, std::string> set_aside_unreadable(std::filesystem::path const& path, std::int64_t now)
{
    constexpr int ATTEMPTS = 100;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::filesystem::path aside = path;
        aside += attempt == 0 ? fmt::format(".unreadable-{}", now) : fmt::format(".unreadable-{}-{}", now, attempt);
        if (rename_without_replacing(path, aside))
            return aside;
        if (errno != EEXIST)
            return std::unexpected(os_reason(errno));
    }
    return std::unexpected("every name for it is taken");
}

std::expected<void, std::string> remove_file(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(os_reason(errno));
    return {};
}

std::expected<HashedCopy, CopyFailure> copy_hashing(UniqueFd const& source, std::filesystem::path const& temporary)
{
    auto out = create_fresh(temporary);
    if (!out)
        return std::unexpected(CopyFailure::Write);
    auto failed = [&](CopyFailure failure) {
        out->close();
        ::unlink(temporary.c_str());
        return std::unexpected(failure);
    };
    Sha256 hash;
    std::uint64_t total = 0;
    std::vector<char> buffer(READ_CHUNK);
    while (true) {
        auto count = read_some(source.get(), buffer.data(), buffer.size());
        if (count < 0)
            return failed(CopyFailure::Read);
        if (count == 0)
            break;
        hash.update(buffer.data(), static_cast<std::size_t>(count));
        if (!write_all(out->get(), buffer.data(), static_cast<std::size_t>(count)))
            return failed(CopyFailure::Write);
        total += static_cast<std::uint64_t>(count);
    }
    auto digest = hash.finish();
    if (!digest)
        return failed(CopyFailure::Read);
    if (::fsync(out->get()) != 0 || !out->close())
        return failed(CopyFailure::Write);
    return HashedCopy { std::move(*digest), total };
}

void sync_folder(std::filesystem::path const& folder)
{
    UniqueFd fd { ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (fd.is_open())
        ::fsync(fd.get());
}

bool is_plain_regular_file(std::filesystem::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}
