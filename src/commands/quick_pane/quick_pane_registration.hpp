#pragma once

#include <expected>
#include <memory>
#include <string>

#include "services/state/app_handle.hpp"
#include "platform/global_shortcut.hpp"

namespace quorvel {

// The process's global-shortcut service; the shell installs it at setup, on the GTK thread. Without one every
// registration fails with "global shortcuts are not available".
void set_global_shortcut_service(std::shared_ptr<platform::GlobalShortcutService> service);
std::shared_ptr<platform::GlobalShortcutService> global_shortcut_service();

// Replaces the quick pane's shortcut with `shortcut`, under the process-wide shortcut lock. The old one is
// unregistered first (failures only logged), so after a failure no quick pane shortcut is active.
// Errors: "Failed to register shortcut '{}': {}". Call on the GTK thread.
[[nodiscard]] std::expected<void, std::string> register_quick_pane_shortcut(AppHandle& app, std::string const& shortcut);

// The accelerator text registered last; none at start and after a failed registration.
std::optional<std::string> current_quick_pane_shortcut();

// What a press of the quick pane shortcut does: toggles the quick pane once per press.
void handle_quick_pane_shortcut(AppHandle& app, platform::ShortcutState state);

}
