#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The permissions that the shell's plugins define, generated from src/config/permissions.json.
namespace quorvel::config {

// One scope value, e.g. {"path": "$APPDATA/**"} or {"url": "https://*"}.
struct ScopeItem {
    std::string_view key;
    std::string_view value;
};

inline constexpr std::uint8_t PLATFORM_WINDOWS = 1;
inline constexpr std::uint8_t PLATFORM_LINUX = 2;

struct Permission {
    std::string_view identifier;
    std::span<std::string_view const> allow; // command names, snake_case
    std::span<std::string_view const> deny;
    std::span<ScopeItem const> allow_scope;
    std::span<ScopeItem const> deny_scope;
    std::span<std::uint8_t const> platforms; // empty: every platform
};

// Members name a permission or set of the same plugin, or "<plugin>:default" for another plugin's default set.
struct PermissionSet {
    std::string_view identifier;
    std::span<std::string_view const> members;
};

struct PluginManifest {
    std::string_view plugin; // built-in areas are "core:<area>"
    PermissionSet default_set;
    std::span<Permission const> permissions; // byte order of identifiers
    std::span<PermissionSet const> sets;     // further sets, byte order of identifiers
};

// A permission given to a window: the plugin's "default" set, one of its sets, or one permission.
struct GrantReference {
    std::string_view window;
    std::string_view plugin;
    std::string_view permission;
};

// Every manifest, in byte order of plugin names.
std::span<PluginManifest const> permission_catalogue();
std::span<GrantReference const> window_grant_references();

PluginManifest const* find_manifest(std::string_view plugin);

// The command key of a plugin's command: "plugin:<plugin>|<command>", with "core:" dropped from built-in areas.
std::string command_key(std::string_view plugin, std::string_view command);

struct ExpandedPermission {
    std::vector<std::string> allowed; // command keys, each once, in expansion order
    std::vector<std::string> denied;
};

// Expands a plugin's permission, set or "default" through nested sets; nullopt when something named is unknown.
std::optional<ExpandedPermission> expand_permission(std::string_view plugin, std::string_view identifier);

}
