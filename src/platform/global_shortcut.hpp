#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::platform {

enum Modifier : std::uint8_t {
    MODIFIER_CONTROL = 1 << 0,
    MODIFIER_SHIFT = 1 << 1,
    MODIFIER_ALT = 1 << 2,
    MODIFIER_SUPER = 1 << 3,
};

// A parsed accelerator: modifier bits and one key, named by its X keysym.
struct Accelerator {
    std::uint8_t modifiers { 0 };
    std::uint32_t keysym { 0 };

    bool operator==(Accelerator const&) const = default;
};

// Reads "CommandOrControl+Shift+." style texts: modifiers and one key joined by "+", names without regard
// to case. "CommandOrControl" (and "CmdOrCtrl") is Control here; "Command", "Cmd", "Meta" and "Super" are
// the Super key; "Option" and "Alt" are Alt. The error names what is wrong.
[[nodiscard]] std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The X server time of the latest key event of a registered shortcut (0 before any).
std::uint32_t last_shortcut_event_time();

enum class ShortcutState {
    Pressed,
    Released,
};

using ShortcutHandler = std::function<void(ShortcutState)>;

// A system-wide keyboard shortcut service. Every method runs on the GTK thread, and handlers are called there.
class GlobalShortcutService {
public:
    virtual ~GlobalShortcutService() = default;
    // Errors are reasons ("held by another program"), without the shortcut's text.
    [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(Accelerator accelerator, ShortcutHandler handler) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> unregister_shortcut(Accelerator accelerator) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> unregister_all() = 0;
};

}
