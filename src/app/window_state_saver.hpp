#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "app/window_state.hpp"

// Saves the window states off the GTK thread: the file is written whole with two fsyncs, which a slow or network
// disk can make take seconds. Only the latest state is written, and never two writes at once (they would race on
// the same temporary file).

namespace quorvel::shell {

class WindowStateSaver {
public:
    using Task = std::function<void()>;
    // Runs a task on a thread that may block (the blocking pool).
    using Post = std::function<void(Task)>;
    // Writes the states and reports a failure itself.
    using Write = std::function<void(WindowStates const&)>;

    WindowStateSaver(Post post, Write write);

    // Any thread; never waits. Replaces a state not written yet; a write in progress is followed by one of the latest
    // state once it is done. Ignored after finish().
    void save(WindowStates states);

    // The exit's save: waits for a write in progress (never for a queued one that has not started), then writes
    // `final_states` on the calling thread. Later saves are ignored, so nothing overwrites it.
    void finish(WindowStates const& final_states);

private:
    void write_pending() noexcept;

    Post m_post;
    Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::optional<WindowStates> m_pending;
    // A task is posted and has not yet ended.
    bool m_queued { false };
    bool m_writing { false };
    bool m_finished { false };
};

}
