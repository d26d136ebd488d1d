#include "config/permission_catalogue.hpp"

#include <algorithm>
#include <set>

namespace quorvel::config {

namespace {

constexpr std::string_view CORE_PREFIX = "core:";
constexpr std::string_view DEFAULT_SUFFIX = ":default";

class Expander {
public:
    bool expand(PluginManifest const& manifest, std::string_view identifier)
    {
        // A set reached twice adds nothing new, and a cycle must not recurse forever.
        if (!m_visited.emplace(std::string(manifest.plugin) + '\n' + std::string(identifier)).second)
            return true;
        if (identifier == "default")
            return expand_members(manifest, manifest.default_set.members);
        if (auto const* set = find(manifest.sets, identifier, &PermissionSet::identifier))
            return expand_members(manifest, set->members);
        auto const* permission = find(manifest.permissions, identifier, &Permission::identifier);
        if (!permission)
            return false;
        for (auto command : permission->allow)
            add(m_result.allowed, command_key(manifest.plugin, command));
        for (auto command : permission->deny)
            add(m_result.denied, command_key(manifest.plugin, command));
        return true;
    }

    ExpandedPermission take() { return std::move(m_result); }

private:
    template<typename T>
    static T const* find(std::span<T const> entries, std::string_view identifier, std::string_view T::*field)
    {
        auto found = std::ranges::lower_bound(entries, identifier, {}, field);
        return found != entries.end() && (*found).*field == identifier ? &*found : nullptr;
    }

    bool expand_members(PluginManifest const& manifest, std::span<std::string_view const> members)
    {
        for (auto member : members) {
            bool ok = true;
            if (member.ends_with(DEFAULT_SUFFIX) && member.size() > DEFAULT_SUFFIX.size()) {
                auto const* other = find_manifest(member.substr(0, member.size() - DEFAULT_SUFFIX.size()));
                ok = other && expand(*other, "default");
            } else {
                ok = expand(manifest, member);
            }
            if (!ok)
                return false;
        }
        return true;
    }

    static void add(std::vector<std::string>& keys, std::string key)
    {
        if (std::ranges::find(keys, key) == keys.end())
            keys.push_back(std::move(key));
    }

    std::set<std::string> m_visited;
    ExpandedPermission m_result;
};

}

PluginManifest const* find_manifest(std::string_view plugin)
{
    auto manifests = permission_catalogue();
    auto found = std::ranges::lower_bound(manifests, plugin, {}, &PluginManifest::plugin);
    return found != manifests.end() && found->plugin == plugin ? &*found : nullptr;
}

std::string command_key(std::string_view plugin, std::string_view command)
{
    if (plugin.starts_with(CORE_PREFIX))
        plugin.remove_prefix(CORE_PREFIX.size());
    std::string key = "plugin:";
    key.append(plugin).append("|").append(command);
    return key;
}

std::optional<ExpandedPermission> expand_permission(std::string_view plugin, std::string_view identifier)
{
    auto const* manifest = find_manifest(plugin);
    if (!manifest)
        return std::nullopt;
    Expander expander;
    if (!expander.expand(*manifest, identifier))
        return std::nullopt;
    return expander.take();
}

}
