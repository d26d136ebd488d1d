#include "helper/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "quorvel/files/inherited_descriptors.hpp"

extern char** environ;

namespace quorvel::helper {

namespace {

struct Pipe {
    int read { -1 };
    int write { -1 };

    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }

    void close_all()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
        read = write = -1;
    }
};

std::vector<std::string> child_environment(std::vector<std::pair<std::string, std::string>> const& extra)
{
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry; ++entry) {
        std::string text { *entry };
        auto equals = text.find('=');
        if (equals != std::string::npos)
            vars[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto const& [name, value] : extra)
        vars[name] = value;
    std::vector<std::string> out;
    for (auto const& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

void kill_group(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// The children running now, by process id (0: a free slot), for the termination handler: plain atomics, as a
// signal handler may read nothing else.
std::array<std::atomic<pid_t>, 32> s_running {};

void track(pid_t pid)
{
    for (auto& slot : s_running) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid))
            return;
    }
}

void untrack(pid_t pid)
{
    for (auto& slot : s_running) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
}

void end_children_and_terminate(int number)
{
    for (auto& slot : s_running)
        if (pid_t pid = slot.load(); pid > 0)
            ::kill(-pid, SIGKILL);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

// The descriptor that carries a start failure back, once standard input, output and error are in place.
constexpr int EXEC_FAILED_FD = 3;

// Starts the child in a process group of its own, tied to the helper's life: the kernel kills it when the thread
// that started it ends, so a helper killed outright leaves no application running without a time limit. Every
// caller runs on the thread that lives as long as the helper. Answers the child, or -1 with errno set.
pid_t start_child(
    ProcessSpec const& spec, std::vector<char*> const& argv, std::vector<char*> const& envp, int out, int err)
{
    int exec_failed[2];
    if (::pipe2(exec_failed, O_CLOEXEC) != 0)
        return -1;
    pid_t parent = ::getpid();
    // Held off until the child has dropped the helper's SIGTERM handler, which is not the child's to run.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Between fork and exec only async-signal-safe calls: other threads of the helper may hold locks.
        ::signal(SIGTERM, SIG_DFL);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The helper died before the line above took effect: nobody would end this child.
        if (::getppid() != parent)
            ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        bool ready = null >= 0 && ::dup2(null, 0) == 0 && ::dup2(out, 1) == 1 && ::dup2(err, 2) == 2;
        // The application gets its three streams and nothing else of the helper's: not the helper's link to the
        // app or its connection to the service, which a script in it could otherwise read or write.
        int error_fd = exec_failed[1];
        if (ready && error_fd != EXEC_FAILED_FD) {
            ready = ::dup3(error_fd, EXEC_FAILED_FD, O_CLOEXEC) == EXEC_FAILED_FD;
            error_fd = ready ? EXEC_FAILED_FD : error_fd;
        }
        if (ready)
            files::close_descriptors_from(EXEC_FAILED_FD + 1);
        ready = ready && (spec.working_folder.empty() || ::chdir(spec.working_folder.c_str()) == 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ready)
            ::execve(argv[0], argv.data(), envp.data());
        int error = errno;
        [[maybe_unused]] auto written = ::write(error_fd, &error, sizeof error);
        ::_exit(127);
    }
    int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(exec_failed[1]);
    if (pid < 0) {
        ::close(exec_failed[0]);
        errno = error;
        return -1;
    }
    // Also here, so that a kill of the group right after the start cannot miss the child.
    ::setpgid(pid, pid);
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(exec_failed[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) { }
    ::close(exec_failed[0]);
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        errno = child_error;
        return -1;
    }
    return pid;
}

// Appends what the stream gives now; answers false at its end.
bool drain(int fd, std::string& kept, std::size_t cap, bool& truncated, std::string* pending_line,
    std::function<void(std::string const&)> const& on_line)
{
    char buffer[8192];
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    std::string_view piece { buffer, static_cast<std::size_t>(n) };
    auto room = cap > kept.size() ? cap - kept.size() : 0;
    kept.append(piece.substr(0, room));
    if (piece.size() > room)
        truncated = true;
    if (pending_line && on_line) {
        pending_line->append(piece);
        std::size_t start = 0;
        for (auto nl = pending_line->find('\n'); nl != std::string::npos; nl = pending_line->find('\n', start)) {
            on_line(pending_line->substr(start, nl - start));
            start = nl + 1;
        }
        pending_line->erase(0, start);
        if (pending_line->size() > 1024 * 1024)
            pending_line->clear();
    }
    return true;
}

}

void end_children_on_termination()
{
    struct sigaction action { };
    action.sa_handler = end_children_and_terminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool is_executable_file(std::filesystem::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ProcessResult run_process(ProcessSpec const& spec, ProcessLimits const& limits)
{
    ProcessResult result;
    if (spec.argv.empty())
        return result;
    Pipe out, err;
    if (!out.open() || !err.open()) {
        out.close_all();
        err.close_all();
        return result;
    }
    std::vector<char*> argv;
    for (auto const& arg : spec.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    auto env_texts = child_environment(spec.extra_env);
    std::vector<char*> envp;
    for (auto const& entry : env_texts)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = start_child(spec, argv, envp, out.write, err.write);
    ::close(out.write);
    ::close(err.write);
    out.write = err.write = -1;
    if (pid < 0) {
        out.close_all();
        err.close_all();
        return result;
    }
    track(pid);

    auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    bool out_open = true, err_open = true, err_truncated = false;
    std::string pending;
    std::optional<ProcessEnd> cut;
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() >= deadline)
            cut = ProcessEnd::TimedOut;
        else if (limits.should_stop && limits.should_stop())
            cut = ProcessEnd::Stopped;
        if (cut)
            break;
        pollfd fds[2] = { { out_open ? out.read : -1, POLLIN, 0 }, { err_open ? err.read : -1, POLLIN, 0 } };
        int ready = ::poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            out_open = drain(out.read, result.out, limits.stdout_cap, result.out_truncated, &pending, limits.on_line);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            err_open = drain(err.read, result.err, limits.stderr_cap, err_truncated, nullptr, {});
    }
    if (!cut && !pending.empty() && limits.on_line)
        limits.on_line(pending);
    out.close_all();
    err.close_all();
    // The streams closed; the process itself may still linger briefly. Grandchildren that kept no pipe open go too.
    // Exit is seen without reaping, so the group id cannot be reused before the rest of the group is killed.
    while (!cut) {
        siginfo_t info {};
        auto seen = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((seen == 0 && info.si_pid == pid) || (seen < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            cut = ProcessEnd::TimedOut;
        else if (limits.should_stop && limits.should_stop())
            cut = ProcessEnd::Stopped;
        if (cut)
            break;
        ::usleep(20'000);
    }
    // Nothing the application left behind outlives it.
    kill_group(pid);
    untrack(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (cut) {
        result.end = *cut;
        return result;
    }
    if (WIFEXITED(status)) {
        result.end = ProcessEnd::Exited;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.end = ProcessEnd::Signalled;
    }
    return result;
}

}
