#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/clipboard_image.hpp"
#include "services/state/app_handle.hpp"
#include "generated/types.hpp"
#include "quorvel/api/api_context.hpp"
#include "quorvel/auth/credential_store.hpp"
#include "quorvel/auth/early_restore.hpp"
#include "quorvel/auth/session.hpp"
#include "quorvel/endpoints.hpp"
#include "quorvel/error.hpp"
#include "quorvel/guarded.hpp"
#include "quorvel/http/http_client.hpp"
#include "quorvel/url/whatwg_url.hpp"
#include "quorvel/updates/installer.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// Stops a running piece of long work (a stream, a preparation, an application test).
using CancelHandle = std::function<void()>;
using CancelMap = std::map<std::string, CancelHandle>;

inline constexpr char const* SESSION_EXPIRED_EVENT = "quorvel://session-expired";
inline constexpr char const* UPDATE_EVENT = "quorvel://update";

class ExecutorControl;

// The helper-supervision part of the app state.
struct ExecutorManager {
    std::shared_ptr<Guarded<ExecutorSnapshot>> status;
    // The last lines of the helper's output, oldest first.
    std::shared_ptr<Guarded<std::deque<LogLine>>> logs;
    std::filesystem::path approvals_path;
    // The project folder the running helper serves, none while no helper runs. Set once at construction.
    std::function<std::optional<std::string>()> serving_workspace_id;
    // Stops the running supervisor and completes once it has stopped. Set once at construction.
    std::function<asio::awaitable<void>()> stop_supervisor;
    // The registered supervisor and the status listener (services/executor/manager.hpp). Set once at construction.
    std::shared_ptr<ExecutorControl> control;
};

inline constexpr std::size_t EXECUTOR_LOG_CAPACITY = 500;

struct UpdateState {
    Guarded<UpdatePhase> phase { UpdatePhase { UpdatePhase::Idle {} } };
    // Runs with every new phase.
    std::function<void(UpdatePhase const&)> on_change;
    // The verified download between the end of the download task and `update_install`.
    Guarded<std::optional<updates::DownloadedUpdate>> downloaded;
    // Set at construction (tests replace them before any call): the key packages must be signed with, and
    // what replaces the installation (none when the running executable's folder is unknown).
    std::string public_key;
    std::shared_ptr<updates::UpdateInstaller> installer;
    // Requested at exit: a check or download in flight ends at once.
    std::stop_source stop;
};

// The time limits of an application test. Set before the first test; tests shorten them.
struct AppTestLimits {
    // The whole test, from the helper's start.
    std::chrono::milliseconds deadline { 390'000 };
    // For the helper to stop after the line "stop".
    std::chrono::milliseconds stop_grace { 10'000 };
    // For the helper's exit after its standard output ended.
    std::chrono::milliseconds exit_grace { 5'000 };
};

struct PendingDrop {
    std::string drop_id;
    std::vector<std::string> paths;
};

// What the app state is built from besides the application handle.
struct QuorvelOptions {
    std::filesystem::path app_data_dir;
    std::optional<std::filesystem::path> resources_dir {};
    EnvironmentLookup environment = process_environment;
    // The system credential store unless a test passes its own.
    std::shared_ptr<CredentialStore> credentials {};
    // How often the background task looks at the access token's expiry.
    std::chrono::milliseconds token_renewal_period { 20'000 };
};

// The one shared state of the process, built once at start-up and reached by every command as `qo`.
// Fields without a lock never change after construction; each mutable part has its own lock.
class Quorvel {
public:
    [[nodiscard]] static Result<std::shared_ptr<Quorvel>> create(std::shared_ptr<AppHandle> app, QuorvelOptions options);

    url::Url api_base;
    std::string portal_url;
    std::shared_ptr<ApiContext> api;
    // The same store the API context holds.
    std::shared_ptr<CredentialStore> credentials;
    // Started by a windowed start only; the page's first `auth_restore` takes its outcome.
    EarlyRestore early_restore;
    ExecutorManager executor;
    std::filesystem::path workspaces_path;
    Guarded<WorkspaceStore> workspace_store;
    Guarded<CancelMap> run_streams;
    std::optional<std::filesystem::path> resources_dir;
    Guarded<std::optional<PendingDrop>> pending_drop;
    Guarded<CancelMap> attachment_preparations;
    // How long one preparation may run; tests shorten it.
    std::chrono::milliseconds preparation_deadline { 180'000 };
    // How long the decoding of one pasted image may run; tests shorten it.
    std::chrono::milliseconds clipboard_image_time_limit { platform::CLIPBOARD_IMAGE_TIME_LIMIT };
    UpdateState updates;
    Guarded<std::optional<AppsReport>> last_scan;
    Guarded<CancelMap> app_tests;
    AppTestLimits app_test_limits;
    Guarded<std::map<std::string, std::optional<std::string>>> app_icons;
    Guarded<std::optional<HelperBuild>> helper_build_cache;

private:
    Quorvel() = default;
};

// Removes and runs the cancel handle stored under `id`; an unknown id does nothing.
void cancel_by_id(Guarded<CancelMap>& map, std::string const& id);

}
