#include "config/window_grants.hpp"

#include "config/permission_catalogue.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorvel::config {

namespace {

struct Tables {
    GrantTable granted;
    GrantTable denied;
};

Tables build_tables()
{
    Tables tables;
    for (auto const& reference : window_grant_references()) {
        auto expanded = expand_permission(reference.plugin, reference.permission);
        // The generator checks every reference, so this is a broken build, not a run-time condition.
        if (!expanded)
            std::abort();
        for (auto& key : expanded->allowed)
            tables.granted[std::move(key)].emplace_back(reference.window);
        for (auto& key : expanded->denied)
            tables.denied[std::move(key)].emplace_back(reference.window);
    }
    return tables;
}

Tables const& tables()
{
    static Tables const built = build_tables();
    return built;
}

bool names_window(GrantTable const& table, std::string_view key, std::string_view window_label)
{
    auto found = table.find(key);
    return found != table.end() && std::ranges::find(found->second, window_label) != found->second.end();
}

}

GrantTable const& grant_table() { return tables().granted; }

GrantTable const& denied_table() { return tables().denied; }

bool is_command_granted(std::string_view window_label, std::string_view plugin, std::string_view command)
{
    // Built literally, so that "core:window" never aliases "window": only the table's own spelling is granted.
    std::string key = "plugin:";
    key.append(plugin).append("|").append(command);
    return !names_window(denied_table(), key, window_label) && names_window(grant_table(), key, window_label);
}

std::vector<std::string> granted_commands(std::string_view window_label)
{
    std::vector<std::string> commands;
    for (auto const& [key, windows] : grant_table()) {
        if (std::ranges::find(windows, window_label) != windows.end()
            && !names_window(denied_table(), key, window_label))
            commands.push_back(key);
    }
    return commands; // the table is ordered by key already
}

}
