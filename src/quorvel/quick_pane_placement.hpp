#pragma once

#include <cstdint>

namespace quorvel {

// A monitor in physical pixels: its top-left corner, its whole size (not its work area) and its scale factor.
struct MonitorGeometry {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double scale { 1.0 };
};

struct ScreenPoint {
    std::int32_t x { 0 };
    std::int32_t y { 0 };

    bool operator==(ScreenPoint const&) const = default;
};

// The quick pane's logical size.
inline constexpr double QUICK_PANE_WIDTH = 500.0;
inline constexpr double QUICK_PANE_HEIGHT = 72.0;

// Truncates toward zero and saturates at the limits of a signed 32-bit integer; NaN gives 0.
std::int32_t saturating_i32(double value);

// The outer top-left corner that centres the quick pane on `monitor`, in physical pixels. All arithmetic is in
// signed 32-bit integers: the monitor's size is read as signed, the halves truncate toward zero, and sums saturate.
ScreenPoint quick_pane_position(MonitorGeometry const& monitor);

}
