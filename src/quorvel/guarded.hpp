#pragma once

#include <mutex>
#include <utility>

namespace quorvel {

// A value reachable only under its own mutex. C++ locks are never poisoned: a holder that throws
// releases the lock while unwinding, so no "poisoned" state exists to report.
template<typename T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& mutex, T& value)
            : m_lock(mutex)
            , m_value(value)
        {
        }
        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T& m_value;
    };

    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    Access lock() { return Access { m_mutex, m_value }; }

    T copy()
    {
        std::lock_guard lock { m_mutex };
        return m_value;
    }

    void replace(T value)
    {
        std::lock_guard lock { m_mutex };
        m_value = std::move(value);
    }

private:
    std::mutex m_mutex;
    T m_value {};
};

}
