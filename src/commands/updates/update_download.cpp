#include "generated/command_bodies.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "log/logging.hpp"
#include "services/state/runtime.hpp"
#include "services/updates/self_update.hpp"
#include "commands/updates/update_phase.hpp"
#include "config/app_identity.hpp"
#include "quorvel/updates/updater.hpp"

namespace quorvel::commands {

namespace {

    using updates::UpdaterError;

    void fail_download(UpdateState& state, UpdaterError const& error)
    {
        log::warn(UPDATES_LOG, "Downloading the update failed: {}", error.description);
        set_update_phase(state,
            UpdatePhase {
                UpdatePhase::Failed { UpdateStep::Download, updates::download_failure_reason(error.failure) } });
    }

    asio::awaitable<void> download(Quorvel& qo)
    {
        auto& state = qo.updates;
        auto updater = updates::Updater::create(qo.api->http,
            updates::UpdaterSettings {
                .endpoint = api_url(qo.api_base.href(), UPDATE_ENDPOINT_PATH),
                .public_key = state.public_key,
                .current_version = std::string(config::VERSION),
            });
        if (!updater) {
            fail_download(state, updater.error());
            co_return;
        }

        auto found = co_await updater->check(state.stop.get_token());
        if (!found) {
            fail_download(state, found.error());
            co_return;
        }
        if (!*found) {
            log::warn(UPDATES_LOG, "The update server has no newer version for this computer");
            set_update_phase(
                state, UpdatePhase { UpdatePhase::Failed { UpdateStep::Download, UpdateFailure::Unavailable } });
            co_return;
        }
        auto const& release = **found;
        auto const& version = release.version;
        if (!release.url.starts_with("https://"))
            log::warn(UPDATES_LOG, "The update {} is not served over https", version);
        log::info(UPDATES_LOG, "Downloading update {}", version);
        set_update_phase(state, UpdatePhase { UpdatePhase::Downloading { version, 0.0, std::nullopt } });

        // Progress is counted on the network loop's thread, piece by piece, while this task is suspended.
        updates::DownloadProgress progress;
        auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
            if (!progress.add(length, total))
                return;
            std::optional<double> announced;
            if (total)
                announced = static_cast<double>(*total);
            set_update_phase(state,
                UpdatePhase {
                    UpdatePhase::Downloading { version, static_cast<double>(progress.downloaded()), announced } });
        };
        auto bytes = co_await updater->download(release, on_chunk, state.stop.get_token());
        if (!bytes) {
            fail_download(state, bytes.error());
            co_return;
        }

        log::info(UPDATES_LOG, "Update {} downloaded and verified", version);
        // A newer download replaces an older one that was never installed.
        state.downloaded.replace(updates::DownloadedUpdate { release, std::move(*bytes) });
        set_update_phase(state, UpdatePhase { UpdatePhase::Ready { version } });
    }

}

asio::awaitable<void> run_update_download(std::shared_ptr<AppHandle> app)
{
    auto qo = app ? app->state() : nullptr;
    if (!qo)
        co_return;
    try {
        co_await download(*qo);
    } catch (std::exception const& e) {
        // A failure never leaves the phase at checking or downloading.
        fail_download(qo->updates, UpdaterError { updates::UpdaterFailure::Other, e.what() });
    } catch (...) {
        fail_download(qo->updates, UpdaterError { updates::UpdaterFailure::Other, "unexpected failure" });
    }
}

std::expected<void, QuorvelError> update_download(AppHandle& app, Quorvel& qo)
{
    if (!SELF_UPDATE_ENABLED.load())
        return fail(ErrorKind::Validation, NOT_SELF_UPDATING);
    {
        // Test and change under one hold of the lock, so two calls never start two downloads.
        auto phase = qo.updates.phase.lock();
        bool may_start = std::holds_alternative<UpdatePhase::Idle>(phase->value)
            || std::holds_alternative<UpdatePhase::Failed>(phase->value);
        if (!may_start)
            return {};
        *phase = UpdatePhase { UpdatePhase::Checking {} };
    }
    if (qo.updates.on_change)
        qo.updates.on_change(UpdatePhase { UpdatePhase::Checking {} });
    // The transfers are awaited, holding no thread; the task lives on the blocking pool because the signature
    // check of a large package is long work for a runtime thread.
    asio::co_spawn(blocking_pool(), run_update_download(app.shared_from_this()), asio::detached);
    return {};
}

}
