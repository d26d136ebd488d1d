#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::config {

// Whether the window may call the shell command "plugin:<plugin>|<command>" (e.g. plugin "event", command "listen").
bool is_command_granted(std::string_view window_label, std::string_view plugin, std::string_view command);

// Command key -> the window label of each grant record, "main" records first; one record per grant reference that
// reaches the command. Labels match case-sensitively and whole.
using GrantTable = std::map<std::string, std::vector<std::string>, std::less<>>;
GrantTable const& grant_table();
// Commands refused outright, same shape; empty for the shipped grants.
GrantTable const& denied_table();

// Every command granted to a window, as "plugin:<plugin>|<command>", sorted.
std::vector<std::string> granted_commands(std::string_view window_label);

}
