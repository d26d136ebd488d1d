#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcut.hpp"

namespace quorvel::platform {

// Global shortcuts as passive key grabs on the X11 root window of GDK's display. Create, use and destroy it
// on the GTK thread, after GTK is initialised.
class X11GlobalShortcuts final : public GlobalShortcutService {
public:
    // Fails with the reason when GDK's display is not an X11 display (Wayland without XWayland) or there is none.
    [[nodiscard]] static std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> create();
    ~X11GlobalShortcuts() override;

    std::expected<void, std::string> register_shortcut(Accelerator accelerator, ShortcutHandler handler) override;
    std::expected<void, std::string> unregister_shortcut(Accelerator accelerator) override;
    std::expected<void, std::string> unregister_all() override;

    struct Impl;

private:
    explicit X11GlobalShortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The service for this session: the X11 one where GDK's display is X11; on another display (Wayland) the desktop
// portal's; without a display one whose every registration fails with the reason. Call on the GTK thread.
std::unique_ptr<GlobalShortcutService> make_global_shortcut_service();

// Whether make_global_shortcut_service() gives the desktop portal's service (a display that is not X11); none without
// a display. Call on the GTK thread, after GTK is initialised.
std::optional<bool> global_shortcuts_through_portal();

}
