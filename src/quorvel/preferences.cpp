#include "quorvel/preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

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

std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::generic_category().message(errno));
    std::string text;
    char buffer[16384];
    while (true) {
        auto count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            auto reason = std::generic_category().message(errno);
            ::close(fd);
            return std::unexpected(reason);
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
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

StartupShortcut startup_quick_pane_shortcut(std::expected<std::filesystem::path, std::string> const& app_data_dir)
{
    StartupShortcut result { std::string(DEFAULT_QUICK_PANE_SHORTCUT), std::nullopt };
    auto path = preferences_path(app_data_dir);
    if (!path)
        return result;
    std::error_code error;
    if (!std::filesystem::exists(*path, error))
        return result;
    auto text = read_whole_file(*path);
    if (!text) {
        result.warning = fmt::format("Failed to read preferences: {}", text.error());
        return result;
    }
    auto preferences = parse_preferences(*text);
    if (!preferences) {
        result.warning = fmt::format("Failed to parse preferences: {}", preferences.error());
        return result;
    }
    if (preferences->quick_pane_shortcut)
        result.shortcut = *preferences->quick_pane_shortcut;
    return result;
}

}
