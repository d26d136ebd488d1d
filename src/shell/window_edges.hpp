#pragma once

#include <optional>

namespace quorvel::shell {

// The frameless main window is resized from a thin band along its border.
inline constexpr int RESIZE_BAND = 5;

enum class WindowEdge {
    NorthWest,
    North,
    NorthEast,
    West,
    East,
    SouthWest,
    South,
    SouthEast,
};

// The edge or corner under a point of a window of `width` x `height` (window coordinates), or none when the
// point lies inside the band's inner border or outside the window. Corners take a band as wide along each
// side, so they are easy to hit.
constexpr std::optional<WindowEdge> resize_edge(double x, double y, int width, int height, int band = RESIZE_BAND)
{
    if (x < 0 || y < 0 || x >= width || y >= height || width <= 0 || height <= 0)
        return std::nullopt;
    int const corner = band * 2;
    bool const west = x < band;
    bool const east = x >= width - band;
    bool const north = y < band;
    bool const south = y >= height - band;
    bool const near_west = x < corner;
    bool const near_east = x >= width - corner;
    bool const near_north = y < corner;
    bool const near_south = y >= height - corner;
    if ((north && near_west) || (west && near_north))
        return WindowEdge::NorthWest;
    if ((north && near_east) || (east && near_north))
        return WindowEdge::NorthEast;
    if ((south && near_west) || (west && near_south))
        return WindowEdge::SouthWest;
    if ((south && near_east) || (east && near_south))
        return WindowEdge::SouthEast;
    if (north)
        return WindowEdge::North;
    if (south)
        return WindowEdge::South;
    if (west)
        return WindowEdge::West;
    if (east)
        return WindowEdge::East;
    return std::nullopt;
}

}
