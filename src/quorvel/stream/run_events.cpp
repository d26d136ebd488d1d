#include "quorvel/stream/run_events.hpp"

#include <fmt/format.h>

#include "quorvel/api/api_client.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/endpoints.hpp"
#include "quorvel/sse/parser.hpp"

namespace quorvel {

namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated_uuid(std::string_view id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !is_hex(id[i]))
            return false;
    }
    return true;
}

enum class Stop {
    None,
    Idle,
    TooLarge,
    Refused,
    Cancelled,
};

struct Attempt {
    // Set when the answer was not a success: its status and body.
    std::optional<std::uint16_t> error_status;
    std::string error_body;
    Result<StreamEnd> outcome { StreamEnd::Closed };
};

Attempt open_and_read(ApiContext& api, std::string const& run_id, std::string const& token,
    std::optional<std::string> const& last_event_id, std::function<bool(SseFrame const&)> const& send,
    std::atomic<bool> const& cancelled, RunStreamOptions const& options)
{
    using Clock = std::chrono::steady_clock;
    Attempt attempt;
    long status = 0;
    bool success = false;
    Stop stop = Stop::None;
    auto deadline = Clock::time_point::max();
    sse::Parser parser;
    std::vector<SseFrame> frames;

    HttpRequest request;
    request.url = api_url(api.base.href(), fmt::format("/v1/runs/{}/events", run_id));
    request.headers.push_back("Authorization: Bearer " + token);
    request.headers.emplace_back("Accept: text/event-stream");
    if (last_event_id)
        request.headers.push_back("Last-Event-ID: " + *last_event_id);
    request.on_head = [&](long head_status, std::optional<std::uint64_t>) {
        status = head_status;
        success = status >= 200 && status <= 299;
        if (success)
            deadline = Clock::now() + options.idle_limit;
        return true;
    };
    request.on_data = [&](std::string_view piece) {
        if (!success) {
            // An error body is read whole but kept small; the API's error bodies are short.
            if (attempt.error_body.size() < sse::BUFFER_LIMIT)
                attempt.error_body.append(piece.substr(0, sse::BUFFER_LIMIT - attempt.error_body.size()));
            return true;
        }
        if (cancelled) {
            stop = Stop::Cancelled;
            return false;
        }
        frames.clear();
        if (parser.feed(piece, frames) != sse::Parser::Status::Ok) {
            stop = Stop::TooLarge;
            return false;
        }
        for (auto const& frame : frames) {
            if (!send(frame)) {
                stop = Stop::Refused;
                return false;
            }
        }
        deadline = Clock::now() + options.idle_limit;
        return true;
    };
    request.keep_going = [&] {
        if (cancelled) {
            stop = Stop::Cancelled;
            return false;
        }
        if (success && Clock::now() >= deadline) {
            stop = Stop::Idle;
            return false;
        }
        return true;
    };

    auto response = api.http->perform(request);
    if (cancelled || stop == Stop::Cancelled || stop == Stop::Refused) {
        attempt.outcome = StreamEnd::Cancelled;
        return attempt;
    }
    if (stop == Stop::Idle) {
        attempt.outcome = StreamEnd::Idle;
        return attempt;
    }
    if (stop == Stop::TooLarge) {
        attempt.outcome = std::unexpected(QuorvelError { ErrorKind::Http, STREAM_TOO_LARGE });
        return attempt;
    }
    if (!response) {
        if (success)
            attempt.outcome = StreamEnd::Interrupted;
        else
            attempt.outcome = std::unexpected(api_transport_error(response.error()));
        return attempt;
    }
    if (!success)
        attempt.error_status = static_cast<std::uint16_t>(response->status);
    attempt.outcome = StreamEnd::Closed;
    return attempt;
}

}

bool is_valid_run_id(std::string_view id)
{
    if (id.size() == 32)
        return std::ranges::all_of(id, is_hex);
    if (id.size() == 38 && id.front() == '{' && id.back() == '}')
        return is_hyphenated_uuid(id.substr(1, 36));
    if (id.size() == 45) {
        auto prefix = id.substr(0, 9);
        std::string lower;
        for (char c : prefix)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return lower == "urn:uuid:" && is_hyphenated_uuid(id.substr(9));
    }
    return is_hyphenated_uuid(id);
}

std::optional<std::string> usable_last_event_id(std::optional<std::string> const& id)
{
    if (!id || id->empty() || id->size() > 32)
        return std::nullopt;
    if (!std::ranges::all_of(*id, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return id;
}

Result<StreamEnd> stream_run_events(ApiContext& api, std::string const& run_id,
    std::optional<std::string> const& last_event_id, std::function<bool(SseFrame const&)> const& send,
    std::atomic<bool> const& cancelled, RunStreamOptions options)
{
    if (!is_valid_run_id(run_id))
        return fail(ErrorKind::Validation, "Invalid run ID.");
    auto resume = usable_last_event_id(last_event_id);
    auto token = current_access_token(api);
    if (!token)
        return std::unexpected(std::move(token.error()));
    if (cancelled)
        return StreamEnd::Cancelled;
    auto attempt = open_and_read(api, run_id, *token, resume, send, cancelled, options);
    if (attempt.error_status == 401) {
        // One renewal and one new request; a second 401 is answered as it is.
        if (auto refreshed = refresh_session(api, *token); !refreshed)
            return std::unexpected(std::move(refreshed.error()));
        token = current_access_token(api);
        if (!token)
            return std::unexpected(std::move(token.error()));
        if (cancelled)
            return StreamEnd::Cancelled;
        attempt = open_and_read(api, run_id, *token, resume, send, cancelled, options);
    }
    if (attempt.error_status)
        return std::unexpected(api_status_error(*attempt.error_status, parse_body(attempt.error_body)));
    return attempt.outcome;
}

}
