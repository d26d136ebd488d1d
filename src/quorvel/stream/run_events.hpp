#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

inline constexpr std::chrono::milliseconds STREAM_IDLE_LIMIT { 45'000 };
inline constexpr char const* STREAM_TOO_LARGE = "Event stream line exceeds 1 MiB";

// A UUID as 32 hex digits, the 36-character form, that form in braces, or after "urn:uuid:".
bool is_valid_run_id(std::string_view id);
// Only 1 to 32 ASCII digits are sent as "Last-Event-ID".
std::optional<std::string> usable_last_event_id(std::optional<std::string> const& id);

struct RunStreamOptions {
    std::chrono::milliseconds idle_limit { STREAM_IDLE_LIMIT };
};

// Streams a run's events until the body ends, goes idle, breaks or `cancelled` is set. `send` gets each
// frame in order and answers false when nobody takes it any more. Blocks its thread for the whole stream.
[[nodiscard]] Result<StreamEnd> stream_run_events(ApiContext& api, std::string const& run_id,
    std::optional<std::string> const& last_event_id, std::function<bool(SseFrame const&)> const& send,
    std::atomic<bool> const& cancelled, RunStreamOptions options = {});

}
