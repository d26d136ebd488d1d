#include "services/state/quorvel.hpp"

#include <chrono>
#include <system_error>

#include "log/logging.hpp"
#include "services/state/runtime.hpp"
#include "config/app_identity.hpp"
#include "platform/folder_swap_installer.hpp"
#include "platform/secret_service_credentials.hpp"
#include "quorvel/auth/token_renewal.hpp"
#include "services/executor/manager.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

std::int64_t unix_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}

Result<std::shared_ptr<Quorvel>> Quorvel::create(std::shared_ptr<AppHandle> app, QuorvelOptions options)
{
    auto state = std::shared_ptr<Quorvel>(new Quorvel());

    auto api_base = api_base_url(options.environment);
    if (!api_base)
        return fail(ErrorKind::Internal, api_base.error());
    state->api_base = std::move(*api_base);
    auto api_text = trim_base_url(state->api_base.href());
    log::info(log::APP_STATE, "Quorvel API: {}", api_text);

    auto portal = quorvel::portal_url(options.environment);
    if (!portal)
        return fail(ErrorKind::Internal, portal.error());
    state->portal_url = std::move(*portal);
    log::info(log::APP_STATE, "Quorvel portal: {}", state->portal_url);

    auto settings = http_client_settings(config::VERSION, api_text);
    if (!settings)
        return std::unexpected(std::move(settings.error()));
    auto http = HttpClient::create(std::move(*settings));
    if (!http)
        return std::unexpected(std::move(http.error()));

    std::weak_ptr<AppHandle> weak_app = app;
    state->api = std::make_shared<ApiContext>();
    state->api->base = state->api_base;
    state->api->http = std::move(*http);
    state->api->on_session_expired = [weak_app] {
        if (auto app = weak_app.lock())
            app->emit(SESSION_EXPIRED_EVENT, nullptr);
    };
    state->credentials = options.credentials ? std::move(options.credentials)
                                             : std::make_shared<platform::SecretServiceCredentials>();
    state->api->credentials = state->credentials;
    state->api->credential_executor = credential_pool().get_executor();
    start_token_renewal(async_runtime().get_executor(), state->api, options.token_renewal_period);

    std::error_code error;
    std::filesystem::create_directories(options.app_data_dir, error);
    if (error || !std::filesystem::is_directory(options.app_data_dir))
        return fail(ErrorKind::Storage, "Can't create the app data folder.");

    state->executor = make_executor_manager(options.app_data_dir / "session-approvals.json", make_status_listener(app));
    state->workspaces_path = options.app_data_dir / "workspaces.json";
    state->resources_dir = std::move(options.resources_dir);

    state->updates.on_change = [weak_app](UpdatePhase const& phase) {
        if (auto app = weak_app.lock())
            app->emit(UPDATE_EVENT, encode(phase));
    };
    state->updates.public_key = std::string(text::trim(config::UPDATER_PUBKEY, text::is_white_space));
    if (auto install_dir = platform::FolderSwapInstaller::running_install_dir())
        state->updates.installer = std::make_shared<platform::FolderSwapInstaller>(std::move(*install_dir));

    auto loaded = load_workspace_store(state->workspaces_path, unix_ms());
    if (loaded.set_aside) {
        // The only copy is kept: the next save would otherwise replace it with the empty store.
        log::warn(log::APP_STATE, "workspaces.json could not be used ({}); it was kept as {} and the app starts with no "
                                  "project folders",
            loaded.problem.value_or("unreadable"), loaded.set_aside->filename().string());
    }
    state->workspace_store.replace(std::move(loaded.store));
    return state;
}

void cancel_by_id(Guarded<CancelMap>& map, std::string const& id)
{
    CancelHandle handle;
    {
        auto entries = map.lock();
        auto it = entries->find(id);
        if (it == entries->end())
            return;
        handle = std::move(it->second);
        entries->erase(it);
    }
    // Outside the lock: cancelling may wake a task that removes its own entry.
    if (handle)
        handle();
}

}
