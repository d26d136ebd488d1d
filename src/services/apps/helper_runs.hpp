#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "services/state/quorvel.hpp"
#include "platform/async_child.hpp"
#include "quorvel/executor/helper_launch.hpp"

// The helper program run once with arguments: how it is put together, started, bounded in time and read.

namespace quorvel::apps {

inline constexpr std::string_view APPS_TARGET = "quorvel_lib::commands::apps";
inline constexpr std::string_view APP_TEST_TARGET = "quorvel_lib::quorvel::apps";

inline constexpr char const* HELPER_COULD_NOT_START = "Quorvel Helper could not start.";
inline constexpr char const* HELPER_STOPPED = "Quorvel Helper stopped unexpectedly.";
inline constexpr char const* HELPER_TOO_SLOW = "Quorvel Helper took too long to answer.";

inline constexpr std::size_t HELPER_STDOUT_CAP = 4 * 1024 * 1024;
inline constexpr std::size_t HELPER_STDERR_CAP = 64 * 1024;

struct HelperLaunchSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_dir;
    // The child's whole environment.
    EnvironmentList environment;
};

struct HelperOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<int> exit_code;
};

// The inherited variables of `parent`, then the interpreter settings; the helper's folder as working folder.
HelperLaunchSpec helper_launch_spec(RuntimeInfo const& runtime, std::vector<std::string> arguments, EnvironmentList const& parent);

// The bundled helper with `arguments`, this process's allowed variables and the store's per-application variables.
[[nodiscard]] Result<HelperLaunchSpec> helper_command(Quorvel& qo, std::vector<std::string> arguments, WorkspaceStore const& store);

// What the child is started from; a later variable of the same name replaces an earlier one.
platform::SpawnRequest spawn_request(HelperLaunchSpec const& spec);

// Runs the helper to its exit within `limit` and answers its capped output. Errors: the helper could not start,
// waiting failed, or the limit ran out (its process group is killed first).
asio::awaitable<Result<HelperOutput>> run_helper_once(HelperLaunchSpec spec, std::chrono::milliseconds limit);

// The helper's build, read once per process by "--version" (a run that does not end is not cached). Never fails.
asio::awaitable<HelperBuild> read_helper_build(Quorvel& qo);

}
