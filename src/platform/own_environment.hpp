#pragma once

#include <string>
#include <vector>

// Variables this process sets for itself only, such as its web views' renderer switch. The programs it starts (an
// opened file's application, a release relaunched after an update) get the environment the session gave it.

namespace quorvel::platform {

/// Sets `name` to `value` unless the environment already names it (the artist's own choice then stands), and
/// remembers it as this process's own. Call at start-up, while no other thread changes the environment. Answers
/// whether it was set.
bool set_own_variable(std::string const& name, std::string const& value);

/// The names `set_own_variable` set, in the order they were set.
std::vector<std::string> own_variables();

/// `environment`'s "NAME=value" entries (null-terminated, as `environ`) without this process's own variables.
std::vector<std::string> without_own_variables(char const* const* environment);

/// `entries` as a null-terminated array of pointers into them, as exec and spawn calls take an environment.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

} // namespace quorvel::platform
