#pragma once

// The application menu as the page describes it, read into a plain model. No toolkit headers: the native
// menu is built from this model in app_menu.cpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::shell {

// The shell's own items, which act without the page.
enum class PredefinedItem : std::uint8_t {
    Minimize,
    Maximize,
    Fullscreen,
    CloseWindow,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
};

// A key hint shown beside an item; never bound (the page owns its keys).
struct AcceleratorHint {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key; // "N", ",", "F5", "Delete"; never empty.

    bool operator==(AcceleratorHint const&) const = default;
};

struct MenuNode {
    enum class Kind : std::uint8_t {
        Item,
        Predefined,
        Separator,
        Submenu,
    };
    Kind kind = Kind::Separator;
    std::string id;   // Item only.
    std::string text; // Item and Submenu; a Predefined item's own text, or its default.
    std::optional<AcceleratorHint> accelerator;
    PredefinedItem predefined = PredefinedItem::Quit;
    std::vector<MenuNode> children; // Submenu only.
};

struct MenuModel {
    std::vector<MenuNode> items;
    // Why each left-out entry was left out, for the debug log.
    std::vector<std::string> skipped;
};

// Deeper menus than this are refused rather than walked.
inline constexpr std::size_t MAX_MENU_DEPTH = 8;

// Reads the arguments {"items": [...]} of the set-menu command. A payload that is not that shape is an error;
// single entries with a text that is not a string or an unknown predefined name are left out and listed in
// `skipped`. Separators at the ends of a menu or next to another separator are dropped.
std::expected<MenuModel, std::string> parse_app_menu(nlohmann::json const& args);

std::optional<PredefinedItem> predefined_from_name(std::string_view name);
// The text a predefined item shows when the page gives none ("_" marks the mnemonic).
std::string_view default_predefined_text(PredefinedItem item);
// "CmdOrCtrl+Shift+N" → {control, shift, "N"}; none for an empty or unreadable hint.
std::optional<AcceleratorHint> parse_accelerator(std::string_view text);

}
