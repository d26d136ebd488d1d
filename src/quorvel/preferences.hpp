#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "generated/types.hpp"

namespace quorvel {

inline constexpr char const* PREFERENCES_FILE_NAME = "preferences.json";

// The preferences when there is no file: theme "dark", no shortcut, no language, run notifications on.
AppPreferences default_preferences();

// Reads "preferences.json": one object; `theme` a required string; `quick_pane_shortcut` and `language`
// strings or null (absent: null); `run_notifications` a boolean (absent: true); other keys skipped; a
// repeated key is an error. The error is the JSON reader's message.
[[nodiscard]] std::expected<AppPreferences, std::string> parse_preferences(std::string_view text);

// "preferences.json" in the app data folder, creating the folder with its parents. `app_data_dir` is the
// shell's answer. Errors: "Failed to get app data directory: {}", "Failed to create app data directory: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> preferences_path(
    std::expected<std::filesystem::path, std::string> const& app_data_dir);

// The quick pane shortcut to register at start, and the warning to log (under `quorvel_lib`) when the file
// could not be read or parsed. A missing folder or file gives the default without a warning.
struct StartupShortcut {
    std::string shortcut;
    std::optional<std::string> warning;
};
StartupShortcut startup_quick_pane_shortcut(std::expected<std::filesystem::path, std::string> const& app_data_dir);

}
