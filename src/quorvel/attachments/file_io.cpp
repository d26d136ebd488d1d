#include "quorvel/attachments/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "quorvel/c_ptr.hpp"

namespace quorvel::attachments {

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

// A new file that is certainly ours: whatever had the name (a stale temporary, a planted link) goes first,
// and O_EXCL with O_NOFOLLOW never writes through a link.
std::optional<UniqueFd> create_fresh(std::filesystem::path const& path)
{
    ::unlink(path.c_str());
    UniqueFd fd { ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666) };
    if (!fd.is_open())
        return std::nullopt;
    return fd;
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

bool write_file_whole(std::filesystem::path const& temporary, std::filesystem::path const& target, std::string_view text)
{
    auto fd = create_fresh(temporary);
    if (!fd)
        return false;
    if (!write_all(fd->get(), text.data(), text.size()) || ::fsync(fd->get()) != 0 || !fd->close())
        return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return false;
    sync_folder(target.parent_path());
    return true;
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
