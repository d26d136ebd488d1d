#include "platform/xdg_paths.hpp"

#include <system_error>

#include "config/app_identity.hpp"

namespace quorvel::platform {

namespace {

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

}

std::expected<std::filesystem::path, std::string> app_data_dir(EnvironmentLookup const& environment)
{
    auto base = base_dir(environment, "XDG_DATA_HOME", ".local/share");
    if (!base)
        return base;
    return *base / config::IDENTIFIER;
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
