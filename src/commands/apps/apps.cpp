#include "generated/command_bodies.hpp"

#include <filesystem>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "log/logging.hpp"
#include "services/desktop/pick_path.hpp"
#include "services/state/runtime.hpp"
#include "services/state/workspace_access.hpp"
#include "services/apps/app_icons.hpp"
#include "services/apps/app_test.hpp"
#include "quorvel/apps/helper_answers.hpp"
#include "services/apps/helper_runs.hpp"
#include "quorvel/text/utf8.hpp"
#include "quorvel/workspaces/application_choices.hpp"

// The applications on this computer: listing, locating, choosing, turning on and off, testing, icons.

namespace quorvel::commands {

namespace {

using namespace std::chrono_literals;
using apps::APPS_TARGET;

constexpr auto LISTING_LIMIT = 20s;

HelperApp listed_to_helper_app(apps::ListedApp row, WorkspaceStore const& store)
{
    bool off = row.off || store.applications_off.contains(row.id);
    HelperApp app;
    app.name = row.name.empty() ? row.id : std::move(row.name);
    app.id = std::move(row.id);
    app.vendor = std::move(row.vendor);
    app.installs = std::move(row.installs);
    app.chosen = std::move(row.chosen);
    app.searched = std::move(row.searched);
    app.enabled = !off;
    return app;
}

HelperApp catalog_to_helper_app(apps::SupportedApp const& row, std::vector<ApplicationStatus> const& catalog, WorkspaceStore const& store)
{
    HelperApp app { .id = std::string(row.id), .name = std::string(row.name), .vendor = std::string(row.vendor) };
    auto entry = std::find_if(catalog.begin(), catalog.end(), [&](auto const& status) { return status.name == row.id; });
    if (entry != catalog.end() && (entry->status == "INSTALLED" || entry->status == "OFF") && entry->executable) {
        auto chosen = store.application_paths.find(app.id);
        bool is_chosen = chosen != store.application_paths.end() && chosen->second == *entry->executable;
        app.installs.push_back(AppInstall { .version = entry->version, .executable = *entry->executable,
            .location = *entry->executable, .source = is_chosen ? "chosen" : "standard", .supported = true });
    }
    if (auto chosen = store.application_paths.find(app.id); chosen != store.application_paths.end())
        app.chosen = chosen->second;
    app.enabled = !store.applications_off.contains(app.id);
    return app;
}

AppsReport catalog_report(Quorvel& qo, WorkspaceStore const& store)
{
    auto snapshot = qo.executor.status->copy();
    if (snapshot.applications.empty())
        return AppsReport { {}, AppsOrigin::CatalogPending };
    AppsReport report { {}, AppsOrigin::Catalog };
    for (auto const& row : apps::SUPPORTED_APPS)
        report.apps.push_back(catalog_to_helper_app(row, snapshot.applications, store));
    return report;
}

std::string trimmed(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Whether an answer that did not read comes from an older helper that lacks `command`.
bool older_helper_lacks(HelperBuild const& build, std::string_view command, std::optional<int> exit_code)
{
    auto listed = apps::helper_lists_command(build, command);
    return listed == apps::ListedCommand::NotListed || (listed == apps::ListedCommand::NoList && exit_code == 2);
}

AppCheck unreadable_check(std::string id)
{
    return AppCheck { .ok = false, .id = std::move(id), .install = std::nullopt, .reason = "unreadable" };
}

// The first install of the last scan at exactly `location`.
std::optional<AppInstall> find_scanned_install(Quorvel& qo, std::string const& location)
{
    auto scan = qo.last_scan.lock();
    if (!*scan)
        return std::nullopt;
    for (auto const& app : (*scan)->apps) {
        for (auto const& install : app.installs) {
            if (install.location == location)
                return install;
        }
    }
    return std::nullopt;
}

// The test's own entry in `app_tests`; the clean-up removes only the entry it finds its own signal in.
struct TestCancelHandle {
    std::shared_ptr<platform::ChildCancel> signal;
    void operator()() const { signal->cancel(); }
};

// Shows `item` selected in its folder, else opens the folder, on the bus pool: the answer of the synchronous
// commands, on the GTK thread, never waits for a file manager that starts slowly or hangs. A failure of both is
// logged only, since the command has answered by then.
void reveal_without_waiting(AppHandle& app, std::filesystem::path item)
{
    asio::post(bus_pool(), [app = app.shared_from_this(), item = std::move(item)]() noexcept {
        try {
            auto open_folder = [&app](std::string const& folder) { return app->open_with_default_app(folder); };
            if (auto shown = platform::reveal_in_file_manager(*app->file_manager(), open_folder, item); !shown)
                log::warn(APPS_TARGET, "Could not show {}: {}", item.string(), shown.error());
        } catch (std::exception const& error) {
            log::error(APPS_TARGET, "Showing {} failed: {}", item.string(), error.what());
        }
    });
}

}

asio::awaitable<std::expected<AppsReport, QuorvelError>> apps_list(Quorvel& qo)
{
    auto store = snapshot_workspace_store(qo);
    auto spec = apps::helper_command(qo, { "apps" }, store);
    if (!spec)
        co_return std::unexpected(std::move(spec.error()));
    std::optional<AppsReport> report;
    auto output = co_await apps::run_helper_once(std::move(*spec), LISTING_LIMIT);
    if (!output) {
        log::warn(APPS_TARGET, "Listing apps failed: {}", output.error().message);
    } else if (auto listing = apps::last_json_line(output->stdout_text, apps::read_listing)) {
        report = AppsReport { {}, AppsOrigin::Helper };
        for (auto& row : *listing) {
            if (apps::is_supported_app(row.id))
                report->apps.push_back(listed_to_helper_app(std::move(row), store));
        }
    } else if (output->exit_code == apps::HELPER_REFUSED_EXIT) {
        // The catalog would only show an empty page: the artist needs the helper's reason to mend the install.
        auto reason = apps::helper_refusal_reason(output->stderr_text);
        log::warn(APPS_TARGET, "The helper refused to list apps: {}", reason);
        co_return std::unexpected(QuorvelError { ErrorKind::Executor, std::move(reason) });
    } else {
        auto build = co_await apps::read_helper_build(qo);
        if (older_helper_lacks(build, "apps", output->exit_code))
            log::info(APPS_TARGET, "This helper has no apps listing: reading its catalog.");
        else
            log::warn(APPS_TARGET, "The apps listing could not be read (exit {}): {}", apps::exit_code_text(output->exit_code),
                trimmed(output->stderr_text));
    }
    if (!report)
        report = catalog_report(qo, store);
    qo.last_scan.replace(*report);
    co_return std::move(*report);
}

asio::awaitable<std::expected<HelperBuild, QuorvelError>> apps_helper_build(Quorvel& qo)
{
    co_return co_await apps::read_helper_build(qo);
}

asio::awaitable<std::expected<std::optional<AppCheck>, QuorvelError>> apps_locate(AppHandle& app, Quorvel& qo, std::string id)
{
    if (auto supported = apps::ensure_supported_app(id); !supported)
        co_return std::unexpected(std::move(supported.error()));
    auto picked = co_await pick_path(app, "Locate the app", PickTarget::File);
    if (!picked)
        co_return std::nullopt;
    auto path_text = apps::lossy_text(picked->string());
    auto store = snapshot_workspace_store(qo);
    auto spec = apps::helper_command(qo, { "apps", "--check", id, path_text }, store);
    if (!spec)
        co_return std::unexpected(std::move(spec.error()));
    auto output = co_await apps::run_helper_once(std::move(*spec), LISTING_LIMIT);
    if (!output)
        co_return std::unexpected(std::move(output.error()));

    std::optional<AppCheck> answer;
    // Only the last readable line counts; an answer about another application is no answer.
    if (auto candidate = apps::last_json_line(output->stdout_text, apps::read_app_check); candidate && candidate->id == id)
        answer = std::move(*candidate);
    if (!answer) {
        auto build = co_await apps::read_helper_build(qo);
        if (older_helper_lacks(build, "apps.check", output->exit_code)) {
            std::error_code error;
            if (std::filesystem::is_regular_file(*picked, error))
                answer = AppCheck { .ok = true, .id = id,
                    .install = AppInstall { .version = std::nullopt, .executable = path_text, .location = path_text,
                        .source = "chosen", .supported = true },
                    .reason = std::nullopt };
            else
                answer = unreadable_check(id);
        } else {
            log::warn(APPS_TARGET, "Checking {} gave no answer (exit {}): {}", id, apps::exit_code_text(output->exit_code),
                trimmed(output->stderr_text));
            answer = unreadable_check(id);
        }
    }
    if (answer->ok && answer->install) {
        auto saving = change_workspace_store(qo, [&](WorkspaceStore& live) -> Result<void> {
            if (auto set = set_application_path(live, id, answer->install->executable); !set)
                return set;
            // Locating an application turns it back on.
            return set_application_off(live, id, false);
        });
        auto saved = co_await std::move(saving);
        if (!saved)
            co_return std::unexpected(std::move(saved.error()));
    }
    co_return std::move(answer);
}

asio::awaitable<std::expected<void, QuorvelError>> apps_choose(Quorvel& qo, std::string id, std::optional<std::string> executable)
{
    if (auto supported = apps::ensure_supported_app(id); !supported)
        co_return std::unexpected(std::move(supported.error()));
    if (executable) {
        bool found = false;
        {
            auto scan = qo.last_scan.lock();
            if (*scan) {
                for (auto const& app : (*scan)->apps) {
                    if (app.id != id)
                        continue;
                    for (auto const& install : app.installs)
                        found = found || install.executable == *executable;
                }
            }
        }
        if (!found)
            co_return std::unexpected(QuorvelError { ErrorKind::Validation, "Choose one of the versions Quorvel found." });
    }
    auto choosing = change_workspace_store(qo, [&](WorkspaceStore& store) -> Result<void> {
        return set_application_path(store, id,
            executable ? std::optional<std::string_view>(*executable) : std::optional<std::string_view>());
    });
    co_return co_await std::move(choosing);
}

asio::awaitable<std::expected<void, QuorvelError>> apps_set_enabled(Quorvel& qo, std::string id, bool enabled)
{
    if (auto supported = apps::ensure_supported_app(id); !supported)
        co_return std::unexpected(std::move(supported.error()));
    auto setting = change_workspace_store(qo, [&](WorkspaceStore& store) { return set_application_off(store, id, !enabled); });
    co_return co_await std::move(setting);
}

asio::awaitable<std::expected<AppTestResult, QuorvelError>> apps_test(Quorvel& qo, std::string id, Channel<std::string> on_stage)
{
    if (auto supported = apps::ensure_supported_app(id); !supported)
        co_return std::unexpected(std::move(supported.error()));
    auto store = snapshot_workspace_store(qo);
    auto spec = apps::helper_command(qo, { "apps", "--test", id, "--timeout", "300" }, store);
    if (!spec)
        co_return std::unexpected(std::move(spec.error()));

    auto signal = std::make_shared<platform::ChildCancel>();
    {
        auto tests = qo.app_tests.lock();
        if (tests->contains(id))
            co_return std::unexpected(QuorvelError { ErrorKind::Executor, "This app is already being tested." });
        tests->emplace(id, TestCancelHandle { signal });
    }
    // Every way out from here removes the test's own entry, never a newer test's.
    struct Unregister {
        Quorvel& qo;
        std::string const& id;
        std::shared_ptr<platform::ChildCancel> const& signal;
        ~Unregister()
        {
            auto tests = qo.app_tests.lock();
            auto it = tests->find(id);
            if (it == tests->end())
                return;
            auto const* handle = it->second.target<TestCancelHandle>();
            if (handle && handle->signal == signal)
                tests->erase(it);
        }
    } unregister { qo, id, signal };

    auto build = co_await apps::read_helper_build(qo);
    auto listed = apps::helper_lists_command(build, "apps.test");
    auto limits = qo.app_test_limits;
    auto started = std::chrono::steady_clock::now();

    std::optional<apps::RawTestResult> held;
    platform::ChildRunOptions options;
    options.request = apps::spawn_request(*spec);
    options.input = platform::ChildInput::Pipe;
    options.errors = platform::ChildErrors::Capture;
    options.stderr_cap = apps::HELPER_STDERR_CAP;
    options.stdout_cap = apps::HELPER_STDOUT_CAP;
    options.line_cap = apps::TEST_LINE_CAP;
    // Once the output ended only the exit is awaited, for `exit_grace`: the result line read stands.
    options.stop_after_output = platform::StopAfterOutput::Ignored;
    options.deadline = limits.deadline;
    options.exit_grace = limits.exit_grace;
    options.cancel = signal;
    options.stop_grace = limits.stop_grace;
    if (listed == apps::ListedCommand::Listed)
        options.stop_line = "stop\n";
    // Past the cap the output is drained, not closed: a chatty helper must not die of a broken pipe before its result.
    options.past_stdout_cap = platform::StdoutPastCap::DrainLines;
    options.on_line = [&](platform::ChildLine const& line) {
        // Only the start of an over-long line was kept, and the cut may fall inside a character: skipped unread.
        if (line.cut)
            return platform::LineVerdict::Continue;
        if (!text::is_valid_utf8(line.bytes))
            return platform::LineVerdict::Stop;
        auto read = apps::read_test_line(line.bytes);
        if (!read)
            return platform::LineVerdict::Continue;
        if (line.past_cap) {
            // Past the cap only the result line is looked for, and the reading ends with it.
            if (!read->result)
                return platform::LineVerdict::Continue;
            held = std::move(read->result);
            return platform::LineVerdict::Stop;
        }
        if (read->progress && apps::is_known_test_stage(read->progress->stage))
            on_stage.send(read->progress->stage);
        if (read->result)
            held = std::move(read->result);
        return platform::LineVerdict::Continue;
    };
    auto run = co_await platform::run_child(co_await asio::this_coro::executor, std::move(options));
    if (!run)
        co_return std::unexpected(QuorvelError { ErrorKind::Executor, apps::HELPER_COULD_NOT_START });
    auto seconds = [&] { return apps::tenths_of_seconds(std::chrono::steady_clock::now() - started); };

    if (run->ending == platform::ChildEnding::Cancelled)
        co_return apps::failed_test_result(id, "cancelled", seconds());
    if (run->ending == platform::ChildEnding::TimedOut)
        co_return apps::failed_test_result(id, "timed_out", seconds());
    if (held)
        co_return apps::finish_test_result(id, *held);
    auto exit_code = run->exit_code;
    log::warn(apps::APP_TEST_TARGET, "Testing {}: no result (exit {}): {}", id, apps::exit_code_text(exit_code),
        trimmed(apps::lossy_text(run->stderr_bytes)));
    std::string reason = listed == apps::ListedCommand::Listed ? "failed"
        : listed == apps::ListedCommand::NotListed                 ? "unsupported"
        : exit_code == 2                                           ? "unsupported"
                                                                   : "failed";
    co_return apps::failed_test_result(id, std::move(reason), seconds());
}

asio::awaitable<std::expected<std::optional<std::string>, QuorvelError>> app_icon(Quorvel& qo, std::string location)
{
    auto install = find_scanned_install(qo, location);
    if (!install)
        co_return std::nullopt;
    {
        auto icons = qo.app_icons.lock();
        if (auto it = icons->find(location); it != icons->end())
            co_return it->second;
    }
    std::error_code error;
    auto icon_file = std::filesystem::is_regular_file(install->location, error) ? install->location : install->executable;
    auto icon = co_await apps::extract_app_icon(qo.resources_dir, icon_file);
    qo.app_icons.lock()->insert_or_assign(location, icon);
    co_return icon;
}

std::expected<void, QuorvelError> app_reveal(AppHandle& app, Quorvel& qo, std::string location)
{
    auto install = find_scanned_install(qo, location);
    if (!install)
        return std::unexpected(QuorvelError { ErrorKind::Validation, "Look for your apps again first." });
    std::error_code error;
    auto path = std::filesystem::absolute(install->location, error);
    if (error)
        return std::unexpected(QuorvelError { ErrorKind::Internal, "The app could not be shown." });
    reveal_without_waiting(app, path);
    return {};
}

std::expected<void, QuorvelError> apps_open_log_folder(AppHandle& app)
{
    auto folder = app.log_dir();
    if (!folder)
        return std::unexpected(QuorvelError { ErrorKind::Storage, "Can't find the log folder." });
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error)
        return std::unexpected(QuorvelError { ErrorKind::Storage, "Can't find the log folder." });
    reveal_without_waiting(app, *folder);
    return {};
}

}
