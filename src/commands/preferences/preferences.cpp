#include "generated/command_bodies.hpp"

#include <fmt/format.h>

#include "log/logging.hpp"
#include "quorvel/preferences.hpp"

namespace quorvel::commands {

namespace {

// A text as a debug rendering shows it: in double quotes, with backslashes and quotes escaped.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string optional_debug(std::optional<std::string> const& text)
{
    return text ? fmt::format("Some({})", debug_quoted(*text)) : std::string("None");
}

std::string debug_rendering(AppPreferences const& preferences)
{
    return fmt::format("AppPreferences {{ theme: {}, quick_pane_shortcut: {}, language: {}, run_notifications: {} }}",
        debug_quoted(preferences.theme), optional_debug(preferences.quick_pane_shortcut), optional_debug(preferences.language),
        preferences.run_notifications);
}

}

asio::awaitable<std::expected<AppPreferences, std::string>> load_preferences(AppHandle& app)
{
    log::debug(log::PREFERENCES, "Loading preferences from disk");
    auto path = preferences_path(app.app_data_dir());
    if (!path)
        co_return std::unexpected(std::move(path.error()));

    auto stored = read_preferences_file(*path);
    if (!stored) {
        auto const& failure = stored.error();
        if (failure.stage == PreferencesReadError::Stage::Oversized) {
            log::warn(log::PREFERENCES, "Ignoring the preferences file, using defaults: {}", failure.reason);
            co_return default_preferences();
        }
        if (failure.set_aside && failure.stage != PreferencesReadError::Stage::Oversized)
            log::warn(
                log::PREFERENCES, "The unusable preferences file was set aside as {}", failure.set_aside->string());
        if (failure.stage == PreferencesReadError::Stage::Read) {
            log::error(log::PREFERENCES, "Failed to read preferences file: {}", failure.reason);
            co_return std::unexpected(fmt::format("Failed to read preferences file: {}", failure.reason));
        }
        log::error(log::PREFERENCES, "Failed to parse preferences JSON: {}", failure.reason);
        co_return std::unexpected(fmt::format("Failed to parse preferences: {}", failure.reason));
    }
    if (!*stored) {
        log::info(log::PREFERENCES, "Preferences file not found, using defaults");
        co_return default_preferences();
    }
    log::info(log::PREFERENCES, "Successfully loaded preferences");
    co_return std::move(**stored);
}

asio::awaitable<std::expected<void, std::string>> save_preferences(AppHandle& app, AppPreferences preferences)
{
    if (!is_valid_theme(preferences.theme))
        co_return std::unexpected(std::string(INVALID_THEME_MESSAGE));
    log::debug(log::PREFERENCES, "Saving preferences to disk: {}", debug_rendering(preferences));
    auto path = preferences_path(app.app_data_dir());
    if (!path)
        co_return std::unexpected(std::move(path.error()));

    auto saved = write_preferences_file(*path, preferences);
    if (!saved) {
        auto const& failure = saved.error();
        std::string message;
        switch (failure.stage) {
        case PreferencesSaveError::Stage::Serialize:
            message = fmt::format("Failed to serialize preferences: {}", failure.reason);
            break;
        case PreferencesSaveError::Stage::Write:
            message = fmt::format("Failed to write preferences file: {}", failure.reason);
            break;
        case PreferencesSaveError::Stage::Finalize:
            message = fmt::format("Failed to finalize preferences file: {}", failure.reason);
            break;
        }
        log::error(log::PREFERENCES, "{}", message);
        if (failure.cleanup_failure)
            log::warn(log::PREFERENCES, "Failed to remove temp file after rename failure: {}", *failure.cleanup_failure);
        co_return std::unexpected(std::move(message));
    }
    log::info(log::PREFERENCES, "Successfully saved preferences to {}", debug_quoted(path->string()));
    co_return std::expected<void, std::string> {};
}

}
