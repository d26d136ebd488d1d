#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

namespace quorvel::testing {

// Plants a FIFO at `path` and calls `read` beside it. A reader that blocks on the FIFO is released (a writer opens
// and closes it) so the test ends, and the answer is then empty: a read that does not stall answers its value.
template<typename Read>
auto read_beside_planted_fifo(std::filesystem::path const& path, Read read) -> std::optional<decltype(read())>
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        return std::nullopt;
    auto reading = std::async(std::launch::async, read);
    if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return reading.get();
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        ::close(writer);
    reading.wait();
    return std::nullopt;
}

}
