#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "quorvel/files/inherited_descriptors.hpp"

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

// Everything the child needs, prepared before the fork: between fork and execve the child of a threaded process
// may only make system calls (no allocation, no locks).
struct ChildSetup {
    char const* program;
    char* const* argv;
    char* const* envp;
    char const* working_dir;
    // Standard input: a descriptor to copy, or the null device when -1.
    int stdin_fd;
    int stdout_fd;
    // Standard error: a descriptor to copy, or the null device when -1.
    int stderr_fd;
    bool end_with_parent;
    pid_t parent;
    // Written with errno when the child fails before its program runs; closed by execve otherwise.
    int error_fd;
};

bool put_on(int fd, int target)
{
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

bool put_null_on(int target, int flags)
{
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const put = ::dup2(fd, target) == target;
    ::close(fd);
    return put;
}

// The descriptor that carries a start failure back, once standard input, output and error are in place.
constexpr int ERROR_FD = 3;

[[noreturn]] void run_in_child(ChildSetup const& setup) noexcept
{
    // Its own process group, so a stop reaches everything it started.
    bool ready = ::setpgid(0, 0) == 0;
    // Default signal handling and an empty mask, whatever this process (or the calling thread, which blocks
    // SIGPIPE) uses.
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &default_action, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (ready && setup.end_with_parent) {
        // The parent may have ended before the signal was asked for; then it never comes.
        ready = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == setup.parent;
    }
    ready = ready && (setup.stdin_fd >= 0 ? put_on(setup.stdin_fd, STDIN_FILENO) : put_null_on(STDIN_FILENO, O_RDONLY));
    ready = ready && put_on(setup.stdout_fd, STDOUT_FILENO);
    ready = ready && (setup.stderr_fd >= 0 ? put_on(setup.stderr_fd, STDERR_FILENO) : put_null_on(STDERR_FILENO, O_WRONLY));
    // The program gets its three streams and nothing else of ours: no log file, socket or pipe of the app (a
    // descriptor opened without close-on-exec, by us or a library, would otherwise stay open in it).
    int error_fd = setup.error_fd;
    if (ready && error_fd != ERROR_FD) {
        ready = ::dup3(error_fd, ERROR_FD, O_CLOEXEC) == ERROR_FD;
        error_fd = ready ? ERROR_FD : error_fd;
    }
    if (ready)
        files::close_descriptors_from(ERROR_FD + 1);
    ready = ready && ::chdir(setup.working_dir) == 0;
    if (ready)
        ::execve(setup.program, setup.argv, setup.envp);
    int const error = errno != 0 ? errno : ECHILD;
    [[maybe_unused]] auto written = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// The errno the child sent before it could run its program; none once its program runs.
std::optional<int> start_error(int fd)
{
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        auto count = ::read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    if (got == 0)
        return std::nullopt;
    return error;
}

}

std::expected<ChildProcess, std::string> ChildProcess::spawn(SpawnRequest const& request)
{
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err)
        return std::unexpected(system_reason(!in ? in.error() : !out ? out.error() : err.error()));

    auto started = make_pipe();
    if (!started)
        return std::unexpected(system_reason(started.error()));
    bool const piped_stdin = !request.null_stdin && request.stdin_fd < 0;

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
    std::string const working_dir = request.working_dir.string();

    ChildSetup const setup {
        .program = texts.front().c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .working_dir = working_dir.c_str(),
        .stdin_fd = request.stdin_fd >= 0 ? request.stdin_fd : request.null_stdin ? -1 : in->read.get(),
        .stdout_fd = out->write.get(),
        .stderr_fd = request.null_stderr ? -1 : err->write.get(),
        .end_with_parent = request.end_with_parent,
        .parent = ::getpid(),
        .error_fd = started->write.get(),
    };
    pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected(system_reason(errno));
    if (pid == 0)
        run_in_child(setup);
    started->write.reset();
    if (auto error = start_error(started->read.get())) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return std::unexpected(system_reason(*error));
    }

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
