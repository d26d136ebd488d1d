#include "services/apps/helper_runs.hpp"

#include <algorithm>

#include <asio/this_coro.hpp>

#include "log/logging.hpp"
#include "services/state/workspace_access.hpp"
#include "quorvel/apps/helper_answers.hpp"

namespace quorvel::apps {

namespace {

void set_variable(EnvironmentList& environment, std::string const& name, std::string const& value)
{
    // Linux compares environment names exactly.
    auto it = std::find_if(environment.begin(), environment.end(), [&](auto const& pair) { return pair.first == name; });
    if (it != environment.end())
        it->second = value;
    else
        environment.emplace_back(name, value);
}

}

HelperLaunchSpec helper_launch_spec(RuntimeInfo const& runtime, std::vector<std::string> arguments, EnvironmentList const& parent)
{
    HelperLaunchSpec spec;
    spec.program = runtime.location;
    spec.arguments = std::move(arguments);
    spec.working_dir = spec.program.parent_path();
    spec.environment = allowed_parent_env(parent);
    spec.environment.emplace_back("PYTHONUTF8", "1");
    spec.environment.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
    return spec;
}

Result<HelperLaunchSpec> helper_command(Quorvel& qo, std::vector<std::string> arguments, WorkspaceStore const& store)
{
    auto runtime = bundled_runtime(qo.resources_dir);
    if (!runtime)
        return std::unexpected(std::move(runtime.error()));
    auto spec = helper_launch_spec(*runtime, std::move(arguments), process_environment_list());
    for (auto& pair : vfx_app_env(store.application_paths, store.applications_off))
        spec.environment.push_back(std::move(pair));
    return spec;
}

platform::SpawnRequest spawn_request(HelperLaunchSpec const& spec)
{
    platform::SpawnRequest request;
    request.program = spec.program;
    request.arguments = spec.arguments;
    request.working_dir = spec.working_dir;
    for (auto const& [name, value] : spec.environment)
        set_variable(request.environment, name, value);
    return request;
}

asio::awaitable<Result<HelperOutput>> run_helper_once(HelperLaunchSpec spec, std::chrono::milliseconds limit)
{
    platform::ChildRunOptions options;
    options.request = spawn_request(spec);
    options.input = platform::ChildInput::Null;
    options.errors = platform::ChildErrors::Capture;
    options.stdout_cap = HELPER_STDOUT_CAP;
    options.stderr_cap = HELPER_STDERR_CAP;
    options.deadline = limit;
    auto run = co_await platform::run_child(co_await asio::this_coro::executor, std::move(options));
    if (!run)
        co_return fail(ErrorKind::Executor, HELPER_COULD_NOT_START);
    switch (run->ending) {
    case platform::ChildEnding::TimedOut:
    case platform::ChildEnding::Cancelled:
        co_return fail(ErrorKind::Executor, HELPER_TOO_SLOW);
    case platform::ChildEnding::WaitFailed:
    case platform::ChildEnding::ExitOverdue:
        co_return fail(ErrorKind::Executor, HELPER_STOPPED);
    case platform::ChildEnding::Finished:
        break;
    }
    co_return HelperOutput { lossy_text(run->stdout_bytes), lossy_text(run->stderr_bytes), run->exit_code };
}

asio::awaitable<HelperBuild> read_helper_build(Quorvel& qo)
{
    if (auto cached = qo.helper_build_cache.copy())
        co_return *cached;
    auto store = snapshot_workspace_store(qo);
    auto spec = helper_command(qo, { "--version" }, store);
    if (!spec) {
        log::warn(APPS_TARGET, "Reading the helper's version failed: {}", spec.error().message);
        co_return HelperBuild {};
    }
    auto output = co_await run_helper_once(std::move(*spec), std::chrono::seconds(60));
    if (!output) {
        log::warn(APPS_TARGET, "Reading the helper's version failed: {}", output.error().message);
        co_return HelperBuild {};
    }
    auto build = last_json_line(output->stdout_text, read_helper_build_line).value_or(HelperBuild {});
    qo.helper_build_cache.replace(build);
    co_return build;
}

}
