#include "generated/command_bodies.hpp"
#include "commands/artifacts/preview_file.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/runtime.hpp"
#include "services/state/workspace_access.hpp"
#include "platform/program_launch.hpp"
#include "quorvel/artifacts/scene_opener.hpp"
#include "platform/file_manager.hpp"
#include "platform/icu_characters.hpp"
#include "quorvel/api/asset_preview.hpp"
#include "quorvel/artifacts/gate.hpp"
#include "services/artifacts/roots.hpp"
#include "quorvel/base64.hpp"

// Files the assistant produced, named by chat links: checked, previewed, opened and shown in their folder.
// Every command checks the link against the signed-in account's project folders before touching the file.

namespace quorvel::commands {

namespace {

constexpr char const* OPEN_FAILED = "No application could open this file.";
constexpr char const* REVEAL_FAILED = "The file could not be shown.";

std::string lower_extension(std::filesystem::path const& path)
{
    auto extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// Runs `work` on `pool`; a failure to come back (an exception) answers internal `failure` instead.
// Callers name the awaitable before awaiting it: g++ 12 destroys temporaries inside a co_await twice.
template<typename T, typename Work>
asio::awaitable<Result<T>> run_on_pool(asio::thread_pool& pool, Work work, char const* label, char const* failure)
{
    auto task = [work = std::move(work)]() mutable -> asio::awaitable<Result<T>> { co_return work(); };
    std::exception_ptr thrown;
    Result<T> result = fail(ErrorKind::Internal, failure);
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        auto spawned = asio::co_spawn(pool, std::move(task), asio::use_awaitable);
        result = co_await std::move(spawned);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown) {
        log_command_failure(label, thrown);
        co_return fail(ErrorKind::Internal, failure);
    }
    co_return result;
}

}

asio::awaitable<std::expected<ArtifactInfo, QuorvelError>> artifact_info(Quorvel& qo, std::string target)
{
    auto roots = artifacts::artifact_roots(qo);
    if (!roots)
        co_return std::unexpected(std::move(roots.error()));
    co_return artifacts::describe_artifact(target, *roots, platform::unicode_characters());
}

asio::awaitable<std::expected<std::string, QuorvelError>> artifact_read(Quorvel& qo, std::string target)
{
    auto roots = artifacts::artifact_roots(qo);
    if (!roots)
        co_return std::unexpected(std::move(roots.error()));
    auto work = [target = std::move(target), roots = std::move(*roots)] {
        return artifacts::read_artifact_blocking(target, roots, platform::unicode_characters());
    };
    auto reading = run_on_pool<std::string>(blocking_pool(), std::move(work), "artifact_read", artifacts::READ_FAILED);
    auto bytes = co_await std::move(reading);
    if (!bytes)
        co_return std::unexpected(std::move(bytes.error()));
    co_return base64_encode(*bytes);
}

asio::awaitable<Result<artifacts::PreviewFile>> artifact_open_preview(Quorvel& qo, std::string target)
{
    auto roots = artifacts::artifact_roots(qo);
    if (!roots)
        co_return std::unexpected(std::move(roots.error()));
    auto work = [target = std::move(target), roots = std::move(*roots)] {
        return artifacts::open_preview_blocking(target, roots, platform::unicode_characters());
    };
    auto opening = run_on_pool<artifacts::PreviewFile>(blocking_pool(), std::move(work), "artifact_read", artifacts::READ_FAILED);
    co_return co_await std::move(opening);
}

asio::awaitable<std::expected<void, QuorvelError>> artifact_open(AppHandle& app, Quorvel& qo, std::string target)
{
    auto roots = artifacts::artifact_roots(qo);
    if (!roots)
        co_return std::unexpected(std::move(roots.error()));
    auto path = artifacts::resolve_artifact_target(target, *roots, platform::unicode_characters());
    if (!path)
        co_return std::unexpected(std::move(path.error()));
    // A scene the desktop has no application for (a tarball install, no MIME cache) opens in the application
    // the artist chose on the applications page.
    auto store = snapshot_workspace_store(qo);
    std::optional<AppsReport> scan;
    {
        auto last = qo.last_scan.lock();
        scan = *last;
    }
    auto fallback = artifacts::chosen_scene_opener(lower_extension(*path), store.application_paths, scan);
    // The opener may wait on the bus to start an application; that wait holds no runtime thread.
    auto work = [app = app.shared_from_this(), path = std::move(*path), fallback = std::move(fallback)]() -> Result<void> {
        // The checked real path goes to the opener, never the link's text; the opener's own reason is not
        // the artist's business.
        if (app->open_with_default_app(path.string()))
            return {};
        if (!fallback)
            return fail(ErrorKind::Internal, OPEN_FAILED);
        // The file is the program's one argument, given directly: no shell reads it.
        if (!platform::launch_detached(fallback->executable, { path.string() }, path.parent_path())) {
            return fail(ErrorKind::Internal,
                fmt::format("No application could open this file, and {} ({}) could not be started.", fallback->name,
                    fallback->executable.string()));
        }
        return {};
    };
    auto opening = run_on_pool<void>(blocking_pool(), std::move(work), "artifact_open", OPEN_FAILED);
    co_return co_await std::move(opening);
}

asio::awaitable<std::expected<void, QuorvelError>> artifact_reveal(AppHandle& app, Quorvel& qo, std::string target)
{
    auto roots = artifacts::artifact_roots(qo);
    if (!roots)
        co_return std::unexpected(std::move(roots.error()));
    auto path = artifacts::resolve_artifact_target(target, *roots, platform::unicode_characters());
    if (!path)
        co_return std::unexpected(std::move(path.error()));
    // The file manager may be started by the bus to answer; that wait holds no runtime thread and no thread of the
    // file work.
    auto work = [app = app.shared_from_this(), path = std::move(*path)]() -> Result<void> {
        auto open_folder = [&app](std::string const& folder) { return app->open_with_default_app(folder); };
        if (!platform::reveal_in_file_manager(*app->file_manager(), open_folder, path))
            return fail(ErrorKind::Internal, REVEAL_FAILED);
        return {};
    };
    auto revealing = run_on_pool<void>(bus_pool(), std::move(work), "artifact_reveal", REVEAL_FAILED);
    co_return co_await std::move(revealing);
}

}
