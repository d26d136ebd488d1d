#pragma once

#include <chrono>
#include <functional>

namespace quorvel {

// From the end of the exit clean-up on, the process ends within `limit` whatever is still running: background
// transfers, streams and downloads on the runtimes' threads are not waited for past it. When the limit passes,
// `last_step` runs first (a pending relaunch after an update), then standard output and error are flushed and the
// process ends at once with `code`. Call once, after the event loop.
void end_process_within(std::chrono::milliseconds limit, int code, std::function<void()> last_step = {});

}
