#pragma once

#include <optional>

#include "quorvel/async_slots.hpp"

namespace quorvel {

// A mutex for coroutines: one slot. A task that finds it held is suspended, not its thread, and is resumed on its own
// executor when its turn comes (first come, first served). Held across awaits, such as a renewal request.
class AsyncMutex {
public:
    using Guard = AsyncSlots::Slot;

    AsyncMutex() = default;
    AsyncMutex(AsyncMutex const&) = delete;
    AsyncMutex& operator=(AsyncMutex const&) = delete;

    asio::awaitable<Guard> lock() { return m_slot.take(); }
    // For code outside coroutines (tests, start-up): takes the mutex only when it is free.
    [[nodiscard]] std::optional<Guard> try_lock() { return m_slot.try_take(); }

private:
    AsyncSlots m_slot { 1 };
};

}
