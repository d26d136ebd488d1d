#pragma once

#include <cstddef>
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

// Far above any real preferences file (a few hundred bytes); a larger one is never read into memory.
inline constexpr std::size_t MAX_PREFERENCES_FILE_SIZE = 1024 * 1024;

// Why the file could not be used: the system's text for a read, the reader's message for a parse. An
// oversized file has been set aside (renamed "preferences.json.unreadable-<seconds>") when it could be, so
// the defaults apply and the next save starts afresh; the reason says where it went.
struct PreferencesReadError {
    enum class Stage {
        Read,
        Parse,
        Oversized,
    };
    Stage stage;
    std::string reason;
    // Where the unusable file was moved, or why it could not be.
    std::optional<std::filesystem::path> set_aside {};
    std::optional<std::string> set_aside_failure {};
};

// The stored preferences, or none when there is no file (a path that cannot be looked up counts as no file).
// A file that cannot be read or parsed, or is too large, is set aside like an unreadable "workspaces.json".
// When `startup_quick_pane_shortcut` set the file aside, the first read after it that finds no file answers that
// failure instead (once; a save in between forgets it).
[[nodiscard]] std::expected<std::optional<AppPreferences>, PreferencesReadError> read_preferences_file(
    std::filesystem::path const& path);

// Whether a window starts dark, before its page paints: the stored theme (none: no file or an unreadable one,
// so the default "dark"); "system" and any other text follow the desktop's preference.
bool theme_starts_dark(std::optional<std::string> const& stored_theme, bool desktop_prefers_dark);

inline constexpr char const* INVALID_THEME_MESSAGE = "Invalid theme: must be 'light', 'dark', or 'system'";

// Only these three themes are ever saved; reading accepts any text.
bool is_valid_theme(std::string_view theme);

// The file's text: "{", one line per field in declaration order indented by two spaces, "}", no final
// newline; absent texts are written as null. Fails only on a text that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> encode_preferences(AppPreferences const& preferences);

// Where saving stopped. `cleanup_failure` is set when the temporary file could not be removed after a failed
// rename.
struct PreferencesSaveError {
    enum class Stage {
        Serialize,
        Write,
        Finalize,
    };
    Stage stage;
    std::string reason;
    std::optional<std::string> cleanup_failure {};
};

// "preferences.tmp" beside "preferences.json": the file is written there, synced, then renamed over the target,
// so a failed save leaves the previous file whole.
std::filesystem::path preferences_temporary_path(std::filesystem::path const& path);

// Writes the preferences whole to `path` (see `preferences_temporary_path`). Saves within the process are
// serialized, so two of them never share the temporary file.
[[nodiscard]] std::expected<void, PreferencesSaveError> write_preferences_file(
    std::filesystem::path const& path, AppPreferences const& preferences);

// The quick pane shortcut to register at start, and the warning (logged here, under the preferences target) when
// the file could not be read or parsed. A missing folder or file gives the default without a warning.
struct StartupShortcut {
    std::string shortcut;
    std::optional<std::string> warning;
};
StartupShortcut startup_quick_pane_shortcut(std::expected<std::filesystem::path, std::string> const& app_data_dir);

}
