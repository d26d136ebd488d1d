#include "services/executor/supervisor.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "log/logging.hpp"
#include "services/state/runtime.hpp"
#include "platform/child_process.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/text/utf8.hpp"
#include "quorvel/workspaces/store.hpp"
#include "services/executor/session_allowances.hpp"

namespace quorvel {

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

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
using Descriptor = asio::posix::stream_descriptor;
using platform::ChildProcess;

// One write to a pipe whose reader may have gone. SIGPIPE is held off on this (shared) thread, so the write fails
// with EPIPE instead of ending the application.
ssize_t write_without_sigpipe(int fd, char const* data, std::size_t size)
{
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written;
    do
        written = ::write(fd, data, size);
    while (written < 0 && errno == EINTR);
    int const saved = errno;
    if (written < 0 && saved == EPIPE) {
        timespec zero {};
        ::sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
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

// Lines for the helper's standard input, written as the pipe takes them; write failures drop what is left. It never
// waits: the supervisor awaits room in the pipe and calls `flush` again.
class StdinWriter {
public:
    explicit StdinWriter(int fd)
        : m_fd(fd)
    {
    }

    // `token`: an access token that counts as sent once the whole line is written.
    void queue(std::string_view line, std::optional<std::string> token = std::nullopt)
    {
        if (m_broken || m_fd < 0)
            return;
        m_pending.push_back(Entry { std::string(line) + "\n", 0, std::move(token) });
        flush();
    }

    // Writes what fits now; keeps the tokens of the lines completed.
    void flush()
    {
        while (!m_pending.empty() && !m_broken && m_fd >= 0) {
            auto& entry = m_pending.front();
            auto n = write_without_sigpipe(m_fd, entry.data.data() + entry.written, entry.data.size() - entry.written);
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

    bool wants_write() const { return !m_pending.empty() && !m_broken && m_fd >= 0; }
    bool broken() const { return m_broken; }
    // The token of the latest completed auth line, once.
    std::optional<std::string> take_sent_token() { return std::exchange(m_sent_token, std::nullopt); }
    // Nothing more is written; the descriptor itself is closed by its owner.
    void close()
    {
        m_pending.clear();
        m_fd = -1;
    }

private:
    struct Entry {
        std::string data;
        std::size_t written;
        std::optional<std::string> token;
    };
    int m_fd;
    std::deque<Entry> m_pending;
    std::optional<std::string> m_sent_token;
    bool m_broken { false };
};

// A descriptor on `strand` for a duplicate of `pipe`; our copy of the pipe is closed.
std::optional<Descriptor> adopt(Strand const& strand, platform::UniqueFd& pipe)
{
    int fd = pipe ? ::fcntl(pipe.get(), F_DUPFD_CLOEXEC, 0) : -1;
    pipe.reset();
    if (fd < 0)
        return std::nullopt;
    return std::optional<Descriptor>(std::in_place, strand, fd);
}

// A descriptor on `strand` for a duplicate of the process descriptor; none without one.
std::optional<Descriptor> watch_descriptor(Strand const& strand, int exit_fd)
{
    int fd = exit_fd >= 0 ? ::fcntl(exit_fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        return std::nullopt;
    return std::optional<Descriptor>(std::in_place, strand, fd);
}

// One started helper and everything awaited on it. Touched only on the supervisor's strand; the readers and the
// exit watch hold it until the run is over.
struct Run : std::enable_shared_from_this<Run> {
    Run(Strand const& strand, ChildProcess started)
        : child(std::move(started))
        , exit_watch(watch_descriptor(strand, child.exit_fd()))
        , in(adopt(strand, child.stdin_pipe()))
        , out_pipe(adopt(strand, child.stdout_pipe()))
        , err_pipe(adopt(strand, child.stderr_pipe()))
        , writer(in ? in->native_handle() : -1)
        , out(out_pipe ? out_pipe->native_handle() : -1)
        , err(err_pipe ? err_pipe->native_handle() : -1)
    {
    }

    ChildProcess child;
    std::optional<Descriptor> exit_watch;
    std::optional<Descriptor> in;
    std::optional<Descriptor> out_pipe;
    std::optional<Descriptor> err_pipe;
    StdinWriter writer;
    LineReader out;
    LineReader err;
    bool stdout_open { true };
    bool stderr_open { true };
    bool fatal_seen { false };
    RunPhase phase { RunPhase::Serving };
    // Reaped; `exit_status` holds what the wait answered.
    bool exited { false };
    std::optional<platform::ExitStatus> exit_status;
    bool writing { false };
    Clock::time_point last_output { Clock::now() };
    // Set when the run has ended: no reader touches it after this.
    bool over { false };
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
public:
    Supervisor(SupervisorInputs inputs, Strand strand)
        : m(std::move(inputs))
        , m_strand(std::move(strand))
        , m_wake(m_strand)
    {
    }

    asio::awaitable<void> run()
    {
        // Wake-ups from other threads are posted to the strand; a stale one after the end finds nothing.
        auto poke = [weak = weak_from_this(), strand = m_strand] {
            asio::post(strand, [weak] {
                if (auto self = weak.lock())
                    self->notify();
            });
        };
        m.link->on_wake(poke);
        m_token_subscription = m.api->token_watch.subscribe(poke);

        // The policy decides after every run; this loop carries its decisions out.
        RestartPolicy policy { m.settings.backoff };
        while (true) {
            auto next = policy.after(co_await run_once());
            if (next.shown)
                publish([&](ExecutorSnapshot& s) { next.shown->apply(s); });
            if (next.step == AfterRun::Step::End)
                break;
            if (!co_await wait_unless_shutdown(next.delay))
                break;
        }
        m.link->on_wake(nullptr);
        m_token_subscription.reset();
    }

private:
    template<typename Change>
    void publish(Change&& change)
    {
        publish_snapshot(*m.status, m.listener, std::forward<Change>(change));
    }

    // Wakes the main task from whatever it sleeps on; every event calls it.
    void notify() { m_wake.cancel(); }

    // Sleeps until an event or `until`.
    asio::awaitable<void> sleep_until(Clock::time_point until)
    {
        if (Clock::now() >= until)
            co_return;
        std::error_code error;
        m_wake.expires_at(until);
        co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }

    // False when the shutdown signal came first.
    asio::awaitable<bool> wait_unless_shutdown(std::chrono::milliseconds delay)
    {
        auto deadline = Clock::now() + delay;
        while (!m.link->shutdown_requested()) {
            if (Clock::now() >= deadline)
                co_return true;
            co_await sleep_until(deadline);
        }
        co_return false;
    }

    asio::awaitable<RunEnd> run_once()
    {
        // A stop that arrived while waiting for a token must not start a helper.
        if (m.link->shutdown_requested())
            co_return run_end::Shutdown {};
        auto token = co_await current_access_token(*m.api);
        if (!token)
            co_return run_end::SignedOut { token.error().message };
        m_last_sent = *token;
        if (m.link->shutdown_requested())
            co_return run_end::Shutdown {};

        std::filesystem::path program { m.launch.runtime.location };
        auto spawned = ChildProcess::spawn(platform::SpawnRequest {
            .program = program,
            .arguments = executor_args(m.launch),
            .environment = supervised_helper_env(m.settings.parent_environment(), m.launch),
            .working_dir = program.parent_path(),
        });
        if (!spawned)
            co_return run_end::SpawnFailed { spawned.error() };
        auto run = std::make_shared<Run>(m_strand, std::move(*spawned));
        asio::co_spawn(m_strand, watch_exit(shared_from_this(), run), asio::detached);
        auto result = co_await serve_run(run);
        co_await end_run(*run);
        co_return result;
    }

    asio::awaitable<RunEnd> serve_run(std::shared_ptr<Run> run)
    {
        if (!run->in || !run->out_pipe || !run->err_pipe) {
            co_await kill_and_reap(*run);
            co_return run_end::NoStdio {};
        }
        send_line(*run, first_auth_line(m_last_sent, m.launch.device_credential));
        if (!co_await written(*run, Clock::now() + m.settings.stop_limit)) {
            co_await kill_and_reap(*run);
            // A helper that ended by itself before it took the line (its pipe closed with it) is judged by its exit,
            // logged like any other, not as a closed input: which came first is only a matter of scheduling.
            if (!ended_by_itself(run->exit_status))
                co_return run_end::StdinClosed {};
        }
        auto sessions = co_await load_allowed_sessions(m.approvals_path);
        send_line(*run, allow_sessions_line({ sessions.begin(), sessions.end() }));
        m_seen_version = m.api->token_watch.current().second;

        asio::co_spawn(m_strand, read_output(shared_from_this(), run), asio::detached);
        asio::co_spawn(m_strand, read_errors(shared_from_this(), run), asio::detached);
        co_return co_await serve(*run);
    }

    // Everything that can happen while the helper runs, looked at after every wake-up; the readers handle the
    // output lines themselves as they come.
    asio::awaitable<RunEnd> serve(Run& run)
    {
        while (true) {
            if (auto sent = run.writer.take_sent_token())
                m_last_sent = std::move(*sent);
            auto const step = serve_step(
                m.link->shutdown_requested(), run.exited, m.api->token_watch.current().second != m_seen_version);
            if (step == ServeStep::Exit)
                co_return co_await handle_exit(run);
            // Signed out: `token_changed` answers false and the helper is shut down as for a stop.
            if (step == ServeStep::Shutdown || (step == ServeStep::TokenChange && !token_changed(run))) {
                co_await shutdown_sequence(run);
                co_return run_end::Shutdown {};
            }
            for (auto& text : m.link->take_commands())
                send_line(run, text);
            // Every event wakes it earlier; the limit only keeps the timer's arithmetic small.
            co_await sleep_until(Clock::now() + std::chrono::hours(1));
        }
    }

    // Queues a line for the helper's standard input; what the pipe does not take at once is written when it has
    // room.
    void send_line(Run& run, std::string_view line, std::optional<std::string> token = std::nullopt)
    {
        run.writer.queue(line, std::move(token));
        if (run.writer.wants_write() && !run.writing) {
            run.writing = true;
            asio::co_spawn(m_strand, write_pending(shared_from_this(), run.shared_from_this()), asio::detached);
        }
    }

    static asio::awaitable<void> write_pending(std::shared_ptr<Supervisor> self, std::shared_ptr<Run> run)
    {
        while (run->writer.wants_write() && !run->over && run->in) {
            std::error_code error;
            co_await run->in->async_wait(Descriptor::wait_write, asio::redirect_error(asio::use_awaitable, error));
            if (run->over)
                co_return;
            run->writer.flush();
            if (error && error != asio::error::interrupted && run->writer.wants_write())
                break;
        }
        run->writing = false;
        self->notify();
    }

    // Waits until every queued line is written, at most until `deadline`; false when they could not be.
    asio::awaitable<bool> written(Run& run, Clock::time_point deadline)
    {
        while (run.writer.wants_write()) {
            if (Clock::now() >= deadline)
                co_return false;
            co_await sleep_until(deadline);
        }
        co_return !run.writer.broken();
    }

    static asio::awaitable<void> watch_exit(std::shared_ptr<Supervisor> self, std::shared_ptr<Run> run)
    {
        std::error_code error;
        if (run->exit_watch && run->exit_watch->is_open())
            co_await run->exit_watch->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
        asio::steady_timer poll { self->m_strand };
        while (!run->over) {
            self->reap(*run);
            if (run->exited) {
                self->notify();
                co_return;
            }
            // Without a process descriptor the exit is looked for every 20 ms.
            poll.expires_after(std::chrono::milliseconds(run->exit_watch ? 5 : 20));
            co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, error));
        }
    }

    // Whether the helper ended on its own rather than by our kill: an exit code, or another signal.
    static bool ended_by_itself(std::optional<platform::ExitStatus> const& status)
    {
        return status && (status->code || (status->signal && *status->signal != SIGKILL));
    }

    // Takes the exit status when the helper has ended.
    void reap(Run& run)
    {
        if (run.exited)
            return;
        if (auto status = run.child.try_wait())
            run.exit_status = status;
        run.exited = run.child.waited();
    }

    static asio::awaitable<void> read_output(std::shared_ptr<Supervisor> self, std::shared_ptr<Run> run)
    {
        while (run->stdout_open && !run->over) {
            std::error_code error;
            co_await run->out_pipe->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
            if (run->over || !run->stdout_open || error == asio::error::operation_aborted)
                co_return;
            self->read_stdout(*run);
            run->last_output = Clock::now();
            self->notify();
        }
    }

    static asio::awaitable<void> read_errors(std::shared_ptr<Supervisor> self, std::shared_ptr<Run> run)
    {
        while (run->stderr_open && !run->over) {
            std::error_code error;
            co_await run->err_pipe->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
            if (run->over || error == asio::error::operation_aborted)
                co_return;
            self->read_stderr(*run);
        }
    }

    // False when the session is gone.
    bool token_changed(Run& run)
    {
        auto [token, version] = m.api->token_watch.current();
        m_seen_version = version;
        auto step = token_step(token ? std::optional<std::string_view>(token->token) : std::nullopt, m_last_sent);
        if (step == TokenStep::Shutdown)
            return false;
        if (step == TokenStep::SendRenewal)
            send_line(run, renewal_auth_line(token->token), token->token);
        if (auto sent = run.writer.take_sent_token())
            m_last_sent = std::move(*sent);
        return true;
    }

    void read_stdout(Run& run)
    {
        auto filled = run.out.fill();
        while (auto line = run.out.take_line())
            handle_stdout_line(run, *line);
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

    void handle_stdout_line(Run& run, std::string const& line)
    {
        auto event = parse_helper_line(line);
        if (!event) {
            record_log_line(*m.logs, STREAM_STDOUT, line);
            return;
        }
        ControlFollowUp follow_up;
        publish([&](ExecutorSnapshot& s) { follow_up = apply_control_event(s, std::move(*event), now_ms()); });
        switch (follow_up_step(follow_up.kind, run.phase)) {
        case FollowUpStep::Nothing:
            break;
        case FollowUpStep::MarkFatal:
            run.fatal_seen = true;
            break;
        case FollowUpStep::RefreshToken:
            spawn_token_refresh();
            break;
        case FollowUpStep::SaveSessionApproval:
            remember_allowed_session(m.approvals_path, m.launch.user_id, m.launch.workspace_id, follow_up.session_id);
            break;
        }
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

    asio::awaitable<RunEnd> handle_exit(Run& run)
    {
        auto status = run.exit_status;
        co_await drain_after_exit(run);

        std::optional<int> code = status ? status->code : std::nullopt;
        record_log_line(*m.logs, STREAM_SUPERVISOR, exit_log_line(code));
        co_return run_end::Exited { run.fatal_seen, code };
    }

    // Takes what the helper wrote before it ended, as long as each piece comes within the drain limit of the last.
    asio::awaitable<void> drain_after_exit(Run& run)
    {
        run.phase = RunPhase::Draining;
        run.last_output = Clock::now();
        while (run.stdout_open) {
            auto quiet_until = run.last_output + m.settings.drain_line_limit;
            if (Clock::now() >= quiet_until)
                break;
            co_await sleep_until(quiet_until);
        }
        run.stdout_open = false;
    }

    asio::awaitable<void> shutdown_sequence(Run& run)
    {
        auto deadline = Clock::now() + m.settings.stop_limit;
        run.phase = RunPhase::Stopping;
        send_line(run, SHUTDOWN_LINE);
        co_await written(run, deadline);
        run.writer.close();
        run.in.reset();

        // The readers go on meanwhile: standard error too, so a helper blocked on a full pipe can finish its exit.
        while (!run.exited && Clock::now() < deadline)
            co_await sleep_until(deadline);
        if (run.exited) {
            // Lines written right before the end are still taken.
            while (run.stdout_open && run.out.fill() == LineReader::Fill::Data)
                take_buffered_lines(run);
            take_buffered_lines(run);
            co_return;
        }
        log::warn(EXECUTOR_MANAGER_TARGET, "Executor didn't stop in time; terminating it");
        run.child.signal_group(SIGTERM);
        auto grace = Clock::now() + m.settings.terminate_grace;
        while (!run.exited && Clock::now() < grace)
            co_await sleep_until(grace);
        if (!run.exited)
            co_await kill_and_reap(run);
    }

    void take_buffered_lines(Run& run)
    {
        while (auto line = run.out.take_line())
            handle_stdout_line(run, *line);
    }

    asio::awaitable<void> kill_and_reap(Run& run)
    {
        run.child.signal_group(SIGKILL);
        // The exit follows the signal; the exit watch reaps it.
        while (!run.exited)
            co_await sleep_until(Clock::now() + std::chrono::seconds(1));
    }

    // Closes every descriptor of the run, which ends its readers, and makes sure the helper is gone and reaped.
    asio::awaitable<void> end_run(Run& run)
    {
        if (!run.exited)
            co_await kill_and_reap(run);
        run.over = true;
        for (auto* descriptor : { &run.in, &run.out_pipe, &run.err_pipe, &run.exit_watch }) {
            if (*descriptor)
                (*descriptor)->close();
        }
        run.writer.close();
    }

    SupervisorInputs m;
    Strand m_strand;
    // The main task sleeps on it; `notify` cancels the wait.
    asio::steady_timer m_wake;
    std::shared_ptr<void> m_token_subscription;
    std::string m_last_sent;
    std::uint64_t m_seen_version { 0 };
};

}

void start_supervisor(SupervisorInputs inputs)
{
    auto link = inputs.link;
    auto strand = asio::make_strand(async_runtime().get_executor());
    auto supervisor = std::make_shared<Supervisor>(std::move(inputs), strand);
    asio::co_spawn(strand, [supervisor]() -> asio::awaitable<void> { co_await supervisor->run(); },
        [link](std::exception_ptr failure) noexcept {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (std::exception const& error) {
                    log::error(EXECUTOR_MANAGER_TARGET, "The helper supervisor failed: {}", error.what());
                } catch (...) {
                    log::error(EXECUTOR_MANAGER_TARGET, "The helper supervisor failed");
                }
            }
            link->mark_finished();
        });
}

}
