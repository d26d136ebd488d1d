#include "generated/command_bodies.hpp"

#include "log/logging.hpp"
#include "commands/quick_pane/quick_pane_registration.hpp"
#include "quorvel/quick_pane_shortcut.hpp"

namespace quorvel::commands {

namespace {

    constexpr std::string_view QUICK_PANE_WINDOW = "quick-pane";

}

std::expected<void, std::string> show_quick_pane(AppHandle& app)
{
    log::info(log::QUICK_PANE, "Showing quick pane window");
    // Placement problems never stop the showing: the window then opens where it was.
    std::optional<ScreenPoint> position;
    if (auto cursor = app.cursor_position(); !cursor) {
        log::warn(log::QUICK_PANE, "Failed to get cursor position: {}", cursor.error());
    } else {
        log::debug(log::QUICK_PANE, "Cursor position: ({}, {})", cursor->first, cursor->second);
        std::optional<MonitorGeometry> monitor;
        auto found = app.monitor_from_point(saturating_i32(cursor->first), saturating_i32(cursor->second));
        if (!found) {
            log::warn(log::QUICK_PANE, "Failed to get monitor from point: {}", found.error());
            monitor = app.primary_monitor();
        } else if (!*found) {
            log::warn(log::QUICK_PANE, "No monitor found at cursor position, trying primary monitor");
            monitor = app.primary_monitor();
        } else {
            monitor = *found;
        }
        if (monitor) {
            log::debug(log::QUICK_PANE, "Monitor: pos=({}, {}), size={}x{}, scale={}", monitor->x, monitor->y,
                monitor->width, monitor->height, monitor->scale);
            position = quick_pane_position(*monitor);
            log::debug(log::QUICK_PANE, "Calculated position: ({}, {})", position->x, position->y);
        }
    }
    bool const exists = app.window_visible(QUICK_PANE_WINDOW).has_value();
    if (position && exists) {
        if (auto moved = app.set_window_position(QUICK_PANE_WINDOW, position->x, position->y); !moved)
            log::warn(log::QUICK_PANE, "Failed to set window position: {}", moved.error());
    }
    if (!exists)
        return std::unexpected(std::string("Quick pane window not found - was init_quick_pane called at startup?"));
    if (auto shown = app.show_window(QUICK_PANE_WINDOW); !shown)
        return std::unexpected(fmt::format("Failed to show window: {}", shown.error()));
    if (auto focused = app.give_focus(QUICK_PANE_WINDOW); !focused)
        return std::unexpected(fmt::format("Failed to focus window: {}", focused.error()));
    log::debug(log::QUICK_PANE, "Quick pane window shown");
    return {};
}

std::expected<void, std::string> dismiss_quick_pane(AppHandle& app)
{
    auto visible = app.window_visible(QUICK_PANE_WINDOW);
    if (!visible.has_value())
        return {};
    if (!*visible) {
        log::debug(log::QUICK_PANE, "Quick pane already hidden, skipping");
        return {};
    }
    log::info(log::QUICK_PANE, "Dismissing quick pane window");
    if (auto hidden = app.hide_window(QUICK_PANE_WINDOW); !hidden)
        return std::unexpected(fmt::format("Failed to hide window: {}", hidden.error()));
    log::debug(log::QUICK_PANE, "Quick pane window hidden");
    return {};
}

std::expected<void, std::string> toggle_quick_pane(AppHandle& app)
{
    log::info(log::QUICK_PANE, "Toggling quick pane window");
    if (app.window_visible(QUICK_PANE_WINDOW).value_or(false))
        return dismiss_quick_pane(app);
    return show_quick_pane(app);
}

std::expected<void, std::string> update_quick_pane_shortcut(AppHandle& app, std::optional<std::string> shortcut)
{
    auto text = shortcut.value_or(std::string(DEFAULT_QUICK_PANE_SHORTCUT));
    log::info(log::QUICK_PANE, "Updating quick pane shortcut to: {}", text);
    if (auto registered = register_quick_pane_shortcut(app, text); !registered)
        return std::unexpected(std::move(registered.error()));
    log::info(log::QUICK_PANE, "Quick pane shortcut updated successfully");
    return {};
}

}
