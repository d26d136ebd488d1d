#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvel::platform {

namespace {

std::string system_reason(int error)
{
    return std::strerror(error);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, int> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(errno);
    return Pipe { UniqueFd { fds[0] }, UniqueFd { fds[1] } };
}

void set_non_blocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ExitStatus decode_status(int status)
{
    if (WIFEXITED(status))
        return { WEXITSTATUS(status), std::nullopt };
    if (WIFSIGNALED(status))
        return { std::nullopt, WTERMSIG(status) };
    return {};
}

// Frees what posix_spawn's attribute objects hold, whatever path leaves the function.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(SpawnRequest const& request)
{
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err)
        return std::unexpected(system_reason(!in ? in.error() : !out ? out.error() : err.error()));

    SpawnSetup setup;
    bool const piped_stdin = !request.null_stdin && request.stdin_fd < 0;
    if (request.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, request.stdin_fd, STDIN_FILENO);
    else if (request.null_stdin)
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
    if (request.null_stderr)
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());

    // Its own process group, so a stop reaches everything it started; default signal handling and an empty mask,
    // whatever this process (or the calling thread, which blocks SIGPIPE) uses.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);

    std::vector<std::string> texts;
    texts.push_back(request.program.string());
    texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (auto const& [name, value] : request.environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int result = ::posix_spawn(&pid, texts.front().c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (result != 0)
        return std::unexpected(system_reason(result));

    ChildProcess child;
    child.m_pid = pid;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        child.m_exit.reset(pidfd);
    }
    if (piped_stdin)
        child.m_stdin = std::move(in->write);
    child.m_stdout = std::move(out->read);
    if (!request.null_stderr)
        child.m_stderr = std::move(err->read);
    set_non_blocking(child.m_stdin.get());
    set_non_blocking(child.m_stdout.get());
    set_non_blocking(child.m_stderr.get());
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_waited(std::exchange(other.m_waited, true))
    , m_exit(std::move(other.m_exit))
    , m_stdin(std::move(other.m_stdin))
    , m_stdout(std::move(other.m_stdout))
    , m_stderr(std::move(other.m_stderr))
{
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_waited)
        kill_and_wait();
}

std::optional<ExitStatus> ChildProcess::try_wait()
{
    if (m_waited)
        return std::nullopt;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return std::nullopt;
    m_waited = true;
    if (result < 0)
        return ExitStatus {};
    return decode_status(status);
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto status = try_wait())
            return status;
        if (m_waited)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (m_exit) {
            pollfd fd { m_exit.get(), POLLIN, 0 };
            ::poll(&fd, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::signal_group(int signal)
{
    // A reaped child's group id may belong to someone else by now.
    if (m_pid > 0 && !m_waited)
        ::killpg(m_pid, signal);
}

ExitStatus ChildProcess::kill_and_wait()
{
    signal_group(SIGKILL);
    if (m_waited || m_pid <= 0)
        return {};
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    m_waited = true;
    return result == m_pid ? decode_status(status) : ExitStatus {};
}

}
