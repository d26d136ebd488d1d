#include <gtest/gtest.h>

#include <X11/keysym.h>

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
