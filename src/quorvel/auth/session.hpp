#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "generated/types.hpp"

namespace quorvel {

struct AccessToken {
    std::string token;
    // Whole seconds since 1970.
    std::uint64_t expires_at {};

    bool operator==(AccessToken const&) const = default;
};

// The signed-in session held by the API context.
struct Session {
    std::optional<AccessToken> access;
    std::optional<Account> account;
    // Advanced by every sign-out, so a renewal that started before it never writes its tokens back.
    std::uint64_t generation {};
};

struct TokenPair {
    std::string access_token;
    std::string refresh_token;
};

// The current access token for followers (the helper supervisor): a single value with a change counter.
class TokenWatch {
public:
    void publish(std::optional<AccessToken> token)
    {
        {
            std::lock_guard lock { m_mutex };
            m_value = std::move(token);
            ++m_version;
        }
        m_changed.notify_all();
        std::vector<std::shared_ptr<std::function<void()>>> listeners;
        {
            std::lock_guard lock { m_mutex };
            for (auto const& weak : m_listeners) {
                if (auto listener = weak.lock())
                    listeners.push_back(std::move(listener));
            }
        }
        for (auto const& listener : listeners)
            (*listener)();
    }

    // Runs `listener` after every later publish, on the publishing thread, for as long as the answered handle
    // is kept. The listener must not block: followers on the event loop only post a wake-up.
    [[nodiscard]] std::shared_ptr<void> subscribe(std::function<void()> listener)
    {
        auto handle = std::make_shared<std::function<void()>>(std::move(listener));
        std::lock_guard lock { m_mutex };
        std::erase_if(m_listeners, [](auto const& weak) { return weak.expired(); });
        m_listeners.push_back(handle);
        return handle;
    }

    std::pair<std::optional<AccessToken>, std::uint64_t> current()
    {
        std::lock_guard lock { m_mutex };
        return { m_value, m_version };
    }

    // Waits until the counter passes `seen` or the time runs out; answers the latest value and counter.
    template<typename Duration>
    std::pair<std::optional<AccessToken>, std::uint64_t> wait_changed(std::uint64_t seen, Duration timeout)
    {
        std::unique_lock lock { m_mutex };
        m_changed.wait_for(lock, timeout, [&] { return m_version != seen; });
        return { m_value, m_version };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<AccessToken> m_value;
    std::uint64_t m_version {};
    std::vector<std::weak_ptr<std::function<void()>>> m_listeners;
};

}
