#include "app/window_state.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvel/files/file_io.hpp"
#include "quorvel/json/parse.hpp"

namespace quorvel::shell {

namespace {

template<typename T>
std::expected<T, std::string> integer_field(nlohmann::json const& window, char const* key)
{
    auto found = window.find(key);
    if (found == window.end() || !found->is_number_integer())
        return std::unexpected(fmt::format("\"{}\" is missing or not an integer", key));
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(fmt::format("\"{}\" is out of range", key));
        return static_cast<T>(value);
    }
    auto value = found->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())
        || value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(fmt::format("\"{}\" is out of range", key));
    return static_cast<T>(value);
}

std::expected<bool, std::string> bool_field(nlohmann::json const& window, char const* key)
{
    auto found = window.find(key);
    if (found == window.end() || !found->is_boolean())
        return std::unexpected(fmt::format("\"{}\" is missing or not a boolean", key));
    return found->get<bool>();
}

std::expected<WindowState, std::string> decode_window(nlohmann::json const& window)
{
    if (!window.is_object())
        return std::unexpected("a window's state is not an object");
    auto width = integer_field<std::uint32_t>(window, "width");
    auto height = integer_field<std::uint32_t>(window, "height");
    auto x = integer_field<std::int32_t>(window, "x");
    auto y = integer_field<std::int32_t>(window, "y");
    auto maximized = bool_field(window, "maximized");
    auto visible = bool_field(window, "visible");
    auto decorations = bool_field(window, "decorations");
    auto fullscreen = bool_field(window, "fullscreen");
    for (auto const* error : { width ? nullptr : &width.error(), height ? nullptr : &height.error(),
             x ? nullptr : &x.error(), y ? nullptr : &y.error(), maximized ? nullptr : &maximized.error(),
             visible ? nullptr : &visible.error(), decorations ? nullptr : &decorations.error(),
             fullscreen ? nullptr : &fullscreen.error() })
        if (error)
            return std::unexpected(*error);
    return WindowState { *width, *height, *x, *y, *maximized, *visible, *decorations, *fullscreen };
}

}

std::string encode_window_states(WindowStates const& windows)
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (auto const& [label, state] : windows) {
        if (label == WINDOW_STATE_EXCLUDED)
            continue;
        document[label] = nlohmann::ordered_json {
            { "width", state.width },
            { "height", state.height },
            { "x", state.x },
            { "y", state.y },
            { "maximized", state.maximized },
            { "visible", state.visible },
            { "decorations", state.decorations },
            { "fullscreen", state.fullscreen },
        };
    }
    return document.dump(2);
}

std::expected<WindowStates, std::string> decode_window_states(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected("the file is not valid JSON");
    auto const& document = *parsed;
    if (!document.is_object())
        return std::unexpected("the file does not hold an object");
    WindowStates windows;
    for (auto const& [label, value] : document.items()) {
        if (label == WINDOW_STATE_EXCLUDED)
            continue;
        auto state = decode_window(value);
        if (!state)
            return std::unexpected(fmt::format("window \"{}\": {}", label, state.error()));
        windows.emplace(label, *state);
    }
    return windows;
}

LoadedWindowStates load_window_states(std::filesystem::path const& file)
{
    // Read on the GTK thread at start: a FIFO or a huge file planted here must not stall or swell it.
    auto text = files::read_whole_file(file, MAX_WINDOW_STATE_FILE_SIZE);
    if (!text) {
        std::error_code error;
        if (!std::filesystem::exists(file, error) && !error)
            return {};
        return { {}, fmt::format("Failed to read {}: {}", file.string(), text.error().reason) };
    }
    auto windows = decode_window_states(*text);
    if (!windows)
        return { {}, fmt::format("Ignoring the damaged window state in {}: {}", file.string(), windows.error()) };
    return { std::move(*windows), std::nullopt };
}

std::expected<void, std::string> save_window_states(std::filesystem::path const& file, WindowStates const& windows)
{
    auto text = encode_window_states(windows);
    auto temporary = file;
    temporary += ".tmp";
    auto written = files::write_file_whole(temporary, file, text, 0600);
    if (!written) {
        auto const& failure = written.error();
        if (failure.step == files::WriteFailure::Step::Write)
            return std::unexpected(fmt::format("Failed to write {}: {}", temporary.string(), failure.reason));
        return std::unexpected(fmt::format("Failed to replace {}: {}", file.string(), failure.reason));
    }
    return {};
}

WindowState apply_window_state(WindowState current, WindowState const& saved, std::uint32_t flags)
{
    if (flags & STATE_SIZE) {
        current.width = saved.width;
        current.height = saved.height;
    }
    if (flags & STATE_POSITION) {
        current.x = saved.x;
        current.y = saved.y;
    }
    if (flags & STATE_MAXIMIZED)
        current.maximized = saved.maximized;
    if (flags & STATE_VISIBLE)
        current.visible = saved.visible;
    if (flags & STATE_DECORATIONS)
        current.decorations = saved.decorations;
    if (flags & STATE_FULLSCREEN)
        current.fullscreen = saved.fullscreen;
    return current;
}

ScreenArea place_saved_window(ScreenArea saved, std::span<Monitor const> monitors, std::optional<std::size_t> primary,
    std::int32_t minimum_width, std::int32_t minimum_height)
{
    if (monitors.empty())
        return saved;
    Monitor const* target = nullptr;
    for (auto const& monitor : monitors) {
        if (monitor.geometry.contains(saved.x, saved.y)) {
            target = &monitor;
            break;
        }
    }
    bool const centre = target == nullptr;
    if (centre)
        target = &monitors[primary && *primary < monitors.size() ? *primary : 0];
    auto const& work = target->work_area;
    ScreenArea placed = saved;
    placed.width = std::max(minimum_width, std::min(saved.width, work.width));
    placed.height = std::max(minimum_height, std::min(saved.height, work.height));
    if (centre) {
        placed.x = work.x + std::max(0, (work.width - placed.width) / 2);
        placed.y = work.y + std::max(0, (work.height - placed.height) / 2);
    } else {
        // Pulled back inside the work area, the top-left corner winning when the window is larger than it.
        placed.x = std::max(work.x, std::min(saved.x, work.x + work.width - placed.width));
        placed.y = std::max(work.y, std::min(saved.y, work.y + work.height - placed.height));
    }
    return placed;
}

}
