#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::shell {

inline constexpr char const* WINDOW_STATE_FILE_NAME = ".window-state.json";
// A few windows take a few hundred bytes; a larger file is damaged or planted and is not read.
inline constexpr std::size_t MAX_WINDOW_STATE_FILE_SIZE = 64 * 1024;
// The quick pane always opens where it is placed, never where it was.
inline constexpr std::string_view WINDOW_STATE_EXCLUDED = "quick-pane";

// Which parts of a window's state are kept.
enum StateFlag : std::uint32_t {
    STATE_SIZE = 1,
    STATE_POSITION = 2,
    STATE_MAXIMIZED = 4,
    STATE_VISIBLE = 8,
    STATE_DECORATIONS = 16,
    STATE_FULLSCREEN = 32,
    STATE_ALL = 63,
};

// One window's last state. Size and position are in physical pixels, the position is the outer top-left corner.
struct WindowState {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool maximized { false };
    bool visible { true };
    bool decorations { true };
    bool fullscreen { false };

    bool operator==(WindowState const&) const = default;
};

// Window label → state.
using WindowStates = std::map<std::string, WindowState, std::less<>>;

struct LoadedWindowStates {
    WindowStates windows;
    // Why a file that exists was ignored; none when it was read or is missing.
    std::optional<std::string> warning;
};

// Reads the file; a missing file gives nothing, and a damaged one (bad JSON, a bad field in any window, not a
// regular file, over MAX_WINDOW_STATE_FILE_SIZE) gives nothing at all with a warning, never a part of it. The
// excluded window is skipped.
LoadedWindowStates load_window_states(std::filesystem::path const& file);

// Writes the states whole (a temporary file renamed onto the file), without the excluded window.
[[nodiscard]] std::expected<void, std::string> save_window_states(std::filesystem::path const& file, WindowStates const& windows);

// `saved` with only the parts in `flags` copied onto `current`.
WindowState apply_window_state(WindowState current, WindowState const& saved, std::uint32_t flags = STATE_ALL);

// A rectangle in physical pixels.
struct ScreenArea {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };

    // In 64 bits: a hand-edited position near the int limits, less a negative origin, overflows 32.
    bool contains(std::int32_t px, std::int32_t py) const
    {
        return px >= x && py >= y && std::int64_t { px } - x < width && std::int64_t { py } - y < height;
    }
    bool operator==(ScreenArea const&) const = default;
};

struct Monitor {
    ScreenArea geometry;
    ScreenArea work_area; // Without panels and docks.
};

// Where a saved window goes among the monitors connected now: at its saved position when its top-left corner
// lies on one of them, else centred in the primary monitor's work area (the first monitor's when none is
// primary). Either way its size is clamped to that monitor's work area, but never below `minimum`, and it is
// moved as little as needed to fit there. Without any monitor the saved geometry is kept.
ScreenArea place_saved_window(ScreenArea saved, std::span<Monitor const> monitors, std::optional<std::size_t> primary,
    std::int32_t minimum_width, std::int32_t minimum_height);

std::string encode_window_states(WindowStates const& windows);
[[nodiscard]] std::expected<WindowStates, std::string> decode_window_states(std::string_view text);

}
