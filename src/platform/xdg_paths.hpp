#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quorvel/endpoints.hpp"

namespace quorvel::platform {

// $XDG_DATA_HOME/com.quorvel.desktop (default ~/.local/share/com.quorvel.desktop).
std::expected<std::filesystem::path, std::string> app_data_dir(EnvironmentLookup const& environment = process_environment);
// $XDG_STATE_HOME/com.quorvel.desktop/logs (default ~/.local/state/com.quorvel.desktop/logs).
std::expected<std::filesystem::path, std::string> log_dir(EnvironmentLookup const& environment = process_environment);
// `resources/` beside the running executable.
std::expected<std::filesystem::path, std::string> resources_dir();

}
