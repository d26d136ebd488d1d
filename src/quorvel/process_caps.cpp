#include "quorvel/process_caps.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace quorvel {

namespace {

// The address space mapped now: the first field of /proc/self/statm, in pages.
std::optional<std::uint64_t> mapped_bytes()
{
    std::ifstream statm { "/proc/self/statm" };
    std::uint64_t pages = 0;
    if (!(statm >> pages))
        return std::nullopt;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool lower_limit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit current {};
    if (::getrlimit(resource, &current) != 0)
        return false;
    rlimit capped { std::min(soft, current.rlim_max), std::min(hard, current.rlim_max) };
    capped.rlim_cur = std::min(capped.rlim_cur, capped.rlim_max);
    return ::setrlimit(resource, &capped) == 0;
}

}

bool cap_own_resources(ProcessCaps const& caps)
{
    auto const mapped = mapped_bytes();
    if (!mapped)
        return false;
    auto const address_space = static_cast<rlim_t>(*mapped + caps.address_space_allowance);
    auto const cpu = static_cast<rlim_t>(caps.cpu.count());
    bool const memory_capped = lower_limit(RLIMIT_AS, address_space, address_space);
    bool const cpu_capped = lower_limit(RLIMIT_CPU, cpu, cpu + 1);
    // A process ended by its caps leaves no core file of the gigabytes it was refused.
    bool const no_core = lower_limit(RLIMIT_CORE, 0, 0);
    return memory_capped && cpu_capped && no_core;
}

}
