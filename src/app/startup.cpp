#include "app/startup.hpp"

#include "services/state/quorvel.hpp"
#include "services/updates/self_update.hpp"
#include "config/app_identity.hpp"

namespace quorvel {

std::optional<nlohmann::ordered_json> prepare_process(
    AppHandle const& app, log::ConsoleStream console, EnvironmentLookup const& environment)
{
    // Decided before anything else exists, and silently: a bad endpoint is reported by the app state later.
    auto updater = decide_self_update(config::UPDATER_PUBKEY, environment);

    auto logs = app.log_dir();
    log::init(log::Settings { .console = console, .folder = logs ? std::optional(*logs) : std::nullopt });
    return updater;
}

std::expected<void, std::string> build_app_state(
    std::shared_ptr<AppHandle> const& app, EnvironmentLookup const& environment)
{
    auto app_data = app->app_data_dir();
    if (!app_data)
        return std::unexpected(app_data.error());
    auto resources = app->resources_dir();

    auto state = Quorvel::create(app,
        QuorvelOptions {
            .app_data_dir = *app_data,
            .resources_dir = resources ? std::optional(*resources) : std::nullopt,
            .environment = environment,
        });
    if (!state)
        return std::unexpected(state.error().message);
    app->manage(std::move(*state));
    return {};
}

std::expected<void, std::string> start_core(
    std::shared_ptr<AppHandle> const& app, log::ConsoleStream console, EnvironmentLookup const& environment)
{
    prepare_process(*app, console, environment);
    log::info(log::CORE, "Application starting up");
    return build_app_state(app, environment);
}

}
