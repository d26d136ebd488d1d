#include "commands/quick_pane/quick_pane_registration.hpp"

#include <mutex>
#include <optional>

#include "log/logging.hpp"
#include "generated/command_bodies.hpp"

namespace quorvel {

namespace {

struct Registration {
    std::mutex service_mutex;
    std::shared_ptr<platform::GlobalShortcutService> service;
    // Serialises registrations and holds the accelerator text registered last.
    std::mutex shortcut_mutex;
    std::optional<std::string> current;
};

Registration& registration()
{
    static Registration instance;
    return instance;
}

}

void set_global_shortcut_service(std::shared_ptr<platform::GlobalShortcutService> service)
{
    auto& state = registration();
    std::lock_guard lock { state.service_mutex };
    state.service = std::move(service);
}

std::shared_ptr<platform::GlobalShortcutService> global_shortcut_service()
{
    auto& state = registration();
    std::lock_guard lock { state.service_mutex };
    return state.service;
}

std::optional<std::string> current_quick_pane_shortcut()
{
    auto& state = registration();
    std::lock_guard lock { state.shortcut_mutex };
    return state.current;
}

std::expected<void, std::string> register_quick_pane_shortcut(AppHandle& app, std::string const& shortcut)
{
    auto& state = registration();
    std::lock_guard lock { state.shortcut_mutex };
    auto service = global_shortcut_service();
    // A text that does not parse changes nothing: the registered shortcut keeps working.
    auto parsed = platform::parse_accelerator(shortcut);
    if (!parsed)
        return std::unexpected(fmt::format("Failed to register shortcut '{}': {}", shortcut, parsed.error()));
    auto old = std::exchange(state.current, std::nullopt);
    if (old) {
        log::debug(log::QUICK_PANE, "Unregistering old quick pane shortcut: {}", *old);
        auto old_parsed = platform::parse_accelerator(*old);
        if (!old_parsed)
            log::warn(log::QUICK_PANE, "Failed to parse old shortcut '{}': {}", *old, old_parsed.error());
        else if (!service)
            log::warn(log::QUICK_PANE, "Failed to unregister old shortcut '{}': {}", *old, "global shortcuts are not available");
        else if (auto removed = service->unregister_shortcut(*old_parsed); !removed)
            log::warn(log::QUICK_PANE, "Failed to unregister old shortcut '{}': {}", *old, removed.error());
    }
    if (!service)
        return std::unexpected(fmt::format("Failed to register shortcut '{}': {}", shortcut, "global shortcuts are not available"));
    // The handler keeps the application alive only weakly: the service may outlive it at exit.
    std::weak_ptr<AppHandle> weak_app = app.weak_from_this();
    auto handler = [weak_app](platform::ShortcutState pressed) {
        if (auto alive = weak_app.lock())
            handle_quick_pane_shortcut(*alive, pressed);
    };
    if (auto registered = service->register_shortcut(*parsed, std::move(handler)); !registered)
        return std::unexpected(fmt::format("Failed to register shortcut '{}': {}", shortcut, registered.error()));
    state.current = shortcut;
    log::debug(log::QUICK_PANE, "Registered quick pane shortcut: {}", shortcut);
    return {};
}

void handle_quick_pane_shortcut(AppHandle& app, platform::ShortcutState state)
{
    if (state != platform::ShortcutState::Pressed)
        return;
    log::info(log::QUICK_PANE, "Quick pane shortcut triggered");
    if (auto toggled = commands::toggle_quick_pane(app); !toggled)
        log::error(log::QUICK_PANE, "Failed to toggle quick pane: {}", toggled.error());
}

}
