#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

// A child program with piped standard streams in a process group of its own, started without a shell (fork and
// execve: the child sets itself up with system calls only before it runs the program). It holds its three standard
// streams and no other descriptor of ours.

namespace quorvel::platform {

struct SpawnRequest {
    std::filesystem::path program;
    // Arguments after the program name; each element is one argument.
    std::vector<std::string> arguments;
    // The child's whole environment; nothing of ours is passed on besides it.
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path working_dir;
    // Standard input and error from and to the null device instead of pipes (their pipe accessors stay empty).
    bool null_stdin { false };
    bool null_stderr { false };
    // When set, standard input is read from this descriptor, from its current offset (the child gets its own copy;
    // ours stays open and is not closed here).
    int stdin_fd { -1 };
    // The kernel kills the child (SIGKILL) when the thread that started it ends, and so when this process ends in
    // any way, `kill -9` included. Start such a child only from a thread that lives as long as the child should.
    bool end_with_parent { false };
};

struct ExitStatus {
    // The exit code of a normal exit.
    std::optional<int> code;
    // The signal that ended it.
    std::optional<int> signal;
};

// The running child. Its standard input is non-blocking for writing, its standard output and error non-blocking for
// reading, all close-on-exec on our side. Destroying it while the child runs kills its process group and reaps it.
// Used from one thread at a time.
class ChildProcess {
public:
    // The error text is the system's reason.
    [[nodiscard]] static std::expected<ChildProcess, std::string> spawn(SpawnRequest const& request);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    UniqueFd& stdin_pipe() { return m_stdin; }
    UniqueFd& stdout_pipe() { return m_stdout; }
    UniqueFd& stderr_pipe() { return m_stderr; }
    // Becomes readable when the child ends; -1 when the kernel offers no process descriptor.
    int exit_fd() const { return m_exit.get(); }

    // Reaps the child if it has ended. Answers its status once; afterwards (or when the wait itself fails)
    // `waited()` is true. A failed wait answers an empty status.
    std::optional<ExitStatus> try_wait();
    // Waits at most `limit` for the end.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
    bool waited() const { return m_waited; }

    // Sends a signal to the child's whole process group while it has not been reaped.
    void signal_group(int signal);
    // SIGKILL to the group, then reaps.
    ExitStatus kill_and_wait();

private:
    ChildProcess() = default;

    pid_t m_pid { -1 };
    bool m_waited { false };
    UniqueFd m_exit;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

}
