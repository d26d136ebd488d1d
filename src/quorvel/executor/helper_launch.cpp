#include "quorvel/executor/helper_launch.hpp"

#include <algorithm>
#include <array>
#include <system_error>

extern char** environ;

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 50> INHERITED_NAMES = {
    "PATH",
    "HOME",
    "USER",
    "USERNAME",
    "USERPROFILE",
    "USERDOMAIN",
    "HOMEDRIVE",
    "HOMEPATH",
    "SYSTEMROOT",
    "SYSTEMDRIVE",
    "WINDIR",
    "COMSPEC",
    "PATHEXT",
    "OS",
    "TEMP",
    "TMP",
    "TMPDIR",
    "LOCALAPPDATA",
    "APPDATA",
    "PROGRAMDATA",
    "ALLUSERSPROFILE",
    "PUBLIC",
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "CommonProgramW6432",
    "NUMBER_OF_PROCESSORS",
    "PROCESSOR_ARCHITECTURE",
    "LANG",
    "LC_ALL",
    "UV_CACHE_DIR",
    "XDG_CACHE_HOME",
    "XDG_RUNTIME_DIR",
    "DISPLAY",
    // An application the helper opens needs the desktop session: its display, bus and data folders.
    "XAUTHORITY",
    "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS",
    "XDG_DATA_DIRS",
    "XDG_DATA_HOME",
    "XDG_CONFIG_HOME",
    "XDG_CONFIG_DIRS",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
    // Where the applications find their licence servers.
    "LM_LICENSE_FILE",
    "RLM_LICENSE",
    "ADSKFLEX_LICENSE_FILE",
    "FOUNDRY_LICENSE",
    "SESI_LMHOST",
};

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void set_variable(EnvironmentList& environment, std::string name, std::string value)
{
    // Linux compares environment names exactly.
    auto it = std::find_if(environment.begin(), environment.end(), [&](auto const& pair) { return pair.first == name; });
    if (it != environment.end())
        it->second = std::move(value);
    else
        environment.emplace_back(std::move(name), std::move(value));
}

}

Result<RuntimeInfo> bundled_runtime(std::optional<std::filesystem::path> const& resources_dir)
{
    if (!resources_dir)
        return fail(ErrorKind::Executor, HELPER_MISSING_MESSAGE);
    auto program = *resources_dir / HELPER_FOLDER / HELPER_PROGRAM;
    std::error_code error;
    auto status = std::filesystem::status(program, error);
    // A regular file only (links followed): a FIFO, socket or device by that name is no program, and spawning it
    // would fail later with a vaguer error, or hang on a FIFO.
    if (error || !std::filesystem::is_regular_file(status))
        return fail(ErrorKind::Executor, HELPER_MISSING_MESSAGE);
    return RuntimeInfo { .kind = RuntimeKind::Bundled, .location = program.string() };
}

std::vector<std::string> executor_args(ExecutorLaunch const& launch)
{
    return {
        "--control-stdio",
        "--api-url",
        launch.api_url,
        "--user-id",
        launch.user_id,
        "--device-id",
        launch.device_id,
        "--workspace-id",
        launch.workspace_id,
        "--workspace",
        launch.workspace_path.string(),
        "--approval-policy",
        launch.approval_policy == ApprovalPolicy::Allow ? "allow" : "ask",
        "--script-fallback",
        launch.scripts ? "enabled" : "disabled",
    };
}

bool is_allowed_env_name(std::string_view name)
{
    return std::any_of(INHERITED_NAMES.begin(), INHERITED_NAMES.end(),
        [&](std::string_view allowed) { return equal_ascii_case_insensitive(name, allowed); });
}

EnvironmentList allowed_parent_env(EnvironmentList const& environment)
{
    EnvironmentList kept;
    for (auto const& pair : environment) {
        if (is_allowed_env_name(pair.first))
            kept.push_back(pair);
    }
    return kept;
}

EnvironmentList process_environment_list()
{
    EnvironmentList list;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text { *entry };
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        list.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return list;
}

EnvironmentList vfx_app_env(
    std::map<std::string, std::string> const& application_paths, std::set<std::string> const& applications_off)
{
    EnvironmentList variables;
    for (auto const& [id, path] : application_paths)
        variables.emplace_back("VFX_" + ascii_upper(id) + "_EXE", path);
    for (auto const& id : applications_off)
        variables.emplace_back("VFX_" + ascii_upper(id) + "_OFF", "1");
    return variables;
}

EnvironmentList supervised_helper_env(EnvironmentList const& parent, ExecutorLaunch const& launch)
{
    EnvironmentList environment;
    for (auto const& [name, value] : allowed_parent_env(parent))
        set_variable(environment, name, value);
    for (auto const* name : { "PYTHONUTF8", "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE" })
        set_variable(environment, name, "1");
    for (auto const& [name, value] : vfx_app_env(launch.application_paths, launch.applications_off))
        set_variable(environment, name, value);
    return environment;
}

}
