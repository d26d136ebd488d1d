#pragma once

#include <chrono>

namespace quorvel {

struct ExecutorManager;

inline constexpr std::chrono::seconds SUPERVISOR_STOP_LIMIT { 7 };

// Stops the helper supervisor at exit and waits for it, at most `limit`; returns at once when no helper runs.
// Blocks the calling thread.
void stop_supervisor(ExecutorManager& executor, std::chrono::milliseconds limit = SUPERVISOR_STOP_LIMIT);

}
