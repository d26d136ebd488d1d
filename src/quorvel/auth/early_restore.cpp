#include "quorvel/auth/early_restore.hpp"

#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "log/logging.hpp"
#include "quorvel/auth/account.hpp"
#include "quorvel/auth/session_manager.hpp"

namespace quorvel {

void EarlyRestore::start(asio::any_io_executor executor, std::shared_ptr<ApiContext> api)
{
    {
        auto slot = m_state->slot.lock();
        if (slot->started)
            return;
        slot->started = true;
        slot->open = true;
        // Free until now: nobody waits before `open` is set.
        m_state->held = m_state->running.try_lock();
    }
    auto restore = [](std::shared_ptr<State> state, std::shared_ptr<ApiContext> api) -> asio::awaitable<void> {
        std::optional<Outcome> outcome;
        try {
            outcome = co_await restore_session(*api);
        } catch (std::exception const& error) {
            log::warn(AUTH_TARGET, "The early session restore failed unexpectedly: {}", error.what());
        }
        state->slot.lock()->outcome = std::move(outcome);
        // After the outcome is in place: a waiting `take` resumes.
        state->held.reset();
    };
    asio::co_spawn(std::move(executor), restore(m_state, std::move(api)), asio::detached);
}

asio::awaitable<std::optional<EarlyRestore::Outcome>> EarlyRestore::take()
{
    auto state = m_state;
    if (!state->slot.lock()->open)
        co_return std::nullopt;
    auto finished = co_await state->running.lock();
    auto slot = state->slot.lock();
    if (!slot->open)
        co_return std::nullopt;
    slot->open = false;
    auto outcome = std::exchange(slot->outcome, std::nullopt);
    if (!outcome || !outcome->has_value())
        co_return std::nullopt;
    co_return outcome;
}

void EarlyRestore::drop()
{
    auto slot = m_state->slot.lock();
    slot->open = false;
    slot->outcome.reset();
}

}
