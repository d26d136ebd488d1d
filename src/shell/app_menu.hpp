#pragma once

// The main window's application menu: a menu bar above the web view, hidden until F10 opens it, and the
// window's resize events for the page.

#include "shell/app_menu_model.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

inline constexpr char const* MENU_EVENT = "quorvel://menu";
inline constexpr char const* RESIZE_EVENT = "quorvel://resize";

// Puts the window's view into a box with room for a menu bar, and sends "quorvel://resize" to the window's
// listeners when its size or full-screen state changes. Called once, before the window is shown.
void install_window_frame(ShellApp::Impl& impl, ShellWindow& window);

// Replaces the window's whole menu with `model`. Own items send "quorvel://menu" {"id"} to that window.
void set_app_menu(ShellApp::Impl& impl, ShellWindow& window, MenuModel const& model);

// True when the window has a menu bar (set at least once).
bool has_app_menu(ShellWindow const& window);

// Runs what a predefined item does on `window`.
void run_predefined(ShellApp::Impl& impl, ShellWindow& window, PredefinedItem item);

}
