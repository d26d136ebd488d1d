#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generated/types.hpp"
#include "quorvel/error.hpp"

// Where the helper program is, the arguments of its supervised run and the environment it gets. Shared with the
// other ways the helper is started; none of it holds state or a lock.

namespace quorvel {

inline constexpr std::string_view HELPER_FOLDER = "executor";
inline constexpr std::string_view HELPER_PROGRAM = "quorvel-executor";
inline constexpr char const* HELPER_MISSING_MESSAGE
    = "This build of Quorvel can't work in your apps. Install the current Quorvel release.";

using EnvironmentPair = std::pair<std::string, std::string>;
using EnvironmentList = std::vector<EnvironmentPair>;

// The inputs of one supervised helper run, fixed when it is started.
struct ExecutorLaunch {
    std::string api_url;
    std::string user_id;
    std::string device_id;
    // The computer's device secret; it reaches the helper on its standard input only, never in argv.
    std::string device_credential;
    std::string workspace_id;
    std::filesystem::path workspace_path;
    std::map<std::string, std::string> application_paths {};
    std::set<std::string> applications_off {};
    ApprovalPolicy approval_policy { ApprovalPolicy::Ask };
    bool scripts { true };
    RuntimeInfo runtime;
};

// The helper program "<resources>/executor/quorvel-executor" when it is a regular file (links followed); the
// executor error otherwise, also for a FIFO, socket or device of that name.
[[nodiscard]] Result<RuntimeInfo> bundled_runtime(std::optional<std::filesystem::path> const& resources_dir);

// The 15 arguments of the supervised run; each element is one argument.
std::vector<std::string> executor_args(ExecutorLaunch const& launch);

// Whether the helper may inherit a variable of this name: one of a fixed list, ASCII letters compared without
// regard to case, everything else exactly.
bool is_allowed_env_name(std::string_view name);
// The pairs of `environment` whose names pass, in its order, values unchanged.
EnvironmentList allowed_parent_env(EnvironmentList const& environment);
// This process's environment as the system lists it.
EnvironmentList process_environment_list();

// "VFX_<ID>_EXE" per chosen executable, then "VFX_<ID>_OFF" = "1" per turned-off application, ids ascending.
EnvironmentList vfx_app_env(
    std::map<std::string, std::string> const& application_paths, std::set<std::string> const& applications_off);

// The whole environment of a supervised helper: the inherited variables, the interpreter settings, then the
// per-application variables; a later name replaces an earlier equal one.
EnvironmentList supervised_helper_env(EnvironmentList const& parent, ExecutorLaunch const& launch);

}
