#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

inline constexpr std::chrono::milliseconds STREAM_IDLE_LIMIT { 45'000 };
inline constexpr char const* STREAM_TOO_LARGE = "Event stream line exceeds 1 MiB";
inline constexpr char const* STREAM_EVENT_TOO_LARGE = "Event stream event exceeds 32 MiB";

// A UUID as 32 hex digits, the 36-character form, that form in braces, or after "urn:uuid:".
bool is_valid_run_id(std::string_view id);
// Only 1 to 32 ASCII digits are sent as "Last-Event-ID".
std::optional<std::string> usable_last_event_id(std::optional<std::string> const& id);

struct RunStreamOptions {
    std::chrono::milliseconds idle_limit { STREAM_IDLE_LIMIT };
};

// Streams a run's events until the body ends, goes idle, breaks or `stop` is requested (which aborts the
// transfer at once). `send` gets each frame in order, on the network loop, and answers false when nobody
// takes it any more.
[[nodiscard]] asio::awaitable<Result<StreamEnd>> stream_run_events(ApiContext& api, std::string run_id,
    std::optional<std::string> last_event_id, std::function<bool(SseFrame const&)> send, std::stop_token stop,
    RunStreamOptions options = {});

}
