#pragma once

// Runs work in a child process and reports how it ended and its peak resident memory, for tests that bound what a
// hostile file may cost. The peak includes what the child shared with this process when it was forked.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct ChildOutcome {
    bool exited { false };
    int exit_code { -1 };
    int signal { 0 };
    std::uint64_t peak_rss_bytes { 0 };
    // User and system CPU time it took, its own (unlike the peak, nothing of this process's).
    double cpu_seconds { 0 };
    std::string output;
};

// This process's own peak resident memory so far.
inline std::uint64_t own_peak_rss_bytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in bytes; 0 when it cannot be read.
inline std::uint64_t own_status_bytes(std::string const& field)
{
    std::ifstream status { "/proc/self/status" };
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Sets this process's peak resident memory (VmHWM) back to what it holds now, so a later reading is the peak of
// what ran in between. Memory a child process takes is not in it.
inline bool reset_own_peak_rss()
{
    std::ofstream clear { "/proc/self/clear_refs" };
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The ending and peak memory of child `pid`, once it has ended; its standard output read from `output_fd` first.
inline ChildOutcome wait_for_child(pid_t pid, int output_fd)
{
    ChildOutcome outcome;
    char buffer[4096];
    for (ssize_t count; (count = ::read(output_fd, buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, static_cast<std::size_t>(count));
    ::close(output_fd);
    int status = 0;
    rusage usage {};
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return outcome;
    outcome.exited = WIFEXITED(status);
    outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    auto seconds = [](timeval const& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    outcome.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return outcome;
}

// Forks; the child runs `work` and exits with its answer. Its peak includes this process's memory at the fork.
inline ChildOutcome run_in_child(std::function<int()> const& work)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::_exit(work());
    }
    ::close(pipe_ends[1]);
    return wait_for_child(pid, pipe_ends[0]);
}

// Runs a program with exactly `environment`, standard error discarded. Spawned without copying this process, so
// the peak is the program's own.
inline ChildOutcome run_program(std::vector<std::string> const& arguments, std::vector<std::string> const& environment)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    return wait_for_child(pid, pipe_ends[0]);
}

}
