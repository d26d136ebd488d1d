#include "generated/command_bodies.hpp"

#include "app/logging.hpp"
#include "app/quick_pane_registration.hpp"
#include "quorvel/quick_pane_shortcut.hpp"

namespace quorvel::commands {

namespace {

    constexpr std::string_view QUICK_PANE_WINDOW = "quick-pane";

}

std::expected<void, std::string> show_quick_pane(AppHandle& app)
{
    if (!app.window_visible(QUICK_PANE_WINDOW).has_value())
        return std::unexpected(std::string("Quick pane window not found - was init_quick_pane called at startup?"));
    if (auto shown = app.present_window_at_pointer(QUICK_PANE_WINDOW); !shown)
        return std::unexpected(std::move(shown.error()));
    return {};
}

std::expected<void, std::string> dismiss_quick_pane(AppHandle& app)
{
    auto visible = app.window_visible(QUICK_PANE_WINDOW);
    if (!visible.value_or(false))
        return {};
    if (auto hidden = app.hide_window(QUICK_PANE_WINDOW); !hidden)
        return std::unexpected(fmt::format("Failed to hide window: {}", hidden.error()));
    return {};
}

std::expected<void, std::string> toggle_quick_pane(AppHandle& app)
{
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
