#include "quorvel/preferences.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "log/logging.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/quick_pane_shortcut.hpp"

namespace quorvel {

AppPreferences default_preferences()
{
    return AppPreferences { .theme = "dark", .quick_pane_shortcut = std::nullopt, .language = std::nullopt, .run_notifications = true };
}

namespace {

std::expected<std::optional<std::string>, std::string> optional_text(nlohmann::json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string> {};
    if (!found->is_string())
        return std::unexpected(fmt::format("invalid type for \"{}\": expected a string or null, found {}", key, found->type_name()));
    return std::optional<std::string> { found->get<std::string>() };
}

// A JSON string literal; throws nlohmann's type_error on invalid UTF-8.
std::string quoted(std::string const& text)
{
    return nlohmann::json(text).dump();
}

std::string optional_quoted(std::optional<std::string> const& text)
{
    return text ? quoted(*text) : std::string("null");
}

std::mutex& save_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Why the start-up read set a file aside, per path, until a load answers it or a save makes it moot. The shortcut
// is read before the page loads: without this the page's first load would find no file and answer the defaults
// without saying what became of the artist's preferences.
struct StartupSetAside {
    std::mutex mutex;
    std::map<std::filesystem::path, PreferencesReadError> failures;
};

StartupSetAside& startup_set_aside()
{
    static StartupSetAside set_aside;
    return set_aside;
}

void remember_startup_failure(std::filesystem::path const& path, PreferencesReadError failure)
{
    auto& remembered = startup_set_aside();
    std::lock_guard lock { remembered.mutex };
    remembered.failures.insert_or_assign(path, std::move(failure));
}

std::optional<PreferencesReadError> take_startup_failure(std::filesystem::path const& path)
{
    auto& remembered = startup_set_aside();
    std::lock_guard lock { remembered.mutex };
    auto found = remembered.failures.find(path);
    if (found == remembered.failures.end())
        return std::nullopt;
    auto failure = std::move(found->second);
    remembered.failures.erase(found);
    return failure;
}

}

std::expected<AppPreferences, std::string> parse_preferences(std::string_view text)
{
    auto parsed = json::parse(text, json::ParseOptions { .duplicate_keys = json::DuplicateKeys::Reject });
    if (!parsed)
        return std::unexpected(parsed.error());
    auto const& object = *parsed;
    if (!object.is_object())
        return std::unexpected(fmt::format("invalid type: expected an object, found {}", object.type_name()));

    AppPreferences preferences;
    auto theme = object.find("theme");
    if (theme == object.end())
        return std::unexpected("missing field \"theme\"");
    if (!theme->is_string())
        return std::unexpected(fmt::format("invalid type for \"theme\": expected a string, found {}", theme->type_name()));
    preferences.theme = theme->get<std::string>();

    auto shortcut = optional_text(object, "quick_pane_shortcut");
    if (!shortcut)
        return std::unexpected(shortcut.error());
    preferences.quick_pane_shortcut = std::move(*shortcut);
    auto language = optional_text(object, "language");
    if (!language)
        return std::unexpected(language.error());
    preferences.language = std::move(*language);

    if (auto notifications = object.find("run_notifications"); notifications != object.end()) {
        if (!notifications->is_boolean())
            return std::unexpected(fmt::format(
                "invalid type for \"run_notifications\": expected a boolean, found {}", notifications->type_name()));
        preferences.run_notifications = notifications->get<bool>();
    }
    return preferences;
}

bool theme_starts_dark(std::optional<std::string> const& stored_theme, bool desktop_prefers_dark)
{
    auto theme = stored_theme.value_or(default_preferences().theme);
    if (theme == "dark")
        return true;
    if (theme == "light")
        return false;
    return desktop_prefers_dark;
}

std::expected<std::filesystem::path, std::string> preferences_path(
    std::expected<std::filesystem::path, std::string> const& app_data_dir)
{
    if (!app_data_dir)
        return std::unexpected(fmt::format("Failed to get app data directory: {}", app_data_dir.error()));
    std::error_code error;
    std::filesystem::create_directories(*app_data_dir, error);
    if (error)
        return std::unexpected(fmt::format("Failed to create app data directory: {}", error.message()));
    return *app_data_dir / PREFERENCES_FILE_NAME;
}

std::expected<std::optional<AppPreferences>, PreferencesReadError> read_preferences_file(
    std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (auto failure = take_startup_failure(path))
            return std::unexpected(std::move(*failure));
        return std::optional<AppPreferences> {};
    }
    // A file that cannot be used is moved out of the way of the next save, which would otherwise replace the
    // only copy of what the artist wrote; the defaults then apply.
    auto set_aside = [&](PreferencesReadError failure) {
        auto const now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        auto aside = files::set_aside_unreadable(path, now);
        if (aside)
            failure.set_aside = std::move(*aside);
        else
            failure.set_aside_failure = std::move(aside.error());
        return std::unexpected(std::move(failure));
    };
    auto text = files::read_whole_file(path, MAX_PREFERENCES_FILE_SIZE);
    if (!text && text.error().too_large) {
        auto failure = set_aside(PreferencesReadError { PreferencesReadError::Stage::Oversized, {} });
        auto& read = failure.error();
        read.reason = read.set_aside ? fmt::format("it is larger than {} bytes; set aside as {}",
                          MAX_PREFERENCES_FILE_SIZE, read.set_aside->string())
                                     : fmt::format("it is larger than {} bytes; moving it aside failed: {}",
                                         MAX_PREFERENCES_FILE_SIZE, *read.set_aside_failure);
        return failure;
    }
    if (!text)
        return set_aside(PreferencesReadError { PreferencesReadError::Stage::Read, std::move(text.error().reason) });
    auto preferences = parse_preferences(*text);
    if (!preferences)
        return set_aside(PreferencesReadError { PreferencesReadError::Stage::Parse, std::move(preferences.error()) });
    return std::optional<AppPreferences> { std::move(*preferences) };
}

bool is_valid_theme(std::string_view theme)
{
    return theme == "light" || theme == "dark" || theme == "system";
}

std::expected<std::string, std::string> encode_preferences(AppPreferences const& preferences)
{
    try {
        return fmt::format("{{\n  \"theme\": {},\n  \"quick_pane_shortcut\": {},\n  \"language\": {},\n"
                           "  \"run_notifications\": {}\n}}",
            quoted(preferences.theme), optional_quoted(preferences.quick_pane_shortcut),
            optional_quoted(preferences.language), preferences.run_notifications);
    } catch (nlohmann::json::exception const& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::filesystem::path preferences_temporary_path(std::filesystem::path const& path)
{
    auto temporary = path;
    temporary.replace_extension("tmp");
    return temporary;
}

std::expected<void, PreferencesSaveError> write_preferences_file(
    std::filesystem::path const& path, AppPreferences const& preferences)
{
    using Stage = PreferencesSaveError::Stage;
    auto text = encode_preferences(preferences);
    if (!text)
        return std::unexpected(PreferencesSaveError { Stage::Serialize, std::move(text.error()) });

    std::lock_guard lock { save_mutex() };
    take_startup_failure(path);
    auto written = files::write_file_whole(preferences_temporary_path(path), path, *text);
    if (!written) {
        auto& failure = written.error();
        if (failure.step == files::WriteFailure::Step::Write)
            return std::unexpected(PreferencesSaveError { Stage::Write, std::move(failure.reason) });
        return std::unexpected(
            PreferencesSaveError { Stage::Finalize, std::move(failure.reason), std::move(failure.cleanup_failure) });
    }
    return {};
}

StartupShortcut startup_quick_pane_shortcut(std::expected<std::filesystem::path, std::string> const& app_data_dir)
{
    StartupShortcut result { std::string(DEFAULT_QUICK_PANE_SHORTCUT), std::nullopt };
    auto path = preferences_path(app_data_dir);
    if (!path)
        return result;
    auto preferences = read_preferences_file(*path);
    if (!preferences) {
        auto const& failure = preferences.error();
        if (failure.set_aside)
            remember_startup_failure(*path, failure);
        result.warning = failure.stage == PreferencesReadError::Stage::Parse
            ? fmt::format("Failed to parse preferences: {}", failure.reason)
            : fmt::format("Failed to read preferences: {}", failure.reason);
        // Under the preferences target, beside the commands' own lines about the same file.
        log::warn(log::PREFERENCES, "{}", *result.warning);
        return result;
    }
    if (*preferences && (*preferences)->quick_pane_shortcut)
        result.shortcut = *(*preferences)->quick_pane_shortcut;
    return result;
}

}
