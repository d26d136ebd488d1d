#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "quorvel/preferences.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(Preferences, ReadsValidFiles)
{
    struct Case {
        std::string_view text;
        AppPreferences expected;
    };
    Case const cases[] = {
        { R"({"theme":"light"})", { "light", std::nullopt, std::nullopt, true } },
        { R"({"theme":"blue","quick_pane_shortcut":"Ctrl+K","language":"ar","run_notifications":false})",
            { "blue", "Ctrl+K", "ar", false } }, // Any theme text reads; it is checked only when saving.
        { R"({"theme":"dark","quick_pane_shortcut":null,"language":null})", { "dark", std::nullopt, std::nullopt, true } },
        { R"({"theme":"dark","extra":{"nested":[1,2]},"Theme":5})", { "dark", std::nullopt, std::nullopt, true } },
        { " \t\r\n{\"theme\":\"system\",\"quick_pane_shortcut\":\"\"}\n ", { "system", "", std::nullopt, true } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_preferences(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(Preferences, RefusesBrokenFiles)
{
    // A syntax error carries the reader's line and column; what is found wrong once the text has been read (a
    // missing or repeated key, a value of the wrong type) names the key instead, without a position.
    struct Case {
        std::string_view text;
        std::string_view message; // Empty: a syntax error, checked for its position.
    };
    Case const cases[] = {
        { "", "" },                                         // Empty file.
        { R"({"theme":"dark"} x)", "" },                    // Something after the value.
        { "{\n  \"theme\": \"dark\",\n}", "" },             // A trailing comma on the second line.
        { R"({"language":"en"})", R"(missing field "theme")" },
        { R"({"theme":null})", R"(invalid type for "theme": expected a string, found null)" },
        { R"({"theme":"dark","run_notifications":"true"})",
            R"(invalid type for "run_notifications": expected a boolean, found string)" },
        { R"({"theme":"dark","theme":"light"})", R"(duplicate key "theme")" },
        { R"({"theme":"dark","quick_pane_shortcut":3})",
            R"(invalid type for "quick_pane_shortcut": expected a string or null, found number)" },
        { R"("dark")", "invalid type: expected an object, found string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_preferences(c.text);
        ASSERT_FALSE(parsed.has_value());
        if (c.message.empty())
            EXPECT_TRUE(parsed.error().starts_with("parse error at line ")) << parsed.error();
        else
            EXPECT_EQ(parsed.error(), c.message);
    }
    EXPECT_TRUE(parse_preferences("{\n  \"theme\": \"dark\",\n}").error().starts_with("parse error at line 3, column 1"));
}

TEST(Preferences, PathCreatesTheFolderAndReportsErrors)
{
    testing::TempDir folder;
    auto inside = folder.path() / "a" / "b";
    auto path = preferences_path(inside);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, inside / "preferences.json");
    EXPECT_TRUE(std::filesystem::is_directory(inside));

    auto no_dir = preferences_path(std::unexpected(std::string("no home")));
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error(), "Failed to get app data directory: no home");

    std::ofstream(folder.path() / "file") << "x";
    auto blocked = preferences_path(folder.path() / "file" / "sub");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().starts_with("Failed to create app data directory: ")) << blocked.error();
}

TEST(Preferences, StartupShortcutFallsBackToTheDefault)
{
    testing::TempDir folder;
    auto write = [&](std::string_view text) { std::ofstream(folder.path() / "preferences.json") << text; };

    auto missing = startup_quick_pane_shortcut(folder.path());
    EXPECT_EQ(missing.shortcut, "CommandOrControl+Shift+.");
    EXPECT_FALSE(missing.warning);

    auto no_dir = startup_quick_pane_shortcut(std::unexpected(std::string("no home")));
    EXPECT_EQ(no_dir.shortcut, "CommandOrControl+Shift+.");
    EXPECT_FALSE(no_dir.warning);

    write(R"({"theme":"dark","quick_pane_shortcut":""})");
    auto empty = startup_quick_pane_shortcut(folder.path());
    EXPECT_EQ(empty.shortcut, ""); // A stored empty text is kept; registering it is what fails.
    EXPECT_FALSE(empty.warning);

    write(R"({"theme":"dark","quick_pane_shortcut":"Alt+Q"})");
    EXPECT_EQ(startup_quick_pane_shortcut(folder.path()).shortcut, "Alt+Q");

    write(R"({"theme":"dark","theme":"dark"})");
    testing::CapturedLog log;
    auto broken = startup_quick_pane_shortcut(folder.path());
    EXPECT_EQ(broken.shortcut, "CommandOrControl+Shift+.");
    ASSERT_TRUE(broken.warning);
    EXPECT_TRUE(broken.warning->starts_with("Failed to parse preferences: ")) << *broken.warning;
    // Logged under the preferences commands' target, not the application's.
    EXPECT_TRUE(log.contains("[quorvel_lib::commands::preferences][WARN] " + *broken.warning));

    std::filesystem::remove(folder.path() / "preferences.json");
    std::filesystem::create_directory(folder.path() / "preferences.json");
    auto unreadable = startup_quick_pane_shortcut(folder.path());
    EXPECT_EQ(unreadable.shortcut, "CommandOrControl+Shift+.");
    ASSERT_TRUE(unreadable.warning);
    EXPECT_TRUE(unreadable.warning->starts_with("Failed to read preferences: ")) << *unreadable.warning;
}

}
}

namespace quorvel {
namespace {

// The colour a window shows before its page paints must match the page's theme, or a light frame flashes.
TEST(Preferences, TheStartColourFollowsTheStoredThemeElseTheDesktop)
{
    struct Case {
        std::optional<std::string> theme;
        bool desktop_dark;
        bool dark;
    };
    std::vector<Case> const cases {
        { "dark", false, true },
        { "light", true, false },
        { "system", true, true },
        { "system", false, false },
        { "sepia", true, true },
        { std::nullopt, false, true }, // no file: the default theme
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.theme.value_or("none") + (c.desktop_dark ? " on a dark desktop" : " on a light desktop"));
        EXPECT_EQ(theme_starts_dark(c.theme, c.desktop_dark), c.dark);
    }
}

}
}
