#include "platform/xdg_paths.hpp"

#include <system_error>

#include "config/app_identity.hpp"
#include "quorvel/files/file_io.hpp"

namespace quorvel::platform {

namespace {

// A user-dirs.dirs is a few hundred bytes; anything far larger is not that file.
constexpr std::size_t MAX_USER_DIRS_BYTES = 64 * 1024;

// An XDG base folder: the variable when it holds an absolute path, else the default under $HOME.
std::expected<std::filesystem::path, std::string> base_dir(
    EnvironmentLookup const& environment, char const* variable, std::filesystem::path const& fallback_under_home)
{
    if (auto value = environment(variable); value && !value->empty() && value->front() == '/')
        return std::filesystem::path(*value);
    auto home = environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return std::unexpected(std::string("Unknown home folder: HOME is not set to an absolute path"));
    return std::filesystem::path(*home) / fallback_under_home;
}

// The value of one `NAME="value"` line of user-dirs.dirs, with "$HOME" expanded; none when the line is not
// in the form the file's own tools write.
std::optional<std::filesystem::path> user_dir_value(std::string_view value, std::string const& home)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        unescaped.push_back(value[i]);
    }
    if (unescaped.starts_with("$HOME")) {
        auto rest = std::string_view(unescaped).substr(5);
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        return std::filesystem::path(home + std::string(rest));
    }
    if (unescaped.empty() || unescaped.front() != '/')
        return std::nullopt;
    return std::filesystem::path(unescaped);
}

}

std::optional<std::string> home_dir(EnvironmentLookup const& environment)
{
    return environment("HOME");
}

std::optional<std::filesystem::path> documents_dir(EnvironmentLookup const& environment)
{
    auto home = environment("HOME");
    auto config = base_dir(environment, "XDG_CONFIG_HOME", ".config");
    if (config && home) {
        // Read only as a regular file (a link to one is followed, as desktops do), without blocking: a FIFO or a
        // device in its place would otherwise hold every caller, and the workspace store with them, for ever.
        auto file = files::read_whole_file(*config / "user-dirs.dirs", MAX_USER_DIRS_BYTES);
        std::string_view rest = file ? std::string_view(*file) : std::string_view();
        std::optional<std::filesystem::path> documents;
        while (!rest.empty()) {
            auto const end = rest.find('\n');
            std::string_view text = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            constexpr std::string_view KEY = "XDG_DOCUMENTS_DIR=";
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
                text.remove_suffix(1);
            if (text.starts_with(KEY))
                documents = user_dir_value(text.substr(KEY.size()), *home);
        }
        if (documents)
            return documents;
    }
    if (home && !home->empty())
        return std::filesystem::path(*home);
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> app_data_dir(EnvironmentLookup const& environment)
{
    auto base = base_dir(environment, "XDG_DATA_HOME", ".local/share");
    if (!base)
        return base;
    return *base / config::IDENTIFIER;
}

std::expected<std::filesystem::path, std::string> state_home(EnvironmentLookup const& environment)
{
    return base_dir(environment, "XDG_STATE_HOME", ".local/state");
}

std::expected<std::filesystem::path, std::string> log_dir(EnvironmentLookup const& environment)
{
    auto base = base_dir(environment, "XDG_STATE_HOME", ".local/state");
    if (!base)
        return base;
    return *base / config::IDENTIFIER / "logs";
}

std::expected<std::filesystem::path, std::string> resources_dir()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("Can't find the running executable: " + error.message());
    return executable.parent_path() / "resources";
}

}
