#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/endpoints.hpp"

namespace quorvel::platform {

// $XDG_DATA_HOME/com.quorvel.desktop (default ~/.local/share/com.quorvel.desktop).
std::expected<std::filesystem::path, std::string> app_data_dir(EnvironmentLookup const& environment = process_environment);
// $XDG_STATE_HOME (default ~/.local/state): the user's own state folder.
std::expected<std::filesystem::path, std::string> state_home(EnvironmentLookup const& environment = process_environment);
// $XDG_STATE_HOME/com.quorvel.desktop/logs (default ~/.local/state/com.quorvel.desktop/logs).
std::expected<std::filesystem::path, std::string> log_dir(EnvironmentLookup const& environment = process_environment);
// $HOME when it is set, whatever it holds.
std::optional<std::string> home_dir(EnvironmentLookup const& environment = process_environment);
// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else $HOME; none without either.
std::optional<std::filesystem::path> documents_dir(EnvironmentLookup const& environment = process_environment);
// `resources/` beside the running executable.
std::expected<std::filesystem::path, std::string> resources_dir();

}
