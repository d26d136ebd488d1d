#include "quorvel/large_buffer.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace quorvel {

namespace {

    // Below this a buffer has few pages and may share the heap with everything else.
    constexpr std::size_t LARGE_BYTES = std::size_t { 4 } << 20;

}

void reserve_large(std::string& buffer, std::size_t size)
{
    buffer.reserve(size);
    if (buffer.capacity() < LARGE_BYTES)
        return;
    auto const page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto const start = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto const first = (start + page - 1) / page * page;
    auto const end = (start + buffer.capacity()) / page * page;
    if (end > first)
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}
