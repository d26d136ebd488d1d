#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/child_process.hpp"

// One run of a child program, awaited on the async runtime: its exit is watched through its process descriptor and
// its output pipes are read as asio descriptors, so no thread sleeps or blocks on the child. The child runs in a
// process group of its own; a run that overruns its deadline or is cancelled ends the whole group. The child is
// started with `SpawnRequest::end_with_parent`: it is killed when the app ends, `kill -9` included, so the
// executor's threads must outlive the run (the app's pools do).

namespace quorvel::platform {

// Asks a running child run to stop. Safe to use from any thread, before, during or after the run.
class ChildCancel {
public:
    void cancel();
    bool cancelled() const;
    // Runs `notify` once on cancellation (at once when already cancelled). The run installs its own.
    void on_cancel(std::function<void()> notify);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled { false };
    std::function<void()> m_notify;
};

enum class ChildInput {
    Null, // the null device
    Pipe, // a pipe the run keeps for the stop line
    File, // `ChildRunOptions::input_file`, read from its current offset
};

enum class ChildErrors {
    Null, // the null device
    Capture, // read up to `stderr_cap`
};

// One line of standard output, without its line end.
struct ChildLine {
    std::string_view bytes;
    // The line was longer than `line_cap`; `bytes` holds its start.
    bool cut { false };
    // The line ended after `stdout_cap` bytes of output (StdoutPastCap::DrainLines only).
    bool past_cap { false };
};

enum class LineVerdict {
    Continue,
    // Stop reading standard output, as when it ended.
    Stop,
};

enum class StopAfterOutput {
    // Cancel and deadline stop the run until both the exit and the end of standard output were seen (the
    // deadline: until the exit).
    Counts,
    // Once standard output ended they are not looked at: the run waits only for the exit, for `exit_grace`
    // (the deadline still bounds it when there is no grace).
    Ignored,
};

enum class StdoutPastCap {
    // The pipe is closed and the output counts as ended.
    Close,
    // With a line handler: the output is still read to its end, each line marked `past_cap`; nothing is kept, so a
    // chatty child neither fills memory nor loses the one line the caller waits for.
    DrainLines,
};

struct ChildRunOptions {
    SpawnRequest request;
    ChildInput input { ChildInput::Null };
    // Standard input for ChildInput::File; the caller keeps it open until the run has started.
    int input_file { -1 };
    ChildErrors errors { ChildErrors::Capture };
    // Bytes of standard output read at most; then the pipe is closed and the output counts as ended, so a child
    // that keeps writing fails instead of being buffered.
    std::size_t stdout_cap { 4 * 1024 * 1024 };
    StdoutPastCap past_stdout_cap { StdoutPastCap::Close };
    std::size_t stderr_cap { 64 * 1024 };
    // With a line handler, standard output goes to it line by line (a last line without line end included) and
    // is not kept; without one it is kept as bytes in `ChildRunResult::stdout_bytes`.
    std::function<LineVerdict(ChildLine const&)> on_line {};
    std::size_t line_cap { 8 * 1024 };
    // From the start until the exit, and until the end of standard output while the child runs. Once the exit was
    // seen it no longer counts: the readers get `reader_grace` and the run finishes with what they read.
    std::chrono::milliseconds deadline { std::chrono::seconds(60) };
    // How long the run waits for the child's exit once standard output ended; none: until the deadline.
    std::optional<std::chrono::milliseconds> exit_grace {};
    // How long the readers may go on after the exit: a process the child started may hold the pipes. After it the
    // group is killed and what was read stays.
    std::chrono::milliseconds reader_grace { std::chrono::seconds(2) };
    std::shared_ptr<ChildCancel> cancel {};
    // Written to standard input (ChildInput::Pipe) on cancel or deadline; the group is killed when the write fails
    // or the child has not exited `stop_grace` later. None: the group is killed at once.
    std::optional<std::string> stop_line {};
    std::chrono::milliseconds stop_grace { std::chrono::seconds(10) };
    StopAfterOutput stop_after_output { StopAfterOutput::Counts };
};

enum class ChildEnding {
    // Exited, and its standard output ended (or its readers were given up on after `reader_grace`).
    Finished,
    // Standard output ended, but the exit did not come within `exit_grace`: the group was killed.
    ExitOverdue,
    TimedOut,
    Cancelled,
    // Waiting for the exit failed.
    WaitFailed,
};

struct ChildRunResult {
    ChildEnding ending { ChildEnding::Finished };
    // Present when the child exited normally.
    std::optional<int> exit_code;
    std::optional<int> signal;
    // Raw bytes (not checked as UTF-8); empty with a line handler.
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Starts the child and awaits its run on `executor` (a strand of its own is made from it). The error is the
// system's reason the child could not be started. Never throws for the child's behaviour.
asio::awaitable<std::expected<ChildRunResult, std::string>> run_child(asio::any_io_executor executor, ChildRunOptions options);

}
