// The desktop application: start-up, the setup hook and the run events of the GTK shell.

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <glib.h>

#include "app/clipboard_offers.hpp"
#include "app/exit_deadline.hpp"
#include "app/file_drops.hpp"
#include "app/panic_hook.hpp"
#include "app/window_state_saver.hpp"
#include "commands/quick_pane/quick_pane_registration.hpp"
#include "services/state/quorvel.hpp"
#include "services/updates/relaunch.hpp"
#include "services/state/runtime.hpp"
#include "app/startup.hpp"
#include "log/logging.hpp"
#include "services/executor/supervisor_stop.hpp"
#include "config/app_config.hpp"
#include "config/app_identity.hpp"
#include "config/window_icon.hpp"
#include "platform/desktop_launcher.hpp"
#include "platform/freedesktop_notifications.hpp"
#include "platform/single_instance.hpp"
#include "platform/xdg_paths.hpp"
#include "platform/x11_global_shortcut.hpp"
#include "quorvel/http/http_client.hpp"
#include "quorvel/preferences.hpp"
#include "quorvel/quick_pane_shortcut.hpp"
#include "shell/launch_restart.hpp"
#include "shell/shell_app.hpp"

namespace quorvel {

namespace {

    constexpr std::string_view MAIN_WINDOW = "main";
    constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
    // The time the process takes at most to end after its clean-up line.
    constexpr std::chrono::milliseconds EXIT_LIMIT { 1500 };

    // What the shell is built from, made once before any window exists.
    struct AppContext {
        config::WindowConfig main_window;
        config::WindowConfig quick_pane;
        std::string content_security_policy;
        std::vector<std::span<unsigned char const>> icons;
    };

    AppContext generated_context()
    {
        AppContext context { config::main_window_config(), config::quick_pane_config(),
            config::content_security_policy(), {} };
        for (auto const& icon : config::default_window_icons())
            context.icons.push_back(icon.png);
        return context;
    }

    // Built on its own thread with a large stack, as the configuration's generated tables are deep; waited for at once.
    std::expected<AppContext, std::string> build_context()
    {
        std::optional<AppContext> context;
        auto ran = run_on_large_stack(CONTEXT_STACK_SIZE, "app-context", [&] { context = generated_context(); });
        if (!ran)
            return std::unexpected(std::move(ran.error()));
        return std::move(*context);
    }

    void focus_main_window(shell::ShellApp& app) { app.focus_window(MAIN_WINDOW); }

    // Where the stored shortcut cannot be registered, the app runs on: with the default, or with no shortcut.
    void register_startup_shortcut(shell::ShellApp& app, std::string const& shortcut)
    {
        log::info(log::CORE, "Registering quick pane shortcut: {}", shortcut);
        auto registered = register_quick_pane_shortcut(app, shortcut);
        if (registered)
            return;
        log::warn(log::CORE, "{}", registered.error());
        std::string fallback { DEFAULT_QUICK_PANE_SHORTCUT };
        if (shortcut != fallback) {
            log::info(log::CORE, "Registering quick pane shortcut: {}", fallback);
            auto retried = register_quick_pane_shortcut(app, fallback);
            if (retried)
                return;
            log::warn(log::CORE, "{}", retried.error());
        }
        log::warn(log::CORE, "Running without a quick pane shortcut");
    }

    std::expected<void, std::string> setup_hook(std::shared_ptr<shell::ShellApp> const& app, AppContext const& context)
    {
        log::info(log::CORE, "Application starting up");
        log::debug(log::CORE, "App handle initialized for package: {}", config::PACKAGE_NAME);

        set_global_shortcut_service(platform::make_global_shortcut_service());

        auto startup = startup_quick_pane_shortcut(app->app_data_dir());
        register_startup_shortcut(*app, startup.shortcut);

        log::debug(log::QUICK_PANE, "Creating quick pane as standard window");
        if (auto created = app->create_window(context.quick_pane); created)
            log::info(log::QUICK_PANE, "Quick pane window created (hidden)");
        else
            log::error(
                log::CORE, "Failed to create quick pane: Failed to create quick pane window: {}", created.error());

        auto built = build_app_state(app);
        // The first screen waits on the restore: it runs while the web process starts.
        if (auto state = built ? app->state() : nullptr)
            state->early_restore.start(async_runtime().get_executor(), state->api);
        return built;
    }

    std::optional<std::filesystem::path> window_state_file(shell::ShellApp const& app)
    {
        auto folder = app.app_data_dir();
        if (!folder)
            return std::nullopt;
        return *folder / shell::WINDOW_STATE_FILE_NAME;
    }

    // The main window comes back where the user left it; the quick pane always opens where it is placed.
    void restore_main_window(shell::ShellApp& app)
    {
        auto file = window_state_file(app);
        if (!file)
            return;
        auto loaded = shell::load_window_states(*file);
        if (loaded.warning)
            log::warn(log::CORE, "{}", *loaded.warning);
        if (auto saved = loaded.windows.find(MAIN_WINDOW); saved != loaded.windows.end())
            app.restore_window_state(MAIN_WINDOW, saved->second);
    }

    // The main window's state as it is now; none without a data folder or a main window. GTK thread.
    std::optional<std::pair<std::filesystem::path, shell::WindowStates>> current_window_states(shell::ShellApp const& app)
    {
        auto file = window_state_file(app);
        auto state = app.window_state(MAIN_WINDOW);
        if (!file || !state)
            return std::nullopt;
        return std::pair { *file, shell::WindowStates { { std::string(MAIN_WINDOW), *state } } };
    }

    // Written on the blocking pool, the latest state only; the exit writes the final one itself. The file is the same
    // for the app's whole life, so the first caller's is kept.
    shell::WindowStateSaver& window_state_saver(std::filesystem::path const& file)
    {
        static shell::WindowStateSaver saver {
            [](shell::WindowStateSaver::Task task) { asio::post(blocking_pool(), std::move(task)); },
            [file](shell::WindowStates const& windows) {
                if (auto saved = shell::save_window_states(file, windows); !saved)
                    log::warn(log::CORE, "Failed to save the window state: {}", saved.error());
            }
        };
        return saver;
    }

    // The main window's state is saved as it changes, once it has been still for a moment, and not only at a clean
    // exit: an app ended by a logout's SIGKILL, a crash or a power cut comes back where it was too.
    constexpr guint WINDOW_STATE_SAVE_DELAY_MS = 500;
    guint g_window_state_save = 0;

    void save_window_states_soon(std::shared_ptr<shell::ShellApp> const& app)
    {
        if (g_window_state_save)
            g_source_remove(g_window_state_save);
        auto* weak = new std::weak_ptr<shell::ShellApp>(app);
        g_window_state_save = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, WINDOW_STATE_SAVE_DELAY_MS,
            +[](gpointer data) noexcept -> gboolean {
                g_window_state_save = 0;
                if (auto alive = static_cast<std::weak_ptr<shell::ShellApp>*>(data)->lock()) {
                    if (auto current = current_window_states(*alive))
                        window_state_saver(current->first).save(std::move(current->second));
                }
                return G_SOURCE_REMOVE;
            },
            weak, +[](gpointer data) { delete static_cast<std::weak_ptr<shell::ShellApp>*>(data); });
    }

    void exit_cleanup(shell::ShellApp& app)
    {
        // The loop ended at once on a SIGTERM: a move the display reported just before is not in the state yet.
        app.take_pending_window_events();
        // After the events taken above, which may have asked for a save of their own: the final save below has them.
        if (g_window_state_save) {
            g_source_remove(g_window_state_save);
            g_window_state_save = 0;
        }
        // Every request and run-event stream ends now; none is started after this.
        cancel_all_transfers(true);
        if (auto state = app.state())
            state->updates.stop.request_stop();
        // Waits for a save in progress, then writes the final state: never two writes at once, none after it.
        if (auto current = current_window_states(app))
            window_state_saver(current->first).finish(current->second);
        log::info(log::CORE, "Application exiting \u2014 performing cleanup");
        if (auto service = global_shortcut_service()) {
            if (auto unregistered = service->unregister_all(); !unregistered)
                log::warn(log::CORE, "Failed to unregister global shortcuts: {}", unregistered.error());
        }
        if (auto state = app.state())
            stop_supervisor(state->executor);
        log::info(log::CORE, "Cleanup complete");
    }

    void on_run_event(shell::ShellApp& app, shell::RunEvent const& event)
    {
        using Kind = shell::RunEventKind;
        if (event.kind == Kind::Exit) {
            exit_cleanup(app);
            return;
        }
        if (event.kind == Kind::Listening && event.name == CLIPBOARD_OFFERS_EVENT) {
            // The first page to listen starts the watch; every listener hears the offers of now.
            static bool watching = false;
            if (!std::exchange(watching, true))
                watch_clipboard_offers(app);
            announce_clipboard_offers(app);
            return;
        }
        if (event.label != MAIN_WINDOW)
            return;
        switch (event.kind) {
        case Kind::WindowDestroyed:
            log::info(log::CORE, "Main window closed: quitting");
            app.exit(0);
            break;
        case Kind::DragEntered:
            on_drag_enter(app, event.paths.size());
            break;
        case Kind::DragLeft:
            on_drag_leave(app);
            break;
        case Kind::Dropped:
            on_drop(app, std::vector<std::filesystem::path>(event.paths.begin(), event.paths.end()));
            break;
        default:
            break;
        }
    }

    enum class LauncherAction {
        None,
        Install,
        Remove,
    };

    struct Arguments {
        bool automation = false;
        // Asks the running instance for its quick pane (a key bound in the desktop's keyboard settings).
        bool quick_pane = false;
        LauncherAction launcher = LauncherAction::None;
    };

    Arguments read_arguments(std::span<char*> arguments)
    {
        Arguments read;
        for (std::string_view argument : arguments) {
            if (argument == "--automation")
                read.automation = true;
            else if (argument == "--quick-pane")
                read.quick_pane = true;
            else if (argument == "--install-desktop-entry")
                read.launcher = LauncherAction::Install;
            else if (argument == "--remove-desktop-entry")
                read.launcher = LauncherAction::Remove;
        }
        return read;
    }

    // `--install-desktop-entry` / `--remove-desktop-entry`: the current user's launcher files under
    // $XDG_DATA_HOME, naming this executable where it is. Runs without a display and exits.
    int manage_launcher(LauncherAction action)
    {
        auto folder = platform::data_home();
        if (!folder) {
            std::fprintf(stderr, "%s\n", folder.error().c_str());
            return 1;
        }
        std::error_code error;
        auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            std::fprintf(stderr, "Can't find the running executable: %s\n", error.message().c_str());
            return 1;
        }
        auto icons = config::default_window_icons();
        auto done = action == LauncherAction::Install ? platform::install_launcher(*folder, program, icons)
                                                      : platform::remove_launcher(*folder, icons);
        if (!done) {
            std::fprintf(stderr, "%s\n", done.error().c_str());
            return 1;
        }
        for (auto const& path : *done)
            std::printf("%s %s\n", action == LauncherAction::Install ? "wrote" : "removed", path.c_str());
        return 0;
    }

    int run(Arguments const& arguments)
    {
        if (arguments.launcher != LauncherAction::None)
            return manage_launcher(arguments.launcher);
        install_panic_hook();

        auto context = build_context();
        if (!context) {
            std::fprintf(stderr, "creating the generated context panicked: %s\n", context.error().c_str());
            return 101;
        }

        // A second start hands over to the running instance and ends before it opens or logs anything.
        std::shared_ptr<shell::ShellApp> app;
        auto instance = platform::SingleInstance::acquire(config::IDENTIFIER,
            [](std::function<void()> task) { shell::post_to_ui([task = std::move(task)] { task(); }); },
            process_environment,
            arguments.quick_pane ? platform::HandOverRequest::ToggleQuickPane : platform::HandOverRequest::Activate);
        if (!instance) {
            std::fprintf(stderr, "Cannot start: %s\n", instance.error().c_str());
            // Also in the log, where the artist looks when the app did not open. The log folder lies outside the data
            // folder, so it can be written when the data folder cannot.
            auto logs = platform::log_dir();
            log::init(log::Settings { .folder = logs ? std::optional(*logs) : std::nullopt });
            log::error(log::CORE, "Cannot start: {}", instance.error());
            // Started from a launcher, the artist sees no terminal: the desktop's notifications say it too. A short
            // bound, as the start is ending anyway; no notification service is no error.
            [[maybe_unused]] auto said = platform::FreedesktopNotifications(platform::NOTIFICATION_APP_NAME,
                std::chrono::seconds(2)).show(Notification { "Quorvel cannot start", instance.error() });
            return 1;
        }
        // Only a running instance that proved itself and took the hand-over ends this start.
        if (std::holds_alternative<platform::SecondaryInstance>(*instance))
            return 0;
        auto& primary = std::get<std::unique_ptr<platform::PrimaryInstance>>(*instance);

        auto created = shell::ShellApp::create(shell::ShellOptions { .automation = arguments.automation });
        if (!created) {
            std::fprintf(stderr, "Cannot start: %s\n", created.error().c_str());
            return 1;
        }
        app = std::move(*created);
        prepare_process(*app, log::ConsoleStream::Stdout);
        if (!primary->notice().empty())
            log::warn(log::CORE, "Single instance: {}", primary->notice());
        if (!primary->token_problem().empty()) {
            // Every later start now ends with "Cannot start" while this window stays as it is; the artist who started
            // it from a launcher learns why here, as for a start that cannot run at all. Off the GTK thread: the
            // service may take its time-out to answer.
            asio::post(bus_pool(), [problem = primary->token_problem()] {
                [[maybe_unused]] auto said = platform::desktop_notifications()->show(Notification {
                    "Quorvel cannot be started again",
                    fmt::format("Starting Quorvel again will not reach this window until its data folder can be "
                                "written ({}).",
                        problem) });
            });
        }
        primary->on_second_instance([weak = std::weak_ptr(app)] {
            if (auto alive = weak.lock())
                focus_main_window(*alive);
        });
        // Only the same user reaches the socket, so this is the artist's own key press.
        primary->on_quick_pane([weak = std::weak_ptr(app)] {
            if (auto alive = weak.lock())
                handle_quick_pane_shortcut(*alive, platform::ShortcutState::Pressed);
        });

        int code = app->run(
            [&] {
                app->set_default_icon(context->icons);
                if (auto created = app->create_window(context->main_window); !created)
                    panic(fmt::format("Failed to setup app: {}", created.error()));
                restore_main_window(*app);
                if (auto setup = setup_hook(app, *context); !setup)
                    panic(fmt::format("Failed to setup app: error encountered during setup hook: {}", setup.error()));
                // The key bound to `quorvel --quick-pane` started the app: it opens with its quick pane.
                if (arguments.quick_pane)
                    handle_quick_pane_shortcut(*app, platform::ShortcutState::Pressed);
            },
            [&](shell::RunEvent const& event) {
                if (event.kind == shell::RunEventKind::WindowStateChanged && event.label == MAIN_WINDOW)
                    save_window_states_soon(app);
                else
                    on_run_event(*app, event);
            });

        // Transfers that ignore cancellation (a server that never answers, a stream of keep-alives, a download)
        // must not keep a windowless process alive after the single-instance lock is gone.
        end_process_within(EXIT_LIMIT, code, [code] {
            if (code == 0)
                relaunch_if_requested();
        });
        primary.reset();
        app.reset();
        shutdown_runtimes();
        // After an installed update: the new release takes this process's place once everything is closed.
        if (code == 0)
            relaunch_if_requested();
        return code;
    }

}

}

int main(int argc, char** argv)
{
    quorvel::shell::restart_when_a_web_process_dies_at_launch(argc, argv);
    auto arguments = quorvel::read_arguments(std::span(argv, static_cast<std::size_t>(argc)).subspan(1));
    return quorvel::run(arguments);
}
