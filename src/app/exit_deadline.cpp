#include "app/exit_deadline.hpp"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "log/logging.hpp"

namespace quorvel {

void end_process_within(std::chrono::milliseconds limit, int code, std::function<void()> last_step)
{
    // Detached: a process that finishes its own shutdown in time ends with the thread still asleep.
    std::thread([limit, code, last_step = std::move(last_step)] {
        std::this_thread::sleep_for(limit);
        log::warn(log::CORE, "Background work still running {} ms after clean-up: ending the process", limit.count());
        if (last_step)
            last_step();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }).detach();
}

}
