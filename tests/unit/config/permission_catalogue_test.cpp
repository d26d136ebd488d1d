#include "config/permission_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quorvel::config;

std::vector<std::string> texts(std::span<std::string_view const> views) { return { views.begin(), views.end() }; }

Permission const& permission(std::string_view plugin, std::string_view identifier)
{
    auto const* manifest = find_manifest(plugin);
    EXPECT_NE(manifest, nullptr) << plugin;
    auto found = std::ranges::find(manifest->permissions, identifier, &Permission::identifier);
    EXPECT_NE(found, manifest->permissions.end()) << plugin << " " << identifier;
    return *found;
}

TEST(PermissionCatalogue, Totals)
{
    auto catalogue = permission_catalogue();
    EXPECT_EQ(catalogue.size(), 21u);
    std::size_t permissions = 0, sets = 0;
    for (auto const& manifest : catalogue) {
        permissions += manifest.permissions.size();
        sets += manifest.sets.size();
        if (manifest.plugin != "fs") {
            EXPECT_TRUE(manifest.sets.empty()) << manifest.plugin;
        }
        EXPECT_EQ(manifest.default_set.identifier, "default");
    }
    EXPECT_EQ(permissions, 577u);
    EXPECT_EQ(sets, 155u);
}

TEST(PermissionCatalogue, EverythingIsInByteOrder)
{
    auto catalogue = permission_catalogue();
    EXPECT_TRUE(std::ranges::is_sorted(catalogue, {}, &PluginManifest::plugin));
    for (auto const& manifest : catalogue) {
        EXPECT_TRUE(std::ranges::is_sorted(manifest.permissions, {}, &Permission::identifier)) << manifest.plugin;
        EXPECT_TRUE(std::ranges::is_sorted(manifest.sets, {}, &PermissionSet::identifier)) << manifest.plugin;
    }
    auto const* fs = find_manifest("fs");
    ASSERT_NE(fs, nullptr);
    auto temp = std::ranges::find(fs->sets, "allow-temp-write-recursive", &PermissionSet::identifier);
    auto tmpl = std::ranges::find(fs->sets, "allow-template-meta", &PermissionSet::identifier);
    ASSERT_NE(temp, fs->sets.end());
    ASSERT_NE(tmpl, fs->sets.end());
    EXPECT_LT(temp, tmpl);
}

TEST(PermissionCatalogue, EveryDefaultSetExpands)
{
    for (auto const& manifest : permission_catalogue()) {
        auto expanded = expand_permission(manifest.plugin, "default");
        ASSERT_TRUE(expanded) << manifest.plugin;
        // No default set holds a denying permission that names a command.
        EXPECT_TRUE(expanded->denied.empty()) << manifest.plugin;
    }
    EXPECT_FALSE(expand_permission("no-such-plugin", "default"));
    EXPECT_FALSE(expand_permission("os", "allow-no-such-command"));
}

TEST(PermissionCatalogue, DefaultSets)
{
    struct Case {
        std::string_view plugin;
        std::vector<std::string> allowed;
    };
    Case const cases[] {
        { "os",
            { "plugin:os|arch", "plugin:os|exe_extension", "plugin:os|family", "plugin:os|locale", "plugin:os|os_type",
                "plugin:os|platform", "plugin:os|version" } },
        { "clipboard-manager", {} },
        { "global-shortcut", {} },
        { "opener", { "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir" } },
        { "core:event",
            { "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to" } },
        { "fs",
            { "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file", "plugin:fs|read_text_file",
                "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next", "plugin:fs|exists" } },
    };
    for (auto const& c : cases) {
        auto expanded = expand_permission(c.plugin, "default");
        ASSERT_TRUE(expanded) << c.plugin;
        EXPECT_EQ(expanded->allowed, c.allowed) << c.plugin;
    }
    // "core" only gathers the default sets of the nine built-in areas.
    auto core = expand_permission("core", "default");
    ASSERT_TRUE(core);
    std::size_t from_areas = 0;
    for (std::string_view area : { "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window" })
        from_areas += expand_permission("core:" + std::string(area), "default")->allowed.size();
    EXPECT_EQ(core->allowed.size(), from_areas);
}

TEST(PermissionCatalogue, Departures)
{
    // Three permissions of "dialog" allow `message`.
    std::vector<std::string> allowing_message;
    for (auto const& p : find_manifest("dialog")->permissions) {
        if (std::ranges::find(p.allow, "message") != p.allow.end())
            allowing_message.emplace_back(p.identifier);
    }
    EXPECT_EQ(allowing_message, (std::vector<std::string> { "allow-ask", "allow-confirm", "allow-message" }));
    EXPECT_EQ(find_manifest("dialog")->permissions.size(), 10u);

    auto const& urls = permission("opener", "allow-default-urls");
    EXPECT_TRUE(urls.allow.empty());
    std::vector<std::string> patterns;
    for (auto const& item : urls.allow_scope) {
        EXPECT_EQ(item.key, "url");
        patterns.emplace_back(item.value);
    }
    EXPECT_EQ(patterns, (std::vector<std::string> { "mailto:*", "tel:*", "http://*", "https://*" }));

    EXPECT_EQ(texts(permission("fs", "allow-write-file").allow),
        (std::vector<std::string> { "write_file", "open", "write" }));
    EXPECT_EQ(texts(permission("fs", "deny-write-file").deny), (std::vector<std::string> { "write_file" }));
    EXPECT_EQ(texts(permission("fs", "allow-read-text-file-lines").allow),
        (std::vector<std::string> { "read_text_file_lines", "read_text_file_lines_next" }));
    EXPECT_EQ(texts(permission("core:menu", "allow-remove-at").allow), (std::vector<std::string> { "remove_at" }));
    EXPECT_EQ(texts(permission("core:menu", "deny-remove-at").deny), (std::vector<std::string> { "remove_at" }));

    auto const& windows_data = permission("fs", "deny-webview-data-windows");
    ASSERT_EQ(windows_data.deny_scope.size(), 1u);
    EXPECT_EQ(windows_data.deny_scope[0].value, "$APPLOCALDATA/EBWebView/**");
    EXPECT_EQ(std::vector(windows_data.platforms.begin(), windows_data.platforms.end()),
        (std::vector<std::uint8_t> { PLATFORM_WINDOWS }));
    auto const& linux_data = permission("fs", "deny-webview-data-linux");
    EXPECT_EQ(linux_data.deny_scope.size(), 9u);
    EXPECT_EQ(std::vector(linux_data.platforms.begin(), linux_data.platforms.end()),
        (std::vector<std::uint8_t> { PLATFORM_LINUX }));
}

TEST(PermissionCatalogue, FolderScopes)
{
    auto values = [](Permission const& p) {
        std::vector<std::string> out;
        for (auto const& item : p.allow_scope)
            out.emplace_back(item.value);
        return out;
    };
    EXPECT_EQ(values(permission("fs", "scope-home")), (std::vector<std::string> { "$HOME", "$HOME/*" }));
    EXPECT_EQ(values(permission("fs", "scope-home-index")), (std::vector<std::string> { "$HOME" }));
    EXPECT_EQ(values(permission("fs", "scope-home-recursive")), (std::vector<std::string> { "$HOME", "$HOME/**" }));
    EXPECT_EQ(values(permission("fs", "scope-app-index")),
        (std::vector<std::string> { "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG" }));
    EXPECT_EQ(values(permission("fs", "scope-app")).size(), 10u);

    auto const* fs = find_manifest("fs");
    auto meta = std::ranges::find(fs->sets, "allow-download-meta", &PermissionSet::identifier);
    ASSERT_NE(meta, fs->sets.end());
    EXPECT_EQ(texts(meta->members), (std::vector<std::string> { "read-meta", "scope-download-index" }));
    auto write = expand_permission("fs", "allow-home-write");
    ASSERT_TRUE(write);
    EXPECT_NE(std::ranges::find(write->allowed, "plugin:fs|mkdir"), write->allowed.end());
    EXPECT_EQ(std::ranges::find(write->allowed, "plugin:fs|read_file"), write->allowed.end());
}

TEST(PermissionCatalogue, CommandKeysDropTheCorePrefix)
{
    EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
    EXPECT_EQ(command_key("window-state", "filename"), "plugin:window-state|filename");
}

}
