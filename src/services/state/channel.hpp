#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/state/app_handle.hpp"
#include "quorvel/json/codec.hpp"

namespace quorvel {

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// Reads the page's serialised channel ("__CHANNEL__:" + decimal callback id).
std::optional<std::uint32_t> parse_channel_id(std::string_view text);

// A channel argument: messages reach the page's callback in order, each numbered; the end marker goes
// when the command is done with the channel (close() or destruction), so the page can release it.
template<typename T>
class Channel {
public:
    Channel(std::shared_ptr<AppHandle> app, std::uint32_t id)
        : m_state(std::make_shared<State>(std::move(app), id))
    {
    }
    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept = default;
    ~Channel() { close(); }

    std::uint32_t id() const { return m_state->id; }

    // False when the message cannot reach the page any more (the channel is closed, or the page that made
    // it is gone); the caller then stops producing.
    bool send(T const& message)
    {
        if (!m_state)
            return false;
        std::lock_guard lock { m_state->mutex };
        if (m_state->closed || !m_state->app->channel_receiving(m_state->id))
            return false;
        nlohmann::ordered_json frame;
        frame["index"] = m_state->next_index++;
        // Unqualified, so the named types' own encoders (namespace quorvel) are found too.
        using json::encode;
        frame["message"] = encode(message);
        m_state->app->send_channel_frame(m_state->id, frame);
        return true;
    }

    void close()
    {
        if (!m_state)
            return;
        std::lock_guard lock { m_state->mutex };
        if (m_state->closed)
            return;
        m_state->closed = true;
        nlohmann::ordered_json frame;
        frame["index"] = m_state->next_index;
        frame["end"] = true;
        m_state->app->send_channel_frame(m_state->id, frame);
    }

private:
    struct State {
        State(std::shared_ptr<AppHandle> app_handle, std::uint32_t channel_id)
            : app(std::move(app_handle))
            , id(channel_id)
        {
        }
        std::shared_ptr<AppHandle> app;
        std::uint32_t id;
        std::mutex mutex;
        std::uint64_t next_index { 0 };
        bool closed { false };
    };
    // Behind a pointer so that a moved-from channel sends nothing, not even an end marker.
    std::shared_ptr<State> m_state;
};

}
