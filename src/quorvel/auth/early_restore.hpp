#pragma once

#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/async_mutex.hpp"
#include "quorvel/error.hpp"
#include "quorvel/guarded.hpp"

namespace quorvel {

// The session restore of a windowed start, begun as soon as the app state exists instead of when the page asks:
// the keyring read, the renewal and the account check then run while the web process starts. The page's first
// restore takes the result (waiting for it if it is still under way); later restores run as before.
class EarlyRestore {
public:
    using Outcome = Result<std::optional<Account>>;

    EarlyRestore() = default;
    EarlyRestore(EarlyRestore const&) = delete;
    EarlyRestore& operator=(EarlyRestore const&) = delete;

    // Starts `restore_session` on `executor`; once per instance, later calls do nothing.
    void start(asio::any_io_executor executor, std::shared_ptr<ApiContext> api);

    // The early outcome, once, for the first caller after `start`; none when nothing was started, it was taken
    // or dropped, or it failed (a failure is not handed on: the caller restores again, which may succeed now).
    [[nodiscard]] asio::awaitable<std::optional<Outcome>> take();

    // A sign-in or sign-out makes the outcome stale; it is never handed out after this.
    void drop();

private:
    struct State {
        // Held by the restore from its start to its end, so `take` waits on it without holding a thread.
        AsyncMutex running;
        // The restore's hold on `running`; declared after it, so a state dropped mid-restore (the end of the
        // process) lets go before the mutex goes. Touched only by `start` and then by the restore itself.
        std::optional<AsyncMutex::Guard> held;
        struct Slot {
            bool started = false;
            // An outcome may still be handed out: from `start` until the first `take` or a `drop`.
            bool open = false;
            std::optional<Outcome> outcome;
        };
        Guarded<Slot> slot;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}
