#include "generated/command_bodies.hpp"

#include <stop_token>

#include "services/state/quorvel.hpp"
#include "quorvel/stream/run_events.hpp"

namespace quorvel::commands {

namespace {

// The cancel handle a stream registers; its stop state tells the clean-up which entry is its own.
struct StreamCancel {
    std::stop_source source;
    void operator()() const
    {
        auto copy = source;
        copy.request_stop();
    }
};

}

asio::awaitable<std::expected<StreamEnd, QuorvelError>> api_stream_run_events(
    Quorvel& qo, std::string stream_id, std::string run_id, std::optional<std::string> last_event_id, Channel<SseFrame> channel)
{
    std::stop_source stop;
    CancelHandle replaced;
    {
        auto streams = qo.run_streams.lock();
        auto& slot = (*streams)[stream_id];
        replaced = std::move(slot);
        slot = StreamCancel { stop };
    }
    // A newer stream with the same id replaces the older one.
    if (replaced)
        replaced();

    // The stream is awaited on the network loop: no thread waits for its events, and a stop aborts the
    // transfer at once. Frames the page no longer takes end the stream as cancelled.
    auto api = qo.api;
    auto outcome = co_await stream_run_events(
        *api, run_id, last_event_id, [&channel](SseFrame const& frame) { return channel.send(frame); }, stop.get_token());

    {
        // Only this stream's own entry goes: a newer stream under the same id stays cancellable.
        auto streams = qo.run_streams.lock();
        auto it = streams->find(stream_id);
        if (it != streams->end()) {
            auto const* mine = it->second.target<StreamCancel>();
            if (mine && mine->source == stop)
                streams->erase(it);
        }
    }
    co_return outcome;
}

}
