#pragma once

#include <cstddef>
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

// At most `count` holders at once, for coroutines: a task that finds every slot taken is suspended, not its thread,
// and resumed on its own executor when a slot is given back (first come, first served).
class AsyncSlots {
public:
    class Slot {
    public:
        Slot() = default;
        explicit Slot(AsyncSlots& slots)
            : m_slots(&slots)
        {
        }
        Slot(Slot&& other) noexcept
            : m_slots(std::exchange(other.m_slots, nullptr))
        {
        }
        Slot& operator=(Slot&& other) noexcept
        {
            if (this != &other) {
                release();
                m_slots = std::exchange(other.m_slots, nullptr);
            }
            return *this;
        }
        ~Slot() { release(); }

    private:
        void release()
        {
            if (auto* slots = std::exchange(m_slots, nullptr))
                slots->give_back();
        }
        AsyncSlots* m_slots { nullptr };
    };

    explicit AsyncSlots(std::size_t count)
        : m_free(count)
    {
    }
    AsyncSlots(AsyncSlots const&) = delete;
    AsyncSlots& operator=(AsyncSlots const&) = delete;

    asio::awaitable<Slot> take()
    {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                auto resume = [shared, work] { asio::post(work, [shared] { std::move (*shared)(); }); };
                {
                    std::lock_guard state { m_state };
                    if (m_free == 0) {
                        m_waiters.emplace_back(std::move(resume));
                        return;
                    }
                    --m_free;
                }
                resume();
            },
            asio::use_awaitable);
        co_return Slot { *this };
    }

    // For code outside coroutines (tests, start-up): takes a slot only when one is free.
    [[nodiscard]] std::optional<Slot> try_take()
    {
        std::lock_guard state { m_state };
        if (m_free == 0)
            return std::nullopt;
        --m_free;
        return Slot { *this };
    }

private:
    void give_back()
    {
        std::function<void()> next;
        {
            std::lock_guard state { m_state };
            if (m_waiters.empty()) {
                ++m_free;
                return;
            }
            // Handed straight to the next waiter: the count of free slots stays.
            next = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
        next();
    }

    // Guards only the fields below, never held across a wait.
    std::mutex m_state;
    std::size_t m_free;
    std::deque<std::function<void()>> m_waiters;
};

}
