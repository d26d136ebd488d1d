#include "quorvel/stream/run_events.hpp"

#include <exception>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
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

// Awaits `task` unless `stop` comes first (then none, at once). A stopped task still runs to its end on its own:
// a renewal is shared with every other caller and must not be cut off once the service may have rotated the
// refresh token.
template<typename T>
asio::awaitable<std::optional<T>> unless_stopped(asio::awaitable<T> task, std::stop_token const& stop)
{
    struct Shared {
        explicit Shared(asio::any_io_executor executor)
            : done(std::move(executor), 1)
        {
        }
        // Sent once, by whichever comes first: the task's end (false) or the stop (true).
        asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
        // Written before the task's end is sent, so the receiver sees it.
        std::optional<T> value;
        std::exception_ptr failure;
    };
    auto executor = co_await asio::this_coro::executor;
    auto shared = std::make_shared<Shared>(executor);
    auto run = [](std::shared_ptr<Shared> shared, asio::awaitable<T> task) -> asio::awaitable<void> {
        try {
            shared->value.emplace(co_await std::move(task));
        } catch (...) {
            shared->failure = std::current_exception();
        }
        shared->done.try_send(asio::error_code {}, false);
    };
    asio::co_spawn(executor, run(shared, std::move(task)), asio::detached);
    std::stop_callback on_stop { stop, [shared] { shared->done.try_send(asio::error_code {}, true); } };
    bool stopped = co_await shared->done.async_receive(asio::use_awaitable);
    if (stopped)
        co_return std::nullopt;
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    co_return std::move(shared->value);
}

struct Attempt {
    // Set when the answer was not a success: its status and body.
    std::optional<std::uint16_t> error_status;
    std::string error_body;
    Result<StreamEnd> outcome { StreamEnd::Closed };
};

asio::awaitable<Attempt> open_and_read(ApiContext& api, std::string const& run_id, std::string const& token,
    std::optional<std::string> const& last_event_id, std::function<bool(SseFrame const&)> const& send,
    std::stop_token const& stop, RunStreamOptions const& options)
{
    Attempt attempt;
    bool success = false;
    std::optional<sse::Parser::Status> too_large;
    bool refused = false;
    sse::Parser parser;
    std::vector<SseFrame> frames;

    HttpRequest request;
    request.url = api_url(api.base.href(), fmt::format("/v1/runs/{}/events", run_id));
    request.headers.push_back("Authorization: Bearer " + token);
    request.headers.emplace_back("Accept: text/event-stream");
    if (last_event_id)
        request.headers.push_back("Last-Event-ID: " + *last_event_id);
    // The idle limit runs from the success head and again from each piece of body data.
    request.idle_limit = options.idle_limit;
    request.stop = stop;
    request.on_head = [&](long head_status, std::optional<std::uint64_t>) {
        success = head_status >= 200 && head_status <= 299;
        return true;
    };
    request.on_data = [&](std::string_view piece) {
        if (!success) {
            // An error body is read whole but kept small; the API's error bodies are short.
            if (attempt.error_body.size() < sse::BUFFER_LIMIT)
                attempt.error_body.append(piece.substr(0, sse::BUFFER_LIMIT - attempt.error_body.size()));
            return true;
        }
        frames.clear();
        if (auto status = parser.feed(piece, frames); status != sse::Parser::Status::Ok) {
            too_large = status;
            return false;
        }
        for (auto const& frame : frames) {
            if (!send(frame)) {
                refused = true;
                return false;
            }
        }
        return true;
    };

    auto response = co_await api.http->perform(std::move(request));
    if (refused || (!response && response.error().cancelled)) {
        attempt.outcome = StreamEnd::Cancelled;
        co_return attempt;
    }
    if (too_large) {
        auto const* message = *too_large == sse::Parser::Status::TooLarge ? STREAM_TOO_LARGE : STREAM_EVENT_TOO_LARGE;
        attempt.outcome = std::unexpected(QuorvelError { ErrorKind::Http, message });
        co_return attempt;
    }
    if (!response) {
        if (success) {
            attempt.outcome = StreamEnd::Interrupted;
        } else if (response.error().status != 0) {
            // The head arrived but its body could not be read: the status still counts, with a null body.
            attempt.error_status = static_cast<std::uint16_t>(response.error().status);
            attempt.error_body.clear();
        } else {
            attempt.outcome = std::unexpected(api_transport_error(response.error()));
        }
        co_return attempt;
    }
    if (response->idle) {
        attempt.outcome = StreamEnd::Idle;
        co_return attempt;
    }
    if (!success)
        attempt.error_status = static_cast<std::uint16_t>(response->status);
    attempt.outcome = StreamEnd::Closed;
    co_return attempt;
}

asio::awaitable<Result<std::string>> renewed_access_token(ApiContext& api, std::string seen)
{
    if (auto refreshed = co_await refresh_session(api, std::move(seen)); !refreshed)
        co_return std::unexpected(std::move(refreshed.error()));
    co_return co_await current_access_token(api);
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

asio::awaitable<Result<StreamEnd>> stream_run_events(ApiContext& api, std::string run_id,
    std::optional<std::string> last_event_id, std::function<bool(SseFrame const&)> send, std::stop_token stop,
    RunStreamOptions options)
{
    if (!is_valid_run_id(run_id))
        co_return fail(ErrorKind::Validation, "Invalid run ID.");
    auto resume = usable_last_event_id(last_event_id);
    // A cancel must not wait for a renewal that another caller may have started.
    auto token = co_await unless_stopped(current_access_token(api), stop);
    if (!token)
        co_return StreamEnd::Cancelled;
    if (!*token)
        co_return std::unexpected(std::move(token->error()));
    auto attempt = co_await open_and_read(api, run_id, **token, resume, send, stop, options);
    if (attempt.error_status == 401) {
        // One renewal and one new request; a second 401 is answered as it is.
        auto renewed = co_await unless_stopped(renewed_access_token(api, **token), stop);
        if (!renewed)
            co_return StreamEnd::Cancelled;
        if (!*renewed)
            co_return std::unexpected(std::move(renewed->error()));
        attempt = co_await open_and_read(api, run_id, **renewed, resume, send, stop, options);
    }
    if (attempt.error_status)
        co_return std::unexpected(api_status_error(*attempt.error_status, parse_body(attempt.error_body)));
    co_return attempt.outcome;
}

}
