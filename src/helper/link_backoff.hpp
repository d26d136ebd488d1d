#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

// How long the supervised run leaves the web service alone after an exchange with it failed. Every computer
// polls the same service: a service having a bad minute must not be flooded by all of them at once.

namespace quorvel::helper {

// Before the first retry; each failure in a row doubles it, up to the ceiling.
inline constexpr std::chrono::milliseconds BACKOFF_FIRST { 1000 };
inline constexpr int BACKOFF_FACTOR = 2;
inline constexpr std::chrono::milliseconds BACKOFF_CEILING { 60'000 };
// The longest a Retry-After is honoured: a service (or anything in between) asking for a day is asked again sooner.
inline constexpr std::chrono::seconds RETRY_AFTER_CEILING { 300 };

// A uniform value in [0, 1).
using RandomFraction = std::function<double()>;

class LinkBackoff {
public:
    explicit LinkBackoff(RandomFraction draw);

    // The pause before the next attempt, after one more failure in a row. A step's pause is drawn between half
    // of it and all of it, so computers that failed together do not come back together. `retry_after` (what a
    // 429 or 503 asked for) makes the pause at least that long, spread over a fifth more.
    std::chrono::milliseconds failed(std::optional<std::chrono::seconds> retry_after = std::nullopt);
    // The service answered a poll with success: the next failure starts again from the first step.
    void succeeded() { m_failures = 0; }

private:
    RandomFraction m_draw;
    int m_failures { 0 };
};

// Random fractions for the helper's own back-off.
RandomFraction random_fractions();

// The wait a Retry-After value asks for, whole seconds from `now`: delta-seconds or an HTTP date. None when it
// does not read; zero for a date already past; `RETRY_AFTER_CEILING` for a date further off than that.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::chrono::system_clock::time_point now);

}
