#include "config/permission_catalogue.hpp"
#include "config/window_grants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace quorvel::config;

// The intended grants of the two windows, written out by hand: plugin, commands, records for "main" / "quick-pane".
struct Row {
    std::string plugin;
    std::vector<std::string> commands;
    int main_records;
    int quick_pane_records;
};

std::vector<Row> const EXPECTED_GRANTS {
    // Both windows.
    { "app",
        { "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
            "version", "shell_version" },
        1, 1 },
    { "event", { "emit" }, 2, 3 },
    { "event", { "emit_to", "listen", "unlisten" }, 2, 2 },
    { "image", { "from_bytes", "from_path", "new", "rgba", "size" }, 1, 1 },
    { "menu",
        { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
            "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
            "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
            "text" },
        1, 1 },
    { "path", { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" },
        1, 1 },
    { "resources", { "close" }, 1, 1 },
    { "tray",
        { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
            "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible" },
        1, 1 },
    { "webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" }, 1, 1 },
    { "window",
        { "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
            "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
            "is_decorated", "is_enabled", "is_focused", "is_maximizable", "is_minimizable", "is_minimized",
            "is_resizable", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
            "scene_identifier", "theme", "title" },
        2, 1 },
    { "window", { "is_fullscreen", "is_maximized" }, 3, 1 },
    { "window", { "is_visible" }, 2, 2 },
    // The main window brings itself forward for a quick pane entry.
    { "window", { "set_focus" }, 1, 1 },
    // "main" only.
    { "log", { "log" }, 1, 0 },
    { "os", { "arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version" }, 1, 0 },
    { "window-state", { "filename", "restore_state", "save_window_state" }, 1, 0 },
    { "window", { "close", "maximize", "minimize", "set_fullscreen", "start_dragging", "toggle_maximize" }, 1, 0 },
    // "quick-pane" only.
    { "window", { "hide", "show" }, 0, 1 },
};

std::map<std::string, std::pair<int, int>> expected_records()
{
    std::map<std::string, std::pair<int, int>> records;
    for (auto const& row : EXPECTED_GRANTS) {
        for (auto const& command : row.commands)
            records["plugin:" + row.plugin + "|" + command] = { row.main_records, row.quick_pane_records };
    }
    return records;
}

TEST(WindowGrants, ExpandingTheReferencesGivesTheIntendedTable)
{
    std::map<std::string, std::pair<int, int>> actual;
    for (auto const& [key, windows] : grant_table()) {
        auto main = static_cast<int>(std::ranges::count(windows, "main"));
        auto quick = static_cast<int>(std::ranges::count(windows, "quick-pane"));
        EXPECT_EQ(main + quick, static_cast<int>(windows.size())) << key << " names an unknown window";
        // "main" records come first within a key.
        EXPECT_TRUE(std::ranges::is_partitioned(windows, [](auto const& window) { return window == "main"; })) << key;
        actual[key] = { main, quick };
    }
    EXPECT_EQ(actual, expected_records());
    EXPECT_TRUE(denied_table().empty());
}

TEST(WindowGrants, CountsPerWindow)
{
    auto main = granted_commands("main");
    auto quick = granted_commands("quick-pane");
    EXPECT_EQ(grant_table().size(), 113u);
    EXPECT_EQ(main.size(), 111u);
    EXPECT_EQ(quick.size(), 95u);
    EXPECT_TRUE(std::ranges::is_sorted(main));
    EXPECT_TRUE(std::ranges::is_sorted(quick));

    std::vector<std::string> both, main_only, quick_only;
    std::ranges::set_intersection(main, quick, std::back_inserter(both));
    std::ranges::set_difference(main, quick, std::back_inserter(main_only));
    std::ranges::set_difference(quick, main, std::back_inserter(quick_only));
    EXPECT_EQ(both.size(), 93u);
    EXPECT_EQ(main_only.size(), 18u);
    EXPECT_EQ(quick_only.size(), 2u);

    std::size_t main_records = 0, quick_records = 0, all_records = 0;
    for (auto const& [key, windows] : grant_table()) {
        all_records += windows.size();
        main_records += std::ranges::count(windows, "main");
        quick_records += std::ranges::count(windows, "quick-pane");
    }
    EXPECT_EQ(all_records, 246u);
    EXPECT_EQ(main_records, 145u);
    EXPECT_EQ(quick_records, 101u);
    EXPECT_EQ(grant_table().at("plugin:event|emit").size(), 5u);
}

TEST(WindowGrants, KeysSortInByteOrder)
{
    auto window_state = grant_table().find("plugin:window-state|filename");
    auto window = grant_table().find("plugin:window|activity_name");
    ASSERT_NE(window_state, grant_table().end());
    ASSERT_NE(window, grant_table().end());
    EXPECT_LT(std::distance(grant_table().begin(), window_state), std::distance(grant_table().begin(), window));
}

TEST(WindowGrants, Checks)
{
    struct Case {
        std::string_view window, plugin, command;
        bool granted;
    };
    Case const cases[] {
        { "main", "window", "close", true },
        { "quick-pane", "window", "close", false },
        { "quick-pane", "window", "hide", true },
        { "quick-pane", "window", "show", true },
        { "quick-pane", "window", "set_focus", true },
        { "main", "window", "hide", false },
        { "main", "window", "show", false },
        { "main", "window", "set_focus", true },
        { "main", "window", "unmaximize", false },
        { "quick-pane", "window", "unmaximize", false },
        { "main", "window", "toggle_maximize", true },
        { "main", "window", "set_title", false },
        { "quick-pane", "window", "set_title", false },
        { "main", "os", "hostname", true },
        { "quick-pane", "os", "hostname", false },
        { "quick-pane", "log", "log", false },
        { "quick-pane", "window-state", "save_window_state", false },
        { "quick-pane", "event", "listen", true },
        { "quick-pane", "event", "emit", true },
        // Labels match whole and with their case.
        { "Main", "window", "close", false },
        { "main ", "event", "listen", false },
        { "", "event", "listen", false },
        // The catalogue's name of a built-in area is not a key of its own.
        { "main", "core:window", "close", false },
        { "main", "window", "close|x", false },
        // The application's own commands are not shell commands.
        { "main", "greet", "greet", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_command_granted(c.window, c.plugin, c.command), c.granted)
            << c.window << " plugin:" << c.plugin << "|" << c.command;
}

TEST(WindowGrants, RegisteredPluginsOutsideTheGrantsAreRefusedEverywhere)
{
    for (std::string_view plugin :
        { "clipboard-manager", "dialog", "fs", "notification", "opener", "process", "global-shortcut", "updater" }) {
        auto const* manifest = find_manifest(plugin);
        ASSERT_NE(manifest, nullptr) << plugin;
        for (auto const& permission : manifest->permissions) {
            for (auto command : permission.allow) {
                EXPECT_FALSE(is_command_granted("main", plugin, command)) << plugin << "|" << command;
                EXPECT_FALSE(is_command_granted("quick-pane", plugin, command)) << plugin << "|" << command;
            }
        }
    }
    EXPECT_TRUE(granted_commands("Main").empty());
}

}
