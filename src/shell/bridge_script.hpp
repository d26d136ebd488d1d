#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

// The name of the script message handler the page posts its calls to.
inline constexpr std::string_view BRIDGE_HANDLER = "quorvel";

// Page callback ids are unique across windows: window number `n` hands out ids n + k * CALLBACK_STRIDE, so a
// channel frame, which carries only the id, reaches the one page that made the channel.
inline constexpr std::uint32_t CALLBACK_STRIDE = 16;
inline constexpr std::uint32_t window_of_callback(std::uint32_t id) { return id % CALLBACK_STRIDE; }

// The script injected at document start into each main frame: `window.__QUORVEL_BRIDGE__` and the in-shell flag,
// for the window labelled `label`, the `number`th window made (below CALLBACK_STRIDE). Every call carries `key`,
// which only this script knows, so calls posted from any other frame of the view are told apart.
// `decoration_layout` is the desktop's "gtk-decoration-layout" setting: where the page draws its window controls.
// `system_locale` (the main window's only: only it may ask for the locale) is `systemLocale` on the bridge, so the
// page's first script draws its first frame in the window's language before any call could be answered.
// `shortcuts_through_portal` is `shortcutsThroughPortal` on the bridge (null when not given): whether global shortcuts
// go through the desktop portal (Wayland), which may refuse one after the app asked, so the settings name the
// command to bind by hand; on X11 a refused key is the shortcut command's own error.
inline constexpr std::string_view DEFAULT_DECORATION_LAYOUT = "menu:minimize,maximize,close";
std::string bridge_script(std::string_view label, std::uint32_t number = 0, std::string_view key = {},
    std::string_view decoration_layout = DEFAULT_DECORATION_LAYOUT,
    std::optional<std::string_view> system_locale = std::nullopt, std::optional<bool> shortcuts_through_portal = std::nullopt);

// The system's locale as a BCP 47 tag ("de_DE.UTF-8" → "de-DE"), from LC_ALL, LC_MESSAGES or LANG; "en-US" for C,
// POSIX or none. What "plugin:os|locale" answers.
std::string system_locale_tag();

// A fresh random key for one view's bridge (32 hex digits).
std::string make_bridge_key();

// Page code that hands `json_value` to the page callback `callback` (a channel frame or an event).
std::string deliver_script(std::uint32_t callback, std::string_view json_value);
// Page code that writes one log line to the page's console.
std::string console_script(std::string_view level, std::string_view line);

}
