#include "quorvel/files/inherited_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace quorvel::files {

namespace {

// Linux 5.11 and later; older kernels answer EINVAL and the listing below does the work.
constexpr unsigned CLOSE_RANGE_CLOEXEC_FLAG = 1U << 2;

// Calls `act` on every descriptor from `first` on that /proc lists; false without /proc. Acting while listing may
// skip entries, so the listing starts over until a pass finds nothing left to act on.
template<typename Act>
bool for_each_listed(int first, Act act) noexcept
{
    int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    bool acted = true;
    while (acted) {
        acted = false;
        ::lseek(listing, 0, SEEK_SET);
        alignas(dirent64) char buffer[4096];
        long got = 0;
        while ((got = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer)) > 0) {
            for (long offset = 0; offset < got;) {
                auto const* entry = reinterpret_cast<dirent64 const*>(buffer + offset);
                offset += entry->d_reclen;
                int fd = 0;
                bool number = entry->d_name[0] != '\0';
                for (char const* c = entry->d_name; *c != '\0' && number; ++c) {
                    number = *c >= '0' && *c <= '9';
                    fd = fd * 10 + (*c - '0');
                }
                if (number && fd >= first && fd != listing && act(fd))
                    acted = true;
            }
        }
        if (got < 0)
            break;
    }
    ::close(listing);
    return true;
}

// Every number below the descriptor limit: for a system without /proc.
template<typename Act>
void for_each_number(int first, Act act) noexcept
{
    rlimit limit { };
    int const end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
        : 1 << 16;
    for (int fd = first; fd < end; ++fd)
        act(fd);
}

}

void close_descriptors_from(int first) noexcept
{
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0)
        return;
    auto close = [](int fd) noexcept { return ::close(fd) == 0; };
    if (!for_each_listed(first, close))
        for_each_number(first, close);
}

void close_on_exec_from(int first) noexcept
{
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC_FLAG) == 0)
        return;
    // Acted on only while not yet marked, so the listing ends once every descriptor is.
    auto mark = [](int fd) noexcept {
        int const flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
    };
    if (!for_each_listed(first, mark))
        for_each_number(first, mark);
}

}
