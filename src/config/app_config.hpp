#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel::config {

// How a window is created; the shell turns this into GTK calls.
struct WindowConfig {
    std::string label, url, title;
    int width {}, height {}, min_width {}, min_height {}; // logical pixels; 0 = no minimum
    bool center {}, decorations { true }, transparent {}, resizable { true }, always_on_top {}, skip_taskbar {},
        visible { true }, drag_drop {};
};

// The one window the application opens at start; it draws its own frame and title bar.
WindowConfig const& main_window_config();
// Created hidden at start and shown by the global shortcut.
WindowConfig const& quick_pane_config();

// Policies before the script hashes are added; the development one serves a build that loads a local dev server.
inline constexpr std::string_view RELEASE_CONTENT_SECURITY_POLICY
    = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost blob:; object-src 'none'; base-uri 'none'; "
      "frame-ancestors 'none'; form-action 'none'";
inline constexpr std::string_view DEVELOPMENT_CONTENT_SECURITY_POLICY
    = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420 ws://localhost:1421; "
      "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";

inline constexpr std::string_view PACKAGE_NAME = "quorvel";
inline constexpr std::string_view PACKAGE_AUTHORS = "Quorvel";
inline constexpr std::string_view PACKAGE_DESCRIPTION
    = "Quorvel Desktop: AI assistant for professional 3D and VFX workflows";

// Appends hash sources to the policy's script-src directive (the policy is returned unchanged without one).
std::string with_script_hashes(std::string_view policy, std::span<std::string_view const> hashes);

// The Content-Security-Policy header value of every page, with the asset table's script hashes.
std::string content_security_policy();

}
