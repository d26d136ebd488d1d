#include "services/executor/supervisor_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvel {

std::shared_ptr<SupervisorLink> SupervisorLink::create()
{
    return std::shared_ptr<SupervisorLink>(new SupervisorLink());
}

void SupervisorLink::on_wake(std::function<void()> wake)
{
    std::lock_guard lock { m_mutex };
    m_wake = std::move(wake);
}

void SupervisorLink::wake() const
{
    std::function<void()> wake;
    {
        std::lock_guard lock { m_mutex };
        wake = m_wake;
    }
    if (wake)
        wake();
}

void SupervisorLink::changed()
{
    m_changed.notify_all();
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock { m_mutex };
        for (auto const& [id, waiter] : m_waiters)
            waiters.push_back(waiter);
    }
    for (auto const& waiter : waiters)
        waiter();
}

asio::awaitable<bool> SupervisorLink::await_change(std::function<bool()> ready, std::chrono::milliseconds limit)
{
    // The timer lives on a strand of its own, so the wake-ups posted from other threads never race its wait.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto wait = [self = shared_from_this(), strand, ready = std::move(ready), limit]() -> asio::awaitable<bool> {
        auto timer = std::make_shared<asio::steady_timer>(strand, limit);
        while (true) {
            std::uint64_t id;
            {
                std::lock_guard lock { self->m_mutex };
                if (ready())
                    co_return true;
                id = self->m_next_waiter++;
                self->m_waiters.emplace(id, [strand, weak = std::weak_ptr(timer)] {
                    asio::post(strand, [weak] {
                        if (auto timer = weak.lock())
                            timer->cancel();
                    });
                });
            }
            std::error_code error;
            co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
            std::lock_guard lock { self->m_mutex };
            self->m_waiters.erase(id);
            // Not cancelled: the limit passed.
            if (!error)
                co_return ready();
        }
    };
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto task = asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
    co_return co_await std::move(task);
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

asio::awaitable<SupervisorLink::SendResult> SupervisorLink::send(std::string text)
{
    while (true) {
        auto result = try_send(text);
        if (result != SendResult::Full)
            co_return result;
        // Room comes when the supervisor takes the commands; it always ends, and closing counts as a change.
        co_await await_change([this] { return m_closed || m_commands.size() < COMMAND_CHANNEL_CAPACITY; },
            std::chrono::hours(24));
    }
}

std::vector<std::string> SupervisorLink::take_commands()
{
    std::vector<std::string> taken;
    {
        std::lock_guard lock { m_mutex };
        taken.assign(std::make_move_iterator(m_commands.begin()), std::make_move_iterator(m_commands.end()));
        m_commands.clear();
    }
    changed();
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
    changed();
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
    changed();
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

asio::awaitable<bool> SupervisorLink::await_finished(std::chrono::milliseconds limit)
{
    co_return co_await await_change([this] { return m_finished; }, limit);
}

}
