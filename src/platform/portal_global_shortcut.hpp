#pragma once

#include <memory>
#include <string>

#include "platform/global_shortcut.hpp"

namespace quorvel::platform {

// The accelerator in the trigger syntax of the desktop portal's shortcuts ("CTRL+SHIFT+period"): modifiers CTRL,
// SHIFT, ALT and LOGO, then the key's keysym name.
[[nodiscard]] std::string portal_trigger(Accelerator accelerator);

// The global shortcut through the desktop portal's GlobalShortcuts interface (org.freedesktop.portal.Desktop on
// the session bus), for sessions without X11 key grabs (Wayland). One shortcut at a time, under a fixed id and
// description: the portal asks for a session, binds the shortcut with the accelerator as its preferred trigger
// (the desktop may show a dialog where the artist confirms or picks another key), then reports its presses.
// Everything is asynchronous on the GTK thread's main context: `register_shortcut` answers at once and the
// outcome is logged, with the way out (`quorvel --quick-pane` bound in the desktop's keyboard settings) when the
// portal does not offer global shortcuts. A change of the key in the desktop's settings keeps the same id, so
// presses keep arriving; it is logged.
class PortalGlobalShortcuts final : public GlobalShortcutService {
public:
    PortalGlobalShortcuts(std::string id, std::string description);
    ~PortalGlobalShortcuts() override;

    std::expected<void, std::string> register_shortcut(Accelerator accelerator, ShortcutHandler handler) override;
    std::expected<void, std::string> unregister_shortcut(Accelerator accelerator) override;
    std::expected<void, std::string> unregister_all() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
