#include "quorvel/quick_pane_placement.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

    using Limits = std::numeric_limits<std::int32_t>;

    std::int32_t saturate(std::int64_t value)
    {
        if (value > Limits::max())
            return Limits::max();
        if (value < Limits::min())
            return Limits::min();
        return static_cast<std::int32_t>(value);
    }

}

std::int32_t saturating_i32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(Limits::max()))
        return Limits::max();
    if (value <= static_cast<double>(Limits::min()))
        return Limits::min();
    return static_cast<std::int32_t>(std::trunc(value));
}

ScreenPoint quick_pane_position(MonitorGeometry const& monitor)
{
    auto const width = saturating_i32(QUICK_PANE_WIDTH * monitor.scale);
    auto const height = saturating_i32(QUICK_PANE_HEIGHT * monitor.scale);
    // The size is reinterpreted as signed, as a 32-bit conversion would.
    auto const monitor_width = static_cast<std::int32_t>(monitor.width);
    auto const monitor_height = static_cast<std::int32_t>(monitor.height);
    // Differences and sums are taken wide and saturated, so extreme monitors never overflow.
    auto const dx = saturate(std::int64_t { monitor_width } - width) / 2;
    auto const dy = saturate(std::int64_t { monitor_height } - height) / 2;
    return { saturate(std::int64_t { monitor.x } + dx), saturate(std::int64_t { monitor.y } + dy) };
}

}
