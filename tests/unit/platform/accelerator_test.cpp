#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "platform/global_shortcut.hpp"

namespace quorvel::platform {
namespace {

TEST(Accelerator, ParsesTheAcceptedForms)
{
    struct Case {
        std::string_view text;
        std::uint8_t modifiers;
        std::uint32_t keysym;
    };
    Case const cases[] = {
        { "CommandOrControl+Shift+.", MODIFIER_CONTROL | MODIFIER_SHIFT, XK_period }, // The default.
        { "commandorcontrol+shift+.", MODIFIER_CONTROL | MODIFIER_SHIFT, XK_period }, // Names ignore case.
        { "CmdOrCtrl+K", MODIFIER_CONTROL, XK_k },                                    // Letters are the unshifted keysym.
        { "Ctrl+Alt+Delete", MODIFIER_CONTROL | MODIFIER_ALT, XK_Delete },
        { "Super+Space", MODIFIER_SUPER, XK_space },
        { "Command+1", MODIFIER_SUPER, XK_1 }, // Command is Super here, not Control.
        { "Option+F12", MODIFIER_ALT, XK_F12 },
        { "Shift+F24", MODIFIER_SHIFT, XK_F24 },
        { "Ctrl++", MODIFIER_CONTROL, XK_plus }, // A "+" after the separator is the plus key.
        { "Ctrl+Plus", MODIFIER_CONTROL, XK_plus },
        { "Alt+num7", MODIFIER_ALT, XK_KP_7 },
        { "Ctrl+Shift+Shift+A", MODIFIER_CONTROL | MODIFIER_SHIFT, XK_a }, // A repeated modifier counts once.
        { "Escape", 0, XK_Escape },                                        // No modifier at all is allowed.
        { "Ctrl+/", MODIFIER_CONTROL, XK_slash },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->keysym, c.keysym);
    }
}

TEST(Accelerator, RefusesMalformedTexts)
{
    struct Case {
        std::string_view text;
        std::string_view reason_part;
    };
    Case const cases[] = {
        { "", "empty" },
        { "Ctrl+Shift", "no key" },        // Only modifiers.
        { "Ctrl+", "empty part" },         // A trailing separator.
        { "Ctrl++Shift", "empty part" },   // "+" in the middle is not the plus key.
        { "Ctrl+A+B", "key must come last" },
        { "A+Ctrl", "key must come last" }, // Modifiers come first.
        { "Ctrl+Hyper+A", "\"Hyper\"" },
        { "Ctrl+F25", "\"F25\"" },
        { "Ctrl+F0", "\"F0\"" },
        { "Ctrl+é", "is not a known key" },
        { "Ctrl+ ", "is not a known key" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(c.reason_part), std::string::npos) << parsed.error();
    }
}

}
}

namespace quorvel::platform {
namespace {

// The settings recorder's key name for a physical key code: "Key" and "Digit" dropped, "Numpad" shortened to "Num".
std::string recorder_name(std::string_view code)
{
    if (code.starts_with("Key"))
        return std::string(code.substr(3));
    if (code.starts_with("Digit"))
        return std::string(code.substr(5));
    if (code.starts_with("Numpad"))
        return "Num" + std::string(code.substr(6));
    return std::string(code);
}

TEST(Accelerator, AcceptsEveryKeyTheSettingsRecorderWrites)
{
    struct Case {
        std::string code; // The key event's physical code.
        std::uint32_t keysym;
    };
    std::vector<Case> cases {
        { "Period", XK_period }, { "Comma", XK_comma }, { "Slash", XK_slash }, { "Backslash", XK_backslash },
        { "IntlBackslash", XK_backslash }, { "Semicolon", XK_semicolon }, { "Quote", XK_apostrophe },
        { "Backquote", XK_grave }, { "Minus", XK_minus }, { "Equal", XK_equal }, { "BracketLeft", XK_bracketleft },
        { "BracketRight", XK_bracketright }, { "ArrowUp", XK_Up }, { "ArrowDown", XK_Down }, { "ArrowLeft", XK_Left },
        { "ArrowRight", XK_Right }, { "Space", XK_space }, { "Enter", XK_Return }, { "Tab", XK_Tab },
        { "Escape", XK_Escape }, { "Backspace", XK_BackSpace }, { "Delete", XK_Delete }, { "Insert", XK_Insert },
        { "Home", XK_Home }, { "End", XK_End }, { "PageUp", XK_Page_Up }, { "PageDown", XK_Page_Down },
        { "CapsLock", XK_Caps_Lock }, { "ScrollLock", XK_Scroll_Lock }, { "NumLock", XK_Num_Lock },
        { "PrintScreen", XK_Print }, { "Pause", XK_Pause }, { "NumpadAdd", XK_KP_Add },
        { "NumpadSubtract", XK_KP_Subtract }, { "NumpadMultiply", XK_KP_Multiply }, { "NumpadDivide", XK_KP_Divide },
        { "NumpadDecimal", XK_KP_Decimal }, { "NumpadEnter", XK_KP_Enter }, { "NumpadEqual", XK_KP_Equal },
        { "NumpadComma", XK_KP_Separator }, { "AudioVolumeUp", XF86XK_AudioRaiseVolume },
        { "AudioVolumeDown", XF86XK_AudioLowerVolume }, { "AudioVolumeMute", XF86XK_AudioMute },
        { "MediaPlayPause", XF86XK_AudioPlay }, { "MediaStop", XF86XK_AudioStop },
        { "MediaTrackNext", XF86XK_AudioNext }, { "MediaTrackPrevious", XF86XK_AudioPrev },
    };
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        cases.push_back({ std::string("Key") + letter, std::uint32_t(XK_a + (letter - 'A')) });
    for (int digit = 0; digit <= 9; ++digit) {
        cases.push_back({ "Digit" + std::to_string(digit), std::uint32_t(XK_0 + digit) });
        cases.push_back({ "Numpad" + std::to_string(digit), std::uint32_t(XK_KP_0 + digit) });
    }
    for (int number = 1; number <= 24; ++number)
        cases.push_back({ "F" + std::to_string(number), std::uint32_t(XK_F1 + number - 1) });
    for (auto const& c : cases) {
        // As the recorder writes it, and with the key code's own prefix left on.
        for (auto const& key : { recorder_name(c.code), c.code }) {
            auto text = "CommandOrControl+Shift+" + key;
            SCOPED_TRACE(text);
            auto parsed = parse_accelerator(text);
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->modifiers, MODIFIER_CONTROL | MODIFIER_SHIFT);
            EXPECT_EQ(parsed->keysym, c.keysym);
        }
    }
}

}
}
