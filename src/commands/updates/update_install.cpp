#include "generated/command_bodies.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "log/logging.hpp"
#include "services/updates/relaunch.hpp"
#include "services/state/runtime.hpp"
#include "services/updates/self_update.hpp"
#include "services/executor/supervisor_stop.hpp"
#include "services/executor/manager.hpp"
#include "commands/updates/update_phase.hpp"

namespace quorvel::commands {

namespace {

    constexpr char const* NOT_INSTALLED = "The update could not be installed.";

    using InstallOutcome = std::expected<std::filesystem::path, updates::UpdaterError>;

    // Runs right before the installation is replaced: the helper must not run from a folder being swapped away.
    // The shell's own clean-up follows when the application exits for the restart. Answers what the stopped
    // helper was started with, so a failed replacement can start it again.
    std::optional<ExecutorControl::Launch> before_update_exit(Quorvel& qo)
    {
        auto stopped = qo.executor.control ? qo.executor.control->registered_launch() : std::nullopt;
        stop_supervisor(qo.executor);
        return stopped;
    }

    // The installation stayed as it was, so the helper the install stopped comes back.
    void restart_stopped_helper(Quorvel& qo, std::optional<ExecutorControl::Launch> stopped)
    {
        if (!stopped || !qo.executor.control)
            return;
        log::info(UPDATES_LOG, "Starting the helper again after the failed install");
        qo.executor.control->start(std::move(stopped->launch), std::move(stopped->api));
    }

}

asio::awaitable<std::expected<void, QuorvelError>> update_install(AppHandle& app, Quorvel& qo)
{
    if (!SELF_UPDATE_ENABLED.load())
        co_return fail(ErrorKind::Validation, NOT_SELF_UPDATING);
    std::optional<updates::DownloadedUpdate> taken;
    {
        auto slot = qo.updates.downloaded.lock();
        taken = std::exchange(*slot, std::nullopt);
    }
    if (!taken)
        co_return fail(ErrorKind::Conflict, "There is no downloaded update to install.");
    set_update_phase(qo.updates, UpdatePhase { UpdatePhase::Installing { taken->release.version } });

    // Filled on the blocking pool by the hook, read here only after the install has ended.
    auto stopped = std::make_shared<std::optional<ExecutorControl::Launch>>();
    auto install = [installer = qo.updates.installer, bytes = std::move(taken->bytes), &qo,
                       stopped]() -> asio::awaitable<InstallOutcome> {
        if (!installer)
            co_return std::unexpected(updates::UpdaterError {
                updates::UpdaterFailure::Other, "the folder of the running installation is unknown" });
        co_return installer->install(bytes, [&qo, stopped] { *stopped = before_update_exit(qo); });
    };
    std::optional<InstallOutcome> outcome;
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        auto task = asio::co_spawn(blocking_pool(), std::move(install), asio::use_awaitable);
        outcome = co_await std::move(task);
    } catch (...) {
        outcome.reset();
    }
    if (!outcome) {
        restart_stopped_helper(qo, std::move(*stopped));
        set_update_phase(
            qo.updates, UpdatePhase { UpdatePhase::Failed { UpdateStep::Install, UpdateFailure::Install } });
        co_return fail(ErrorKind::Internal, NOT_INSTALLED);
    }
    if (!*outcome) {
        log::error(UPDATES_LOG, "Installing the update failed: {}", outcome->error().description);
        restart_stopped_helper(qo, std::move(*stopped));
        set_update_phase(qo.updates,
            UpdatePhase { UpdatePhase::Failed {
                UpdateStep::Install, updates::install_failure_reason(outcome->error().failure) } });
        co_return fail(ErrorKind::Internal, NOT_INSTALLED);
    }
    log::info(UPDATES_LOG, "Update installed; restarting");
    request_relaunch(**outcome);
    app.exit(0);
    co_return std::expected<void, QuorvelError> {};
}

}
