#include "app/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "app/panic_hook.hpp"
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

std::expected<void, std::string> run_on_large_stack(
    std::size_t stack_size, char const* thread_name, std::function<void()> const& job)
{
    struct Job {
        char const* name;
        std::function<void()> const* body;
        std::optional<std::string> failure;
    } state { thread_name, &job, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* state = static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), state->name);
            try {
                (*state->body)();
            } catch (std::exception const& error) {
                state->failure = error.what();
            } catch (...) {
                state->failure = "an unknown exception";
            }
            return nullptr;
        },
        &state);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        panic(fmt::format(
            "unable to create thread with {}MiB stack: {}", stack_size / (1024 * 1024), std::strerror(started)));
    pthread_join(thread, nullptr);
    if (state.failure)
        return std::unexpected(std::move(*state.failure));
    return {};
}

}
