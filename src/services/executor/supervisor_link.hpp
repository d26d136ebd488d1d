#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace quorvel {

inline constexpr std::size_t COMMAND_CHANNEL_CAPACITY = 32;

// The shutdown signal and the command channel between the manager and one supervisor, and the supervisor's end.
// Safe from any thread; nothing here holds a thread while it waits.
class SupervisorLink : public std::enable_shared_from_this<SupervisorLink> {
public:
    [[nodiscard]] static std::shared_ptr<SupervisorLink> create();

    // Sticky: once asked, the supervisor shuts its helper down and ends.
    void request_shutdown();
    bool shutdown_requested() const;

    enum class SendResult {
        Sent,
        Full,
        // The supervisor has ended or its sending ends were dropped.
        Closed,
    };
    SendResult try_send(std::string text);
    // Waits while the channel is full; the awaiting task is suspended, not its thread.
    asio::awaitable<SendResult> send(std::string text);
    std::vector<std::string> take_commands();
    bool has_commands() const;

    // What dropping the manager's ends does: the supervisor is told to stop and nothing more can be sent.
    void release();

    void mark_finished();
    bool finished() const;
    // True when the supervisor ended within `limit`. Blocks the calling thread: only for the exit of the application.
    bool wait_finished(std::chrono::milliseconds limit) const;
    // The same, awaited.
    asio::awaitable<bool> await_finished(std::chrono::milliseconds limit);

    // Runs `wake` after a shutdown request or a new command, on the thread that made it; the supervisor sets it to
    // post a wake-up to its strand, and clears it (an empty function) when it ends.
    void on_wake(std::function<void()> wake);

private:
    SupervisorLink() = default;
    void wake() const;
    // Runs the waiters of `await_change`; called with the lock released.
    void changed();
    // Awaits until `ready` (called under the lock) holds or `limit` passed; answers its last value.
    asio::awaitable<bool> await_change(std::function<bool()> ready, std::chrono::milliseconds limit);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_shutdown { false };
    bool m_closed { false };
    bool m_finished { false };
    std::deque<std::string> m_commands;
    std::function<void()> m_wake;
    std::map<std::uint64_t, std::function<void()>> m_waiters;
    std::uint64_t m_next_waiter { 0 };
};

}
