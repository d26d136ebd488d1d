#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvel {

// Holds every caller until released, as a notification server or a keyring waiting on an unlock prompt the
// artist ignores does; counts the callers it holds.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock { m_mutex };
        ++m_waiting;
        m_open.wait(lock, [&] { return m_released; });
        --m_waiting;
    }
    void release()
    {
        std::lock_guard lock { m_mutex };
        m_released = true;
        m_open.notify_all();
    }
    int waiting()
    {
        std::lock_guard lock { m_mutex };
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_open;
    bool m_released { false };
    int m_waiting { 0 };
};

}
