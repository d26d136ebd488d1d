#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/window_icon.hpp"
#include "quorvel/endpoints.hpp"

namespace quorvel::platform {

// The Exec value that starts `program` and nothing else: the path in double quotes with ", `, $ and \ escaped,
// % doubled, then the key file's own escape of \. A path with a control character (a line break would end the
// line and add keys) cannot be written and is refused.
[[nodiscard]] std::expected<std::string, std::string> desktop_exec_value(std::filesystem::path const& program);

// The launcher's desktop entry naming `program`.
[[nodiscard]] std::expected<std::string, std::string> desktop_entry_text(std::filesystem::path const& program);

// $XDG_DATA_HOME (default ~/.local/share): where the current user's launcher files go.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_home(
    EnvironmentLookup const& environment = process_environment);

// The files `install_launcher` writes under a data folder: the entry, then one icon per size.
std::vector<std::filesystem::path> launcher_files(
    std::filesystem::path const& data_folder, std::span<config::IconImage const> icons);

// Puts the desktop entry (naming `program`) and the hicolor icons under `data_folder`, each file written whole.
// Answers the files written.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> install_launcher(
    std::filesystem::path const& data_folder, std::filesystem::path const& program,
    std::span<config::IconImage const> icons);

// Removes what `install_launcher` writes; files already gone are no error. Answers the files removed.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> remove_launcher(
    std::filesystem::path const& data_folder, std::span<config::IconImage const> icons);

}
