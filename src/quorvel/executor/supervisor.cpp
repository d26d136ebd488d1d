#include "quorvel/executor/supervisor.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "platform/child_process.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/executor/session_approvals.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/text/utf8.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// SupervisorLink

std::shared_ptr<SupervisorLink> SupervisorLink::create()
{
    auto link = std::shared_ptr<SupervisorLink>(new SupervisorLink());
    link->m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return link;
}

SupervisorLink::~SupervisorLink()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void SupervisorLink::wake() const
{
    std::uint64_t one = 1;
    if (m_wake >= 0)
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
}

void SupervisorLink::clear_wake() const
{
    std::uint64_t value = 0;
    if (m_wake >= 0)
        [[maybe_unused]] auto read = ::read(m_wake, &value, sizeof value);
}

void SupervisorLink::request_shutdown()
{
    {
        std::lock_guard lock { m_mutex };
        m_shutdown = true;
    }
    wake();
}

bool SupervisorLink::shutdown_requested() const
{
    std::lock_guard lock { m_mutex };
    return m_shutdown;
}

SupervisorLink::SendResult SupervisorLink::try_send(std::string text)
{
    {
        std::lock_guard lock { m_mutex };
        if (m_closed)
            return SendResult::Closed;
        if (m_commands.size() >= COMMAND_CHANNEL_CAPACITY)
            return SendResult::Full;
        m_commands.push_back(std::move(text));
    }
    wake();
    return SendResult::Sent;
}

SupervisorLink::SendResult SupervisorLink::send(std::string text)
{
    {
        std::unique_lock lock { m_mutex };
        m_changed.wait(lock, [&] { return m_closed || m_commands.size() < COMMAND_CHANNEL_CAPACITY; });
        if (m_closed)
            return SendResult::Closed;
        m_commands.push_back(std::move(text));
    }
    wake();
    return SendResult::Sent;
}

std::vector<std::string> SupervisorLink::take_commands()
{
    std::vector<std::string> taken;
    {
        std::lock_guard lock { m_mutex };
        taken.assign(std::make_move_iterator(m_commands.begin()), std::make_move_iterator(m_commands.end()));
        m_commands.clear();
    }
    m_changed.notify_all();
    return taken;
}

bool SupervisorLink::has_commands() const
{
    std::lock_guard lock { m_mutex };
    return !m_commands.empty();
}

void SupervisorLink::release()
{
    {
        std::lock_guard lock { m_mutex };
        m_shutdown = true;
        m_closed = true;
    }
    m_changed.notify_all();
    wake();
}

void SupervisorLink::mark_finished()
{
    {
        std::lock_guard lock { m_mutex };
        m_finished = true;
        m_closed = true;
        m_commands.clear();
    }
    m_changed.notify_all();
}

bool SupervisorLink::finished() const
{
    std::lock_guard lock { m_mutex };
    return m_finished;
}

bool SupervisorLink::wait_finished(std::chrono::milliseconds limit) const
{
    std::unique_lock lock { m_mutex };
    return m_changed.wait_for(lock, limit, [&] { return m_finished; });
}

// Lines for the helper's standard input.

std::string first_auth_line(std::string const& access_token, std::string const& device_credential)
{
    return json::dump(nlohmann::json { { "type", "auth" }, { "access_token", access_token },
        { "device_credential", device_credential } });
}

std::string renewal_auth_line(std::string const& access_token)
{
    return json::dump(nlohmann::json { { "type", "auth" }, { "access_token", access_token } });
}

std::string allow_sessions_line(std::vector<std::string> const& session_ids)
{
    return json::dump(nlohmann::json { { "type", "allow_sessions" }, { "session_ids", session_ids } });
}

namespace {

// The supervisor still runs on a thread of its own: a token it needs before a start is awaited here,
// with this thread waiting for the answer.
template<typename T>
T await_on_this_thread(asio::awaitable<T> task)
{
    asio::io_context context;
    auto result = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    return result.get();
}

using Clock = std::chrono::steady_clock;
using platform::ChildProcess;

int poll_timeout(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Splits one of the helper's output pipes into lines at "\n", without a trailing "\r". A line that is not
// valid UTF-8 ends the stream like a read failure.
class LineReader {
public:
    explicit LineReader(int fd)
        : m_fd(fd)
    {
    }

    enum class Fill {
        Data,
        WouldBlock,
        End,
    };
    Fill fill()
    {
        if (m_ended)
            return Fill::End;
        char chunk[8192];
        while (true) {
            auto n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                m_buffer.append(chunk, static_cast<std::size_t>(n));
                return Fill::Data;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Fill::WouldBlock;
            m_ended = true;
            return Fill::End;
        }
    }

    // The next buffered line; at the end of the stream the last unterminated piece counts as a line.
    std::optional<std::string> take_line()
    {
        if (m_failed)
            return std::nullopt;
        auto end = m_buffer.find('\n');
        std::string line;
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
        } else if (m_ended && !m_buffer.empty()) {
            line = std::move(m_buffer);
            m_buffer.clear();
        } else {
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!text::is_valid_utf8(line)) {
            m_failed = true;
            m_buffer.clear();
            return std::nullopt;
        }
        return line;
    }

    // Ended or failed, with nothing left to take.
    bool closed() const { return m_failed || (m_ended && m_buffer.empty()); }
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_buffer;
    bool m_ended { false };
    bool m_failed { false };
};

// Lines for the helper's standard input, written as the pipe takes them; write failures drop what is left.
class StdinWriter {
public:
    explicit StdinWriter(platform::UniqueFd& fd)
        : m_fd(fd)
    {
    }

    // `token`: an access token that counts as sent once the whole line is written.
    void queue(std::string_view line, std::optional<std::string> token = std::nullopt)
    {
        if (m_broken || !m_fd)
            return;
        m_pending.push_back(Entry { std::string(line) + "\n", 0, std::move(token) });
        flush();
    }

    // Writes what fits now; answers the tokens of the lines completed.
    void flush()
    {
        while (!m_pending.empty() && !m_broken) {
            auto& entry = m_pending.front();
            auto n = ::write(m_fd.get(), entry.data.data() + entry.written, entry.data.size() - entry.written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                m_broken = true;
                m_pending.clear();
                return;
            }
            entry.written += static_cast<std::size_t>(n);
            if (entry.written == entry.data.size()) {
                if (entry.token)
                    m_sent_token = std::move(entry.token);
                m_pending.pop_front();
            }
        }
    }

    // Writes everything queued, waiting for room until `deadline`; false when it could not.
    bool flush_until(Clock::time_point deadline)
    {
        flush();
        while (!m_pending.empty() && !m_broken) {
            if (Clock::now() >= deadline)
                return false;
            pollfd fd { m_fd.get(), POLLOUT, 0 };
            ::poll(&fd, 1, poll_timeout(deadline));
            flush();
        }
        return !m_broken;
    }

    bool wants_write() const { return !m_pending.empty() && !m_broken; }
    int fd() const { return m_fd.get(); }
    // The token of the latest completed auth line, once.
    std::optional<std::string> take_sent_token() { return std::exchange(m_sent_token, std::nullopt); }
    void close()
    {
        m_pending.clear();
        m_fd.reset();
    }

private:
    struct Entry {
        std::string data;
        std::size_t written;
        std::optional<std::string> token;
    };
    platform::UniqueFd& m_fd;
    std::deque<Entry> m_pending;
    std::optional<std::string> m_sent_token;
    bool m_broken { false };
};

enum class Outcome {
    Shutdown,
    Stop,
    Restart,
};

struct RunResult {
    Outcome outcome;
    std::string reason {};
};

// How a control event's follow-up is treated.
enum class FollowUps {
    All,
    // After an exit: only a fatal event counts.
    FatalOnly,
    // During a requested stop: none.
    None,
};

class Supervisor {
public:
    explicit Supervisor(SupervisorInputs inputs)
        : m(std::move(inputs))
    {
    }

    void run()
    {
        std::size_t restarts = 0;
        while (true) {
            auto result = run_once();
            if (result.outcome != Outcome::Restart)
                return;
            if (restarts >= RESTART_LIMIT) {
                publish([&](ExecutorSnapshot& s) {
                    s.state = ExecutorState::Error;
                    s.last_error = ExecutorIssue { "executor_crashed", "The helper keeps stopping: " + result.reason };
                });
                return;
            }
            auto delay = m.settings.backoff[restarts];
            ++restarts;
            publish([&](ExecutorSnapshot& s) {
                s.state = ExecutorState::Reconnecting;
                s.restarts = static_cast<std::uint32_t>(restarts);
                s.pending_approvals.clear();
                s.last_error = ExecutorIssue { "executor_restarting",
                    fmt::format("The helper stopped ({}). Restarting in {}s.", result.reason,
                        std::chrono::duration_cast<std::chrono::seconds>(delay).count()) };
            });
            if (!wait_unless_shutdown(delay))
                return;
        }
    }

private:
    template<typename Change>
    void publish(Change&& change)
    {
        publish_snapshot(*m.status, m.listener, std::forward<Change>(change));
    }

    // False when the shutdown signal came first.
    bool wait_unless_shutdown(std::chrono::milliseconds delay)
    {
        auto deadline = Clock::now() + delay;
        while (!m.link->shutdown_requested()) {
            if (Clock::now() >= deadline)
                return true;
            pollfd fd { m.link->wake_fd(), POLLIN, 0 };
            ::poll(&fd, 1, poll_timeout(deadline));
            m.link->clear_wake();
        }
        return false;
    }

    RunResult run_once()
    {
        // A stop that arrived while waiting for a token must not start a helper.
        if (m.link->shutdown_requested())
            return { Outcome::Shutdown };
        auto token = await_on_this_thread(current_access_token(*m.api));
        if (!token) {
            publish([&](ExecutorSnapshot& s) {
                s.state = ExecutorState::Error;
                s.last_error = ExecutorIssue { "signed_out", token.error().message };
            });
            return { Outcome::Stop };
        }
        m_last_sent = *token;
        if (m.link->shutdown_requested())
            return { Outcome::Shutdown };

        std::filesystem::path program { m.launch.runtime.location };
        auto spawned = ChildProcess::spawn(platform::SpawnRequest {
            .program = program,
            .arguments = executor_args(m.launch),
            .environment = supervised_helper_env(m.settings.parent_environment(), m.launch),
            .working_dir = program.parent_path(),
        });
        if (!spawned) {
            publish([&](ExecutorSnapshot& s) {
                s.state = ExecutorState::Error;
                s.last_error = ExecutorIssue { "spawn_failed", "Couldn't start the helper: " + spawned.error() };
            });
            return { Outcome::Stop };
        }
        auto& child = *spawned;
        if (!child.stdin_pipe() || !child.stdout_pipe() || !child.stderr_pipe()) {
            child.kill_and_wait();
            return { Outcome::Restart, "no stdio" };
        }

        StdinWriter writer { child.stdin_pipe() };
        writer.queue(first_auth_line(m_last_sent, m.launch.device_credential));
        if (!writer.flush_until(Clock::now() + m.settings.stop_limit)) {
            child.kill_and_wait();
            return { Outcome::Restart, "stdin closed" };
        }
        auto sessions = load_session_approvals(m.approvals_path);
        writer.queue(allow_sessions_line({ sessions.begin(), sessions.end() }));
        m_seen_version = m.api->token_watch.current().second;

        Run run { child, writer, LineReader { child.stdout_pipe().get() }, LineReader { child.stderr_pipe().get() } };
        return serve(run);
    }

    struct Run {
        ChildProcess& child;
        StdinWriter& writer;
        LineReader out;
        LineReader err;
        bool stdout_open { true };
        bool stderr_open { true };
        bool fatal_seen { false };
    };

    enum Branch {
        ShutdownSignal,
        ProcessExit,
        StdoutLine,
        StderrLine,
        TokenChange,
        CommandText,
        BRANCH_COUNT,
    };

    RunResult serve(Run& run)
    {
        std::minstd_rand random { std::random_device {}() };
        while (true) {
            pollfd fds[5];
            nfds_t count = 0;
            auto add = [&](int fd, short events) {
                fds[count] = pollfd { fd, events, 0 };
                return static_cast<int>(count++);
            };
            int wake = add(m.link->wake_fd(), POLLIN);
            int exit = run.child.exit_fd() >= 0 ? add(run.child.exit_fd(), POLLIN) : -1;
            int out = run.stdout_open ? add(run.out.fd(), POLLIN) : -1;
            int err = run.stderr_open ? add(run.err.fd(), POLLIN) : -1;
            int in = run.writer.wants_write() ? add(run.writer.fd(), POLLOUT) : -1;
            // The token watch has no descriptor: it is looked at every pass, at least every 200 ms.
            ::poll(fds, count, run.child.exit_fd() >= 0 ? 200 : 20);
            auto fired = [&](int index) { return index >= 0 && fds[index].revents != 0; };
            if (fired(wake))
                m.link->clear_wake();
            if (fired(in))
                run.writer.flush();
            if (auto sent = run.writer.take_sent_token())
                m_last_sent = std::move(*sent);

            bool ready[BRANCH_COUNT] = {
                m.link->shutdown_requested(),
                exit >= 0 ? fired(exit) : exited_without_descriptor(run),
                run.stdout_open && fired(out),
                run.stderr_open && fired(err),
                m.api->token_watch.current().second != m_seen_version,
                m.link->has_commands(),
            };
            // Every pass starts its look at a random branch, so none is preferred.
            auto first = std::uniform_int_distribution<int>(0, BRANCH_COUNT - 1)(random);
            for (int step = 0; step < BRANCH_COUNT; ++step) {
                auto branch = static_cast<Branch>((first + step) % BRANCH_COUNT);
                if (!ready[branch])
                    continue;
                if (auto result = handle(run, branch))
                    return *result;
                break;
            }
        }
    }

    // Without a process descriptor the exit is found by polling; the status is kept for the exit branch.
    bool exited_without_descriptor(Run& run)
    {
        if (!m_exit_status && !run.child.waited())
            m_exit_status = run.child.try_wait();
        return m_exit_status.has_value() || run.child.waited();
    }

    std::optional<RunResult> handle(Run& run, Branch branch)
    {
        switch (branch) {
        case ShutdownSignal:
            shutdown_sequence(run);
            return RunResult { Outcome::Shutdown };
        case ProcessExit:
            return handle_exit(run);
        case StdoutLine:
            read_stdout(run, FollowUps::All);
            return std::nullopt;
        case StderrLine:
            read_stderr(run);
            return std::nullopt;
        case TokenChange:
            if (!token_changed(run)) {
                shutdown_sequence(run);
                return RunResult { Outcome::Shutdown };
            }
            return std::nullopt;
        case CommandText:
            for (auto& text : m.link->take_commands())
                run.writer.queue(text);
            return std::nullopt;
        case BRANCH_COUNT:
            break;
        }
        return std::nullopt;
    }

    // False when the session is gone.
    bool token_changed(Run& run)
    {
        auto [token, version] = m.api->token_watch.current();
        m_seen_version = version;
        if (!token)
            return false;
        if (token->token != m_last_sent)
            run.writer.queue(renewal_auth_line(token->token), token->token);
        if (auto sent = run.writer.take_sent_token())
            m_last_sent = std::move(*sent);
        return true;
    }

    void read_stdout(Run& run, FollowUps follow_ups)
    {
        auto filled = run.out.fill();
        while (auto line = run.out.take_line())
            handle_stdout_line(run, *line, follow_ups);
        if (filled == LineReader::Fill::End || run.out.closed())
            run.stdout_open = !run.out.closed();
    }

    void read_stderr(Run& run)
    {
        run.err.fill();
        while (auto line = run.err.take_line())
            record_log_line(*m.logs, STREAM_STDERR, *line);
        if (run.err.closed())
            run.stderr_open = false;
    }

    void handle_stdout_line(Run& run, std::string const& line, FollowUps follow_ups)
    {
        auto event = parse_helper_line(line);
        if (!event) {
            record_log_line(*m.logs, STREAM_STDOUT, line);
            return;
        }
        ControlFollowUp follow_up;
        publish([&](ExecutorSnapshot& s) { follow_up = apply_control_event(s, std::move(*event), now_ms()); });
        using Kind = ControlFollowUp::Kind;
        if (follow_up.kind == Kind::Fatal && follow_ups != FollowUps::None)
            run.fatal_seen = true;
        if (follow_ups != FollowUps::All)
            return;
        if (follow_up.kind == Kind::RefreshToken)
            spawn_token_refresh();
        else if (follow_up.kind == Kind::SaveSessionApproval)
            save_session_approval(m.approvals_path, follow_up.session_id);
    }

    void spawn_token_refresh()
    {
        // Its own task, so the helper keeps being served while the request runs; the new token arrives
        // through the token watch.
        auto refresh = [api = m.api, seen = m_last_sent]() -> asio::awaitable<void> {
            if (auto refreshed = co_await refresh_session(*api, seen); !refreshed)
                log::warn(EXECUTOR_MANAGER_TARGET, "Executor token refresh failed: {}", refreshed.error().kind);
        };
        asio::co_spawn(async_runtime(), std::move(refresh), [](std::exception_ptr failure) noexcept {
            if (failure)
                log::warn(EXECUTOR_MANAGER_TARGET, "Executor token refresh failed: {}", ErrorKind::Internal);
        });
    }

    RunResult handle_exit(Run& run)
    {
        auto status = m_exit_status ? std::exchange(m_exit_status, std::nullopt) : run.child.try_wait();
        if (!status && !run.child.waited())
            status = run.child.wait_for(m.settings.drain_line_limit);
        drain_after_exit(run);

        std::optional<int> code = status ? status->code : std::nullopt;
        record_log_line(*m.logs, STREAM_SUPERVISOR,
            fmt::format("Executor exited with code {}", code ? fmt::format("Some({})", *code) : "None"));
        if (run.fatal_seen)
            return { Outcome::Stop };
        if (code == 2 || code == 3)
            return { Outcome::Stop };
        if (!code)
            return { Outcome::Restart, "terminated" };
        return { Outcome::Restart, fmt::format("exit code {}", *code) };
    }

    // Reads what the helper wrote before it ended, each line within the drain limit.
    void drain_after_exit(Run& run)
    {
        while (run.stdout_open) {
            while (auto line = run.out.take_line())
                handle_stdout_line(run, *line, FollowUps::FatalOnly);
            if (run.out.closed())
                break;
            pollfd fd { run.out.fd(), POLLIN, 0 };
            if (::poll(&fd, 1, static_cast<int>(m.settings.drain_line_limit.count())) <= 0)
                break;
            if (run.out.fill() == LineReader::Fill::WouldBlock)
                continue;
        }
        run.stdout_open = false;
    }

    void shutdown_sequence(Run& run)
    {
        auto deadline = Clock::now() + m.settings.stop_limit;
        run.writer.queue(SHUTDOWN_LINE);
        run.writer.flush_until(deadline);
        run.writer.close();

        while (!run.child.waited() && Clock::now() < deadline) {
            pollfd fds[3];
            nfds_t count = 0;
            int out = run.stdout_open ? (fds[count] = pollfd { run.out.fd(), POLLIN, 0 }, static_cast<int>(count++)) : -1;
            // Standard error is still read, so a helper blocked on a full pipe can finish its exit.
            int err = run.stderr_open ? (fds[count] = pollfd { run.err.fd(), POLLIN, 0 }, static_cast<int>(count++)) : -1;
            if (run.child.exit_fd() >= 0)
                fds[count++] = pollfd { run.child.exit_fd(), POLLIN, 0 };
            ::poll(fds, count, std::min(poll_timeout(deadline), run.child.exit_fd() >= 0 ? 60'000 : 20));
            if (out >= 0 && fds[out].revents)
                read_stdout(run, FollowUps::None);
            if (err >= 0 && fds[err].revents)
                read_stderr(run);
            if (run.child.try_wait()) {
                // Lines written right before the end are still taken.
                while (run.stdout_open && run.out.fill() == LineReader::Fill::Data)
                    read_stdout_buffered(run);
                read_stdout_buffered(run);
            }
        }
        if (!run.child.waited()) {
            log::warn(EXECUTOR_MANAGER_TARGET, "Executor didn't stop in time; terminating it");
            run.child.signal_group(SIGTERM);
            if (!run.child.wait_for(m.settings.terminate_grace) && !run.child.waited())
                run.child.kill_and_wait();
        }
    }

    void read_stdout_buffered(Run& run)
    {
        while (auto line = run.out.take_line())
            handle_stdout_line(run, *line, FollowUps::None);
    }

    SupervisorInputs m;
    std::string m_last_sent;
    std::uint64_t m_seen_version { 0 };
    std::optional<platform::ExitStatus> m_exit_status;
};

}

void start_supervisor(SupervisorInputs inputs)
{
    std::thread([inputs = std::move(inputs)]() mutable noexcept {
        // Writes to a helper that has gone fail with EPIPE instead of ending the application.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        auto link = inputs.link;
        try {
            Supervisor { std::move(inputs) }.run();
        } catch (std::exception const& error) {
            log::error(EXECUTOR_MANAGER_TARGET, "The helper supervisor failed: {}", error.what());
        } catch (...) {
            log::error(EXECUTOR_MANAGER_TARGET, "The helper supervisor failed");
        }
        link->mark_finished();
    }).detach();
}

}
