#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvel {

// A mutex for coroutines: a task that finds it held is suspended, not its thread, and is resumed on its own
// executor when its turn comes (first come, first served). Held across awaits, such as a renewal request.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex& mutex)
            : m_mutex(&mutex)
        {
        }
        Guard(Guard&& other) noexcept
            : m_mutex(std::exchange(other.m_mutex, nullptr))
        {
        }
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

    private:
        void release()
        {
            if (auto* mutex = std::exchange(m_mutex, nullptr))
                mutex->unlock();
        }
        AsyncMutex* m_mutex { nullptr };
    };

    AsyncMutex() = default;
    AsyncMutex(AsyncMutex const&) = delete;
    AsyncMutex& operator=(AsyncMutex const&) = delete;

    asio::awaitable<Guard> lock()
    {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                auto resume = [shared, work] { asio::post(work, [shared] { std::move (*shared)(); }); };
                {
                    std::lock_guard state { m_state };
                    if (m_locked) {
                        m_waiters.emplace_back(std::move(resume));
                        return;
                    }
                    m_locked = true;
                }
                resume();
            },
            asio::use_awaitable);
        co_return Guard { *this };
    }

    // For code outside coroutines (tests, start-up): takes the mutex only when it is free.
    [[nodiscard]] std::optional<Guard> try_lock()
    {
        std::lock_guard state { m_state };
        if (m_locked)
            return std::nullopt;
        m_locked = true;
        return Guard { *this };
    }

private:
    void unlock()
    {
        std::function<void()> next;
        {
            std::lock_guard state { m_state };
            if (m_waiters.empty()) {
                m_locked = false;
                return;
            }
            // Handed straight to the next waiter: it stays locked.
            next = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
        next();
    }

    // Guards only the fields below, never held across a wait.
    std::mutex m_state;
    bool m_locked { false };
    std::deque<std::function<void()>> m_waiters;
};

}
