#include "generated/command_bodies.hpp"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/quorvel.hpp"
#include "app/runtime.hpp"
#include "quorvel/stream/run_events.hpp"

namespace quorvel::commands {

namespace {

// The cancel handle a stream registers; its flag tells the clean-up which entry is its own.
struct StreamCancel {
    std::shared_ptr<std::atomic<bool>> cancelled;
    void operator()() const { *cancelled = true; }
};

}

asio::awaitable<std::expected<StreamEnd, QuorvelError>> api_stream_run_events(
    Quorvel& qo, std::string stream_id, std::string run_id, std::optional<std::string> last_event_id, Channel<SseFrame> channel)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    CancelHandle replaced;
    {
        auto streams = qo.run_streams.lock();
        auto& slot = (*streams)[stream_id];
        replaced = std::move(slot);
        slot = StreamCancel { cancelled };
    }
    // A newer stream with the same id replaces the older one.
    if (replaced)
        replaced();

    // A stream may last for hours: it reads on the blocking pool, not on a runtime thread.
    auto api = qo.api;
    auto read = [api, run_id, last_event_id, cancelled, &channel]() -> asio::awaitable<Result<StreamEnd>> {
        co_return stream_run_events(
            *api, run_id, last_event_id,
            [&channel](SseFrame const& frame) {
                channel.send(frame);
                return true;
            },
            *cancelled);
    };
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto task = asio::co_spawn(blocking_pool(), std::move(read), asio::use_awaitable);
    auto outcome = co_await std::move(task);

    {
        // Only this stream's own entry goes: a newer stream under the same id stays cancellable.
        auto streams = qo.run_streams.lock();
        auto it = streams->find(stream_id);
        if (it != streams->end()) {
            auto const* mine = it->second.target<StreamCancel>();
            if (mine && mine->cancelled == cancelled)
                streams->erase(it);
        }
    }
    co_return outcome;
}

}
