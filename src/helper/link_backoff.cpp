#include "helper/link_backoff.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <curl/curl.h>

namespace quorvel::helper {

using namespace std::chrono;

LinkBackoff::LinkBackoff(RandomFraction draw)
    : m_draw(std::move(draw))
{
}

milliseconds LinkBackoff::failed(std::optional<seconds> retry_after)
{
    ++m_failures;
    auto step = BACKOFF_FIRST;
    for (int i = 1; i < m_failures && step < BACKOFF_CEILING; ++i)
        step *= BACKOFF_FACTOR;
    step = std::min(step, BACKOFF_CEILING);
    auto pause = step / 2
        + duration_cast<milliseconds>(duration<double, std::milli>(m_draw() * static_cast<double>(step.count()) / 2));
    if (retry_after) {
        milliseconds asked = std::min(*retry_after, RETRY_AFTER_CEILING);
        pause = std::max(pause,
            asked
                + duration_cast<milliseconds>(
                    duration<double, std::milli>(m_draw() * static_cast<double>(asked.count()) / 5)));
    }
    return pause;
}

RandomFraction random_fractions()
{
    struct Source {
        std::mutex mutex;
        std::mt19937_64 engine { std::random_device {}() };
        std::uniform_real_distribution<double> fraction { 0.0, 1.0 };
    };
    auto source = std::make_shared<Source>();
    return [source] {
        std::lock_guard lock { source->mutex };
        return source->fraction(source->engine);
    };
}

std::optional<seconds> retry_after_wait(std::string_view value, system_clock::time_point now)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t count = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        // More digits than fit is simply a very long wait.
        if (error == std::errc::result_out_of_range)
            return seconds::max();
        return seconds(static_cast<seconds::rep>(
            std::min<std::uint64_t>(count, static_cast<std::uint64_t>(seconds::max().count()))));
    }
    auto date = curl_getdate(std::string(value).c_str(), nullptr);
    if (date == -1)
        return std::nullopt;
    // Counted in seconds: a date past 2262 does not fit the clock's nanoseconds. A date further off than the ceiling
    // waits the ceiling, which is all that is ever honoured.
    auto const now_seconds = duration_cast<seconds>(now.time_since_epoch()).count();
    if (date > now_seconds && static_cast<std::uint64_t>(date) - static_cast<std::uint64_t>(now_seconds)
            > static_cast<std::uint64_t>(RETRY_AFTER_CEILING.count()))
        return RETRY_AFTER_CEILING;
    return seconds(std::max<std::int64_t>(date - now_seconds, 0));
}

}
