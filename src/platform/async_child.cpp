#include "platform/async_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvel::platform {

void ChildCancel::cancel()
{
    std::function<void()> notify;
    {
        std::lock_guard lock { m_mutex };
        if (m_cancelled)
            return;
        m_cancelled = true;
        notify = std::move(m_notify);
    }
    if (notify)
        notify();
}

bool ChildCancel::cancelled() const
{
    std::lock_guard lock { m_mutex };
    return m_cancelled;
}

void ChildCancel::on_cancel(std::function<void()> notify)
{
    {
        std::lock_guard lock { m_mutex };
        if (!m_cancelled) {
            m_notify = std::move(notify);
            return;
        }
    }
    notify();
}

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
using Descriptor = asio::posix::stream_descriptor;

// Everything the run's coroutines share; touched only on the run's strand.
struct RunState {
    explicit RunState(Strand strand, ChildProcess child)
        : strand(strand)
        , wake(strand)
        , child(std::move(child))
    {
    }

    Strand strand;
    // The main coroutine sleeps on it; every event cancels it.
    asio::steady_timer wake;
    ChildProcess child;
    std::optional<Descriptor> stdout_pipe;
    std::optional<Descriptor> stderr_pipe;
    bool stdout_done { false };
    bool stderr_done { false };
    // Seen through waitid(WNOWAIT): the child stays a zombie, so its group id cannot be reused before we reap it.
    std::optional<ExitStatus> exit;
    bool wait_failed { false };
    bool cancel_requested { false };
    // Set when the run has answered: no reader touches the line handler or the output after it.
    bool finished { false };
    std::function<LineVerdict(ChildLine const&)> on_line;
    std::size_t line_cap { 0 };
    std::size_t stdout_cap { 0 };
    bool drain_past_stdout_cap { false };
    std::size_t stderr_cap { 0 };
    std::string stdout_bytes;
    std::string stderr_bytes;

    void notify() { wake.cancel(); }
};

// The exit status without reaping; none while the child runs. A failed wait answers an empty status and sets `failed`.
std::optional<ExitStatus> peek_exit(pid_t pid, bool& failed)
{
    siginfo_t info {};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        failed = true;
        return ExitStatus {};
    }
    if (info.si_pid == 0)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        return ExitStatus { info.si_status, std::nullopt };
    return ExitStatus { std::nullopt, info.si_status };
}

asio::awaitable<void> watch_exit(std::shared_ptr<RunState> state)
{
    std::error_code error;
    int pidfd = state->child.exit_fd() >= 0 ? ::fcntl(state->child.exit_fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (pidfd >= 0) {
        Descriptor watch { state->strand, pidfd };
        co_await watch.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    }
    asio::steady_timer poll { state->strand };
    while (true) {
        bool failed = false;
        auto status = peek_exit(state->child.pid(), failed);
        if (status) {
            state->exit = status;
            state->wait_failed = failed;
            state->notify();
            co_return;
        }
        // Without a process descriptor (or a spurious wake), look again shortly.
        poll.expires_after(std::chrono::milliseconds(pidfd >= 0 ? 5 : 20));
        co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
}

asio::awaitable<void> read_errors(std::shared_ptr<RunState> state)
{
    std::array<char, 8192> buffer;
    auto cap = state->stderr_cap;
    while (state->stderr_pipe && state->stderr_bytes.size() < cap) {
        std::error_code error;
        auto count = co_await state->stderr_pipe->async_read_some(
            asio::buffer(buffer.data(), std::min(buffer.size(), cap - state->stderr_bytes.size())),
            asio::redirect_error(asio::use_awaitable, error));
        if (state->finished)
            co_return;
        state->stderr_bytes.append(buffer.data(), count);
        if (error && error != asio::error::interrupted)
            break;
    }
    // Closing our end makes further writes fail rather than fill the pipe.
    state->stderr_pipe.reset();
    state->stderr_done = true;
    state->notify();
}

// Splits standard output into lines for the handler, keeping at most `line_cap` bytes of a line.
class LineSplitter {
public:
    LineSplitter(std::function<LineVerdict(ChildLine const&)>& handler, std::size_t cap)
        : m_handler(handler)
        , m_cap(cap)
    {
    }

    LineVerdict feed(std::string_view bytes)
    {
        for (char c : bytes) {
            if (c == '\n') {
                if (emit() == LineVerdict::Stop)
                    return LineVerdict::Stop;
                continue;
            }
            if (m_line.size() < m_cap)
                m_line.push_back(c);
            else
                m_cut = true;
        }
        return LineVerdict::Continue;
    }

    // Lines that end from now on are marked as past the output cap.
    void mark_past_cap() { m_past_cap = true; }

    LineVerdict finish()
    {
        if (m_line.empty() && !m_cut)
            return LineVerdict::Continue;
        return emit();
    }

private:
    LineVerdict emit()
    {
        std::string_view line = m_line;
        if (!line.empty() && line.back() == '\r' && !m_cut)
            line.remove_suffix(1);
        auto verdict = m_handler(ChildLine { line, m_cut, m_past_cap });
        m_line.clear();
        m_cut = false;
        return verdict;
    }

    std::function<LineVerdict(ChildLine const&)>& m_handler;
    std::size_t m_cap;
    std::string m_line;
    bool m_cut { false };
    bool m_past_cap { false };
};

asio::awaitable<void> read_output(std::shared_ptr<RunState> state)
{
    std::array<char, 8192> buffer;
    std::size_t total = 0;
    std::optional<LineSplitter> lines;
    if (state->on_line)
        lines.emplace(state->on_line, state->line_cap);
    bool stopped = false;
    bool const drain = lines && state->drain_past_stdout_cap;
    while (state->stdout_pipe && (drain || total < state->stdout_cap)) {
        std::error_code error;
        auto wanted = total < state->stdout_cap ? std::min(buffer.size(), state->stdout_cap - total) : buffer.size();
        auto count = co_await state->stdout_pipe->async_read_some(
            asio::buffer(buffer.data(), wanted), asio::redirect_error(asio::use_awaitable, error));
        if (state->finished)
            co_return;
        if (total >= state->stdout_cap && lines)
            lines->mark_past_cap();
        total += count;
        std::string_view chunk { buffer.data(), count };
        if (lines) {
            if (lines->feed(chunk) == LineVerdict::Stop) {
                stopped = true;
                break;
            }
        } else {
            state->stdout_bytes.append(chunk);
        }
        if (error && error != asio::error::interrupted)
            break;
    }
    if (lines && !stopped && state->stdout_pipe)
        lines->finish();
    state->stdout_pipe.reset();
    state->stdout_done = true;
    state->notify();
}

// Sleeps until an event or `until`; answers whether `until` passed.
asio::awaitable<bool> sleep_until(RunState& state, Clock::time_point until)
{
    if (Clock::now() >= until)
        co_return true;
    std::error_code error;
    state.wake.expires_at(until);
    co_await state.wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
    co_return !error && Clock::now() >= until;
}

// Writes the whole line to a non-blocking pipe; false when it could not be written. SIGPIPE is held off on this
// thread so a closed pipe fails the write instead of ending the process.
bool write_stop_line(int fd, std::string const& line)
{
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::size_t done = 0;
    bool broken = false;
    while (done < line.size()) {
        auto written = ::write(fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (broken) {
        timespec zero {};
        ::sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done == line.size();
}

asio::awaitable<void> kill_group(RunState& state)
{
    state.child.signal_group(SIGKILL);
    // The exit follows the signal; the watcher records it.
    while (!state.exit)
        co_await sleep_until(state, Clock::now() + std::chrono::seconds(1));
}

// Asks the child to stop (by its stop line when it has one), then kills the group when it does not.
asio::awaitable<void> stop_child(RunState& state, ChildRunOptions const& options)
{
    if (state.exit) {
        // The child is gone but something it started still holds its output; the zombie keeps the group id ours.
        state.child.signal_group(SIGKILL);
        co_return;
    }
    auto& input = state.child.stdin_pipe();
    if (options.stop_line && input && write_stop_line(input.get(), *options.stop_line)) {
        auto until = Clock::now() + options.stop_grace;
        while (!state.exit && !state.wait_failed) {
            if (co_await sleep_until(state, until))
                break;
        }
        if (state.exit)
            co_return;
    }
    co_await kill_group(state);
}

asio::awaitable<ChildRunResult> supervise(std::shared_ptr<RunState> state, ChildRunOptions options)
{
    auto start = Clock::now();
    auto deadline = start + options.deadline;
    if (options.cancel) {
        options.cancel->on_cancel([weak = std::weak_ptr(state)] {
            if (auto alive = weak.lock()) {
                asio::post(alive->strand, [alive] {
                    alive->cancel_requested = true;
                    alive->notify();
                });
            }
        });
    }

    state->on_line = std::move(options.on_line);
    state->line_cap = options.line_cap;
    state->stdout_cap = options.stdout_cap;
    state->drain_past_stdout_cap = options.past_stdout_cap == StdoutPastCap::DrainLines;
    state->stderr_cap = options.stderr_cap;
    asio::co_spawn(state->strand, watch_exit(state), asio::detached);
    asio::co_spawn(state->strand, read_output(state), asio::detached);
    if (state->stderr_pipe)
        asio::co_spawn(state->strand, read_errors(state), asio::detached);
    else
        state->stderr_done = true;

    ChildRunResult result;
    std::optional<Clock::time_point> exit_due;
    std::optional<Clock::time_point> readers_due;
    while (true) {
        if (state->exit && state->wait_failed) {
            result.ending = ChildEnding::WaitFailed;
            break;
        }
        if (state->exit && state->stdout_done && state->stderr_done) {
            result.ending = ChildEnding::Finished;
            break;
        }
        // Cancel and deadline count while the run still waits for the child itself.
        bool const stops_after_output
            = options.stop_after_output == StopAfterOutput::Counts || !options.exit_grace;
        bool waiting_for_child = !state->stdout_done || (!state->exit && stops_after_output);
        if (waiting_for_child && state->cancel_requested) {
            co_await stop_child(*state, options);
            result.ending = ChildEnding::Cancelled;
            break;
        }
        // The deadline bounds the wait for the exit only: a child that exited in time is answered with what it
        // printed, even while something it started still holds the pipes (the readers' grace bounds that).
        if (waiting_for_child && !state->exit && Clock::now() >= deadline) {
            co_await stop_child(*state, options);
            result.ending = ChildEnding::TimedOut;
            break;
        }
        auto until = deadline;
        if (state->stdout_done && !state->exit && options.exit_grace) {
            if (!exit_due)
                exit_due = Clock::now() + *options.exit_grace;
            if (Clock::now() >= *exit_due) {
                co_await kill_group(*state);
                result.ending = ChildEnding::ExitOverdue;
                break;
            }
            until = std::min(until, *exit_due);
        }
        if (state->exit && (!state->stdout_done || !state->stderr_done)) {
            if (!readers_due)
                readers_due = Clock::now() + options.reader_grace;
            if (Clock::now() >= *readers_due) {
                // Whatever still holds the pipes belongs to the child's group; the zombie keeps the group id ours.
                state->child.signal_group(SIGKILL);
                result.ending = ChildEnding::Finished;
                break;
            }
            until = *readers_due;
        }
        co_await sleep_until(*state, until);
    }

    // What the readers hold now is the output; closing cancels any read still pending.
    state->finished = true;
    if (state->stdout_pipe)
        state->stdout_pipe->close();
    if (state->stderr_pipe)
        state->stderr_pipe->close();
    state->child.stdin_pipe().reset();
    if (state->exit && !state->wait_failed) {
        result.exit_code = state->exit->code;
        result.signal = state->exit->signal;
    }
    if (result.ending == ChildEnding::ExitOverdue || result.ending == ChildEnding::WaitFailed) {
        result.exit_code.reset();
        result.signal.reset();
    }
    // Reaps the zombie (it has exited, so this does not block).
    if (state->exit)
        state->child.try_wait();
    state->wake.cancel();
    result.stdout_bytes = std::move(state->stdout_bytes);
    result.stderr_bytes = std::move(state->stderr_bytes);
    co_return result;
}

asio::awaitable<std::expected<ChildRunResult, std::string>> start_and_supervise(Strand strand, ChildRunOptions options)
{
    options.request.null_stdin = options.input == ChildInput::Null || (options.input == ChildInput::File && options.input_file < 0);
    options.request.stdin_fd = options.input == ChildInput::File ? options.input_file : -1;
    options.request.null_stderr = options.errors == ChildErrors::Null;
    // A killed app leaves no child running. This runs on a thread of the executor's pool, which lives as long as
    // the app (the kernel sends the signal when the starting thread ends, not only the process).
    options.request.end_with_parent = true;
    auto spawned = ChildProcess::spawn(options.request);
    if (!spawned)
        co_return std::unexpected(std::move(spawned.error()));
    auto state = std::make_shared<RunState>(strand, std::move(*spawned));
    auto adopt = [&](UniqueFd& pipe, std::optional<Descriptor>& descriptor) {
        int fd = pipe ? ::fcntl(pipe.get(), F_DUPFD_CLOEXEC, 0) : -1;
        pipe.reset();
        if (fd >= 0)
            descriptor.emplace(strand, fd);
    };
    adopt(state->child.stdout_pipe(), state->stdout_pipe);
    adopt(state->child.stderr_pipe(), state->stderr_pipe);
    if (!state->stdout_pipe)
        state->stdout_done = true;
    co_return co_await supervise(state, std::move(options));
}

}

asio::awaitable<std::expected<ChildRunResult, std::string>> run_child(asio::any_io_executor executor, ChildRunOptions options)
{
    // Every part of the run (readers, exit watch, timers) shares one strand, so they never race.
    auto strand = asio::make_strand(executor);
    co_return co_await asio::co_spawn(strand, start_and_supervise(strand, std::move(options)), asio::use_awaitable);
}

}
