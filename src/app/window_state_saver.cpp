#include "app/window_state_saver.hpp"

#include <utility>

namespace quorvel::shell {

WindowStateSaver::WindowStateSaver(Post post, Write write)
    : m_post(std::move(post))
    , m_write(std::move(write))
{
}

void WindowStateSaver::save(WindowStates states)
{
    {
        std::lock_guard lock { m_mutex };
        if (m_finished)
            return;
        m_pending = std::move(states);
        if (m_queued)
            return;
        m_queued = true;
    }
    m_post([this] { write_pending(); });
}

void WindowStateSaver::write_pending() noexcept
{
    std::unique_lock lock { m_mutex };
    while (m_pending && !m_finished) {
        auto states = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        try {
            m_write(states);
        } catch (...) {
            // The next change writes again.
        }
        lock.lock();
        m_writing = false;
        m_written.notify_all();
    }
    m_queued = false;
}

void WindowStateSaver::finish(WindowStates const& final_states)
{
    {
        std::unique_lock lock { m_mutex };
        m_finished = true;
        m_pending.reset();
        m_written.wait(lock, [this] { return !m_writing; });
    }
    m_write(final_states);
}

}
