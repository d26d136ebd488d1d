#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Child processes of the helper: always an argument vector (never a shell), in a process group of their own so
// that a time limit or a stop ends everything the application started, and never outliving the helper.

namespace quorvel::helper {

struct ProcessSpec {
    std::vector<std::string> argv; // argv[0] is the program path
    std::filesystem::path working_folder;
    // Extra variables on top of the helper's own environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

struct ProcessLimits {
    std::chrono::milliseconds timeout { 60'000 };
    // Bytes kept of each stream; the rest is read and dropped so the child never blocks on a full pipe.
    std::size_t stdout_cap { 4 * 1024 * 1024 };
    std::size_t stderr_cap { 64 * 1024 };
    // Polled about every 100 ms; true stops the run.
    std::function<bool()> should_stop;
    // Each complete standard-output line as it arrives (for progress), before the cap applies.
    std::function<void(std::string const&)> on_line;
};

enum class ProcessEnd {
    Exited,
    Signalled,
    TimedOut,
    Stopped,
    NotStarted,
};

struct ProcessResult {
    ProcessEnd end { ProcessEnd::NotStarted };
    int exit_code { -1 };
    std::string out;
    std::string err;
    bool out_truncated { false };
};

// Runs to the end, the time limit or a stop; on the last two the whole process group is killed. The child dies with
// the calling thread, so call it only from the helper's main thread.
ProcessResult run_process(ProcessSpec const& spec, ProcessLimits const& limits);

// From now on SIGTERM ends every running child's process group before it ends the helper.
void end_children_on_termination();

// Whether `path` names a regular file this user may execute.
bool is_executable_file(std::filesystem::path const& path);

}
