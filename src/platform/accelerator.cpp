#include "platform/global_shortcut.hpp"

#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace quorvel::platform {

namespace {

std::string lower(std::string_view text)
{
    std::string result { text };
    std::ranges::transform(result, result.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return result;
}

std::optional<std::uint8_t> modifier_named(std::string_view lowered)
{
    struct Name {
        std::string_view name;
        std::uint8_t modifier;
    };
    static constexpr Name names[] = {
        { "commandorcontrol", MODIFIER_CONTROL }, { "commandorctrl", MODIFIER_CONTROL },
        { "cmdorctrl", MODIFIER_CONTROL }, { "cmdorcontrol", MODIFIER_CONTROL }, { "control", MODIFIER_CONTROL },
        { "ctrl", MODIFIER_CONTROL }, { "shift", MODIFIER_SHIFT }, { "alt", MODIFIER_ALT }, { "option", MODIFIER_ALT },
        { "command", MODIFIER_SUPER }, { "cmd", MODIFIER_SUPER }, { "super", MODIFIER_SUPER }, { "meta", MODIFIER_SUPER },
    };
    for (auto const& entry : names)
        if (entry.name == lowered)
            return entry.modifier;
    return std::nullopt;
}

std::optional<std::uint32_t> key_named(std::string_view text)
{
    if (text.size() == 1) {
        char c = text[0];
        if (c >= 'a' && c <= 'z')
            return XK_a + std::uint32_t(c - 'a');
        if (c >= 'A' && c <= 'Z')
            return XK_a + std::uint32_t(c - 'A');
        if (c >= '0' && c <= '9')
            return XK_0 + std::uint32_t(c - '0');
        // Printable ASCII punctuation has keysyms equal to its code.
        if (c > 0x20 && c < 0x7F)
            return std::uint32_t(static_cast<unsigned char>(c));
        return std::nullopt;
    }
    auto lowered = lower(text);
    // A keypad key code may keep its "Numpad" prefix; the short form is "Num".
    if (lowered.starts_with("numpad"))
        lowered = "num" + lowered.substr(6);
    if (lowered.size() >= 2 && lowered[0] == 'f' && lowered.find_first_not_of("0123456789", 1) == std::string::npos
        && lowered.size() <= 3) {
        int number = std::stoi(lowered.substr(1));
        if (number >= 1 && number <= 24)
            return XK_F1 + std::uint32_t(number - 1);
        return std::nullopt;
    }
    if (lowered.size() == 4 && lowered.starts_with("num") && lowered[3] >= '0' && lowered[3] <= '9')
        return XK_KP_0 + std::uint32_t(lowered[3] - '0');
    // Physical key codes as the settings recorder writes them: "KeyK", "Digit1" (a "Numpad" prefix arrives as "Num").
    if (lowered.size() == 4 && lowered.starts_with("key") && lowered[3] >= 'a' && lowered[3] <= 'z')
        return XK_a + std::uint32_t(lowered[3] - 'a');
    if (lowered.size() == 6 && lowered.starts_with("digit") && lowered[5] >= '0' && lowered[5] <= '9')
        return XK_0 + std::uint32_t(lowered[5] - '0');
    struct Name {
        std::string_view name;
        std::uint32_t keysym;
    };
    static constexpr Name names[] = {
        { "plus", XK_plus }, { "space", XK_space }, { "tab", XK_Tab }, { "capslock", XK_Caps_Lock },
        { "numlock", XK_Num_Lock }, { "scrolllock", XK_Scroll_Lock }, { "backspace", XK_BackSpace },
        { "delete", XK_Delete }, { "insert", XK_Insert }, { "return", XK_Return }, { "enter", XK_Return },
        { "up", XK_Up }, { "down", XK_Down }, { "left", XK_Left }, { "right", XK_Right }, { "home", XK_Home },
        { "end", XK_End }, { "pageup", XK_Page_Up }, { "pagedown", XK_Page_Down }, { "escape", XK_Escape },
        { "esc", XK_Escape }, { "printscreen", XK_Print }, { "volumeup", XF86XK_AudioRaiseVolume },
        { "volumedown", XF86XK_AudioLowerVolume }, { "volumemute", XF86XK_AudioMute },
        { "medianexttrack", XF86XK_AudioNext }, { "mediaprevioustrack", XF86XK_AudioPrev },
        { "mediastop", XF86XK_AudioStop }, { "mediaplaypause", XF86XK_AudioPlay }, { "numdec", XK_KP_Decimal },
        { "numadd", XK_KP_Add }, { "numsub", XK_KP_Subtract }, { "nummult", XK_KP_Multiply },
        { "numdiv", XK_KP_Divide },
        // Punctuation by its physical key code, as the settings recorder writes it.
        { "period", XK_period }, { "comma", XK_comma }, { "slash", XK_slash }, { "backslash", XK_backslash },
        { "intlbackslash", XK_backslash }, { "semicolon", XK_semicolon }, { "quote", XK_apostrophe },
        { "backquote", XK_grave }, { "minus", XK_minus }, { "equal", XK_equal }, { "bracketleft", XK_bracketleft },
        { "bracketright", XK_bracketright },
        { "arrowup", XK_Up }, { "arrowdown", XK_Down }, { "arrowleft", XK_Left }, { "arrowright", XK_Right },
        { "pause", XK_Pause }, { "contextmenu", XK_Menu },
        // The numeric keypad: "Numpad…" codes with the prefix shortened to "Num".
        { "numdecimal", XK_KP_Decimal }, { "numsubtract", XK_KP_Subtract },
        { "nummultiply", XK_KP_Multiply }, { "numdivide", XK_KP_Divide }, { "numenter", XK_KP_Enter },
        { "numequal", XK_KP_Equal }, { "numcomma", XK_KP_Separator },
        { "numparenleft", XK_parenleft }, { "numparenright", XK_parenright },
        // Media keys by their physical key codes.
        { "audiovolumeup", XF86XK_AudioRaiseVolume }, { "audiovolumedown", XF86XK_AudioLowerVolume },
        { "audiovolumemute", XF86XK_AudioMute }, { "mediatracknext", XF86XK_AudioNext },
        { "mediatrackprevious", XF86XK_AudioPrev },
    };
    for (auto const& entry : names)
        if (entry.name == lowered)
            return entry.keysym;
    return std::nullopt;
}

// Splits at "+", reading a "+" that follows a separator as the plus key ("Ctrl++").
std::vector<std::string_view> split_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto plus = text.find('+', start);
        if (plus == start && plus + 1 == text.size()) {
            tokens.push_back(text.substr(plus, 1));
            break;
        }
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    return tokens;
}

}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text)
{
    if (text.empty())
        return std::unexpected("the shortcut is empty");
    Accelerator accelerator;
    bool has_key = false;
    for (auto token : split_tokens(text)) {
        if (token.empty())
            return std::unexpected("the shortcut has an empty part");
        if (has_key)
            return std::unexpected(fmt::format("\"{}\" follows the key; the key must come last", token));
        if (auto modifier = modifier_named(lower(token))) {
            accelerator.modifiers |= *modifier;
            continue;
        }
        auto keysym = key_named(token);
        if (!keysym)
            return std::unexpected(fmt::format("\"{}\" is not a known key", token));
        accelerator.keysym = *keysym;
        has_key = true;
    }
    if (!has_key)
        return std::unexpected("the shortcut has no key besides its modifiers");
    return accelerator;
}

}
