#include "shell/shell_app.hpp"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <glib-unix.h>

#include "app/window_state.hpp"
#include "assets/asset_table.hpp"
#include "config/launcher_entry.hpp"
#include "log/logging.hpp"
#include "services/state/quorvel.hpp"
#include "quorvel/workspaces/setup.hpp"
#include "platform/gio_opener.hpp"
#include "platform/gpu_rendering.hpp"
#include "platform/own_environment.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/gtk_path_dialog.hpp"
#include "platform/xdg_paths.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/preferences.hpp"
#include "shell/app_menu.hpp"
#include "shell/editing_keys.hpp"
#include "shell/bridge_script.hpp"
#include "shell/first_frame_picture.hpp"
#include "shell/first_show.hpp"
#include "shell/launch_restart.hpp"
#include "shell/page_bytes.hpp"
#include "shell/shell_impl.hpp"
#include "shell/startup_report.hpp"
#include "shell/web_view_log_sink.hpp"

namespace quorvel::shell {

namespace {

// The page's background in its two themes, as the start colour of the main window.
constexpr GdkRGBA DARK_START { 16 / 255.0, 16 / 255.0, 18 / 255.0, 1 };
constexpr GdkRGBA LIGHT_START { 251 / 255.0, 250 / 255.0, 247 / 255.0, 1 };

bool desktop_prefers_dark(GtkWidget* widget)
{
    auto* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(widget));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    std::string name = theme_name ? theme_name : "";
    g_free(theme_name);
    for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefer_dark || name.find("dark") != std::string::npos;
}

std::optional<std::string> stored_theme()
{
    auto path = preferences_path(platform::app_data_dir());
    if (!path)
        return std::nullopt;
    auto preferences = read_preferences_file(*path);
    if (!preferences || !*preferences)
        return std::nullopt;
    return (*preferences)->theme;
}

bool starts_dark(GtkWindow* window) { return theme_starts_dark(stored_theme(), desktop_prefers_dark(GTK_WIDGET(window))); }

void paint_start_colour(WebKitWebView* view, GtkWindow* window)
{
    auto colour = starts_dark(window) ? DARK_START : LIGHT_START;
    webkit_web_view_set_background_color(view, &colour);
}

// What the main window may be mapped with before its page loads.
FirstFrame first_frame_of(GtkWindow* window, std::shared_future<FirstFrameAhead> ahead)
{
    FirstFrame first;
    first.ahead = std::move(ahead);
    if (auto folder = platform::app_data_dir()) {
        std::error_code error;
        first.first_start = !std::filesystem::exists(*folder / WINDOW_STATE_FILE_NAME, error) && !error;
        first.folder = *folder;
    }
    first.dark = starts_dark(window);
    first.start_colour = first.dark ? DARK_START : LIGHT_START;
    first.locale = system_locale_tag();
    // A page of another build draws its copy otherwise.
    if (auto page = lookup_asset("/index.html"))
        first.page = files::sha256_hex(page->body).substr(0, 16);
    return first;
}

// Until its page has loaded, the main window shows the theme's background (the stored theme, or the desktop's
// preference) instead of the transparent one, which the display showed black and the page's first frame
// light. Once the page has loaded it paints its own background, with the round corners.
void paint_until_loaded(WebKitWebView* view, GtkWindow* window)
{
    paint_start_colour(view, window);
    auto on_load = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    };
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
}


    std::thread::id g_ui_thread;

}

void post_to_ui(UiTask task)
{
    auto run = [](gpointer data) noexcept -> gboolean {
        try {
            (*static_cast<UiTask*>(data))();
        } catch (std::exception const& e) {
            log::error(log::CORE, "UI task failed: {}", e.what());
        } catch (...) {
            log::error(log::CORE, "UI task failed");
        }
        return G_SOURCE_REMOVE;
    };
    // GLib calls `destroy` when the source goes away, whether or not `run` ran.
    auto destroy = [](gpointer data) noexcept { delete static_cast<UiTask*>(data); };
    g_idle_add_full(G_PRIORITY_DEFAULT, run, new UiTask(std::move(task)), destroy);
}

bool is_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

ShellApp::ShellApp(ShellOptions options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->self = this;
    m_impl->options = options;
}

namespace {

// Compositing through a driver that rasterises on the CPU costs more than WebKit's own software painting: a
// long conversation scrolls and a streaming reply paints late. WebKit's own switches, when set, decide.
bool wants_software_painting()
{
    if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || g_getenv("WEBKIT_FORCE_COMPOSITING_MODE"))
        return false;
    bool const gpu = platform::display_offers_gpu_rendering();
    log::info(log::CORE, "Web views paint {}", gpu ? "through the GPU" : "in software (no GPU rendering on this display)");
    return !gpu;
}

// The web process's own memory watch. WebKit's default limit is the machine's memory up to 3 GB, so on an artist's
// workstation its caches, decoded data and compiled code are never let go and a day of previews grows the process
// by a megabyte each. Over a quarter of this limit the web process drops its caches at each check; over three
// eighths it also collects its script heap whole and gives its freed heap back. It is never killed for its size.
constexpr unsigned WEB_PROCESS_MEMORY_LIMIT_MB = 1024;
constexpr double WEB_PROCESS_CACHES_DROPPED_AT = 0.25;
constexpr double WEB_PROCESS_HEAP_COLLECTED_AT = 0.375;
// WebKit's own interval: a shorter one made the preview's first frame 70 ms slower (its compiled code thrown away).
constexpr double WEB_PROCESS_MEMORY_CHECK_S = 30;

WebKitMemoryPressureSettings* web_process_memory_pressure()
{
    auto* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, WEB_PROCESS_MEMORY_LIMIT_MB);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, WEB_PROCESS_CACHES_DROPPED_AT);
    webkit_memory_pressure_settings_set_strict_threshold(settings, WEB_PROCESS_HEAP_COLLECTED_AT);
    webkit_memory_pressure_settings_set_poll_interval(settings, WEB_PROCESS_MEMORY_CHECK_S);
    return settings;
}

} // namespace

std::expected<std::shared_ptr<ShellApp>, std::string> ShellApp::create(ShellOptions options)
{
    // The window class (X11) and app id (Wayland) the desktop groups the windows by: the desktop entry's name,
    // so docks show the launcher's icon and StartupWMClass matches.
    g_set_prgname(std::string(config::DESKTOP_ENTRY_ID).c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(
            std::string("Cannot open a display: set DISPLAY to a running X server (or use xvfb-run)."));
    // After GTK's start, which derives a capitalised class from the program name.
    gdk_set_program_class(std::string(config::DESKTOP_ENTRY_ID).c_str());
    g_ui_thread = std::this_thread::get_id();
    auto app = std::shared_ptr<ShellApp>(new ShellApp(options));
    auto& impl = *app->m_impl;
    // An ephemeral data manager is not wanted: both windows share one persistent storage under the app's folders.
    auto data = platform::app_data_dir();
    auto* manager = data ? webkit_website_data_manager_new("base-data-directory", (*data / "webview").c_str(),
                        "base-cache-directory", (*data / "webview-cache").c_str(), nullptr)
                         : webkit_website_data_manager_new_ephemeral();
    impl.software_painting = wants_software_painting();
    // Views that paint in software never use WebKit's DMA-BUF renderer, which it would otherwise set up with the web
    // context: an EGL display through Mesa's CPU rasteriser, 150 to 250 ms before the page could be asked for.
    if (impl.software_painting)
        platform::set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    auto* pressure = web_process_memory_pressure();
    impl.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    register_app_scheme(impl.context);
    enable_page_bytes(impl.context);
#ifdef QUORVEL_AUTOMATION
    if (options.automation) {
        webkit_web_context_set_automation_allowed(impl.context, TRUE);
        g_signal_connect(impl.context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
                auto* impl = static_cast<Impl*>(data);
                auto* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "quorvel");
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) noexcept -> WebKitWebView* {
                        auto* main = static_cast<Impl*>(data)->window("main");
                        return main ? main->view : nullptr;
                    }),
                    impl);
            }),
            &impl);
    }
#else
    if (options.automation)
        std::fputs("--automation is ignored: this build has no automation support\n", stderr);
#endif
    impl.log_sink = make_web_view_log_sink(impl.alive, &impl);
    log::add_sink(impl.log_sink);
    return app;
}

ShellApp::~ShellApp()
{
    *m_impl->alive = false;
    m_impl->on_event = nullptr; // Windows destroyed from here on are no run events.
    if (m_impl->log_sink)
        log::remove_sink(m_impl->log_sink);
    for (auto source : m_impl->signal_sources)
        g_source_remove(source);
    for (auto& [label, window] : m_impl->windows) {
        if (window->window)
            gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    m_impl->windows.clear();
    if (m_impl->default_icons)
        g_list_free_full(m_impl->default_icons, g_object_unref);
    if (m_impl->context)
        g_object_unref(m_impl->context);
}

ShellWindow* ShellApp::Impl::window(std::string_view label) const
{
    auto found = windows.find(label);
    return found == windows.end() || !found->second->window ? nullptr : found->second.get();
}

ShellWindow* ShellApp::Impl::window_of(WebKitWebView* view) const
{
    for (auto const& [label, window] : windows) {
        if (window->view == view)
            return window.get();
    }
    return nullptr;
}

void ShellApp::Impl::paint_start_colour(ShellWindow& window)
{
    if (window.view && window.window)
        shell::paint_start_colour(window.view, window.window);
}

void ShellApp::Impl::deliver(RunEvent event)
{
    if (on_event)
        on_event(event);
}

void ShellApp::Impl::evaluate(ShellWindow& window, std::string const& script)
{
    if (!window.view)
        return;
    webkit_web_view_evaluate_javascript(
        window.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellApp::Impl::emit_to(
    std::string_view event, nlohmann::ordered_json const& payload, std::optional<EventTarget> const& target)
{
    for (auto& delivery : events.deliveries(event, payload, target)) {
        // Texts from outside (a clipboard owner's target names) may hold bytes that are not UTF-8: they are replaced
        // rather than failing the whole event.
        auto message = delivery.message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (auto* found = window(delivery.window))
            evaluate(*found, deliver_script(delivery.handler, message));
    }
}

void ShellApp::Impl::request_exit(int code)
{
    if (exiting)
        return;
    exiting = true;
    exit_code = code;
    stop_launch_restarts();
    deliver(RunEvent { RunEventKind::ExitRequested });
    if (loop)
        g_main_loop_quit(loop);
}

void ShellApp::emit(std::string_view event, nlohmann::ordered_json const& payload)
{
    std::weak_ptr<bool> alive = m_impl->alive;
    post_to_ui([impl = m_impl.get(), alive, event = std::string(event), payload] {
        if (alive.lock())
            impl->emit_to(event, payload, std::nullopt);
    });
}

void ShellApp::send_channel_frame(std::uint32_t id, nlohmann::ordered_json const& frame)
{
    // Frames keep their order because idle sources run in order.
    std::weak_ptr<bool> alive = m_impl->alive;
    post_to_ui([impl = m_impl.get(), alive, id, text = frame.dump()] {
        if (!alive.lock())
            return;
        for (auto& [label, window] : impl->windows) {
            if (window->number == window_of_callback(id))
                impl->evaluate(*window, deliver_script(id, text));
        }
    });
}

std::expected<std::filesystem::path, std::string> ShellApp::app_data_dir() const { return platform::app_data_dir(); }

std::expected<std::filesystem::path, std::string> ShellApp::resources_dir() const { return platform::resources_dir(); }

std::expected<std::filesystem::path, std::string> ShellApp::log_dir() const { return platform::log_dir(); }

std::expected<void, std::string> ShellApp::open_with_default_app(std::string const& url_or_path)
{
    return platform::open_with_default_app(url_or_path);
}

std::function<void*()> ShellApp::main_window_provider() const
{
    // Read on the GTK thread when the dialog opens: the window may be gone by then.
    return [impl = m_impl.get(), alive = std::weak_ptr<bool>(m_impl->alive)]() -> void* {
        auto* main = alive.lock() ? impl->window("main") : nullptr;
        return main ? main->window : nullptr;
    };
}

void ShellApp::pick_path(std::string title, PickTarget target, PickDone done)
{
    auto kind = target == PickTarget::Folder ? platform::PathDialogKind::Folder : platform::PathDialogKind::File;
    // Folders start in the projects root (the chosen one, else the documents folder's default); files in documents.
    std::optional<std::filesystem::path> start = documents_dir();
    if (target == PickTarget::Folder) {
        std::optional<std::string> chosen;
        if (auto qo = state())
            chosen = qo->workspace_store.lock()->projects_root;
        if (chosen)
            start = std::filesystem::path(*chosen);
        else if (start)
            start = *start / PROJECTS_FOLDER_NAME;
    }
    platform::show_path_dialog(std::move(title), kind, std::move(done), platform::post_to_gtk,
        platform::DialogPlace { main_window_provider(), std::move(start) });
}

void ShellApp::pick_files(std::string title, PickFilesDone done)
{
    platform::show_files_dialog(std::move(title), std::move(done), platform::post_to_gtk,
        platform::DialogPlace { main_window_provider(), documents_dir() });
}

std::shared_ptr<platform::ClipboardReader> ShellApp::clipboard() const
{
    // Never destroyed: its owner watch stays connected to GTK's clipboard, which lives until the process ends.
    static auto const* reader = new std::shared_ptr<platform::ClipboardReader>(platform::gtk_clipboard());
    return *reader;
}

void ShellApp::exit(int code)
{
    std::weak_ptr<bool> alive = m_impl->alive;
    post_to_ui([impl = m_impl.get(), alive, code] {
        if (alive.lock())
            impl->request_exit(code);
    });
}

namespace {

    // How long after the main page's first load the waiting pages start: the page then draws its first screen.
    constexpr guint WAITING_PAGES_DELAY_MS = 1000;

    void load_waiting_pages_after_first_load(ShellApp::Impl& impl, WebKitWebView* main_view)
    {
        struct Link {
            ShellApp::Impl* impl;
            std::weak_ptr<bool> alive;
            gulong handler = 0;
        };
        auto* link = new Link { &impl, impl.alive };
        link->handler = g_signal_connect_data(main_view, "load-changed",
            G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
                auto* link = static_cast<Link*>(data);
                if (event != WEBKIT_LOAD_FINISHED || link->alive.expired() || link->impl->main_page_loaded)
                    return;
                link->impl->main_page_loaded = true;
                g_timeout_add_full(G_PRIORITY_LOW, WAITING_PAGES_DELAY_MS,
                    +[](gpointer data) noexcept -> gboolean {
                        auto* link = static_cast<Link*>(data);
                        if (!link->alive.expired()) {
                            auto pages = std::move(link->impl->waiting_pages);
                            for (auto const& [label, uri] : pages) {
                                if (auto* window = link->impl->window(label); window && window->view)
                                    webkit_web_view_load_uri(window->view, uri.c_str());
                            }
                        }
                        return G_SOURCE_REMOVE;
                    },
                    new Link { link->impl, link->alive }, +[](gpointer data) { delete static_cast<Link*>(data); });
                g_signal_handler_disconnect(view, link->handler);
            }),
            link, +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags {});
    }

}

std::expected<void, std::string> ShellApp::create_window(config::WindowConfig const& config)
{
    auto& impl = *m_impl;
    if (impl.windows.contains(config.label))
        return std::unexpected(fmt::format("a window labelled '{}' already exists", config.label));

    // The main window's first frame is read from the data folder while the window is made and its view asked to load.
    std::shared_future<FirstFrameAhead> first_frame_ahead;
    if (config.visible && config.label == "main") {
        if (auto folder = platform::app_data_dir())
            first_frame_ahead = std::async(std::launch::async, [folder = *folder] {
                try {
                    return read_first_frame_ahead(folder);
                } catch (std::exception const&) {
                    return FirstFrameAhead {};
                }
            }).share();
    }

    auto shell_window = std::make_unique<ShellWindow>();
    shell_window->label = config.label;
    shell_window->number = static_cast<std::uint32_t>(impl.windows.size());
    if (shell_window->number >= CALLBACK_STRIDE)
        return std::unexpected(std::string("too many windows"));
    shell_window->drops = config.drag_drop;
    shell_window->page = page_uri(config.url);
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    if (!config.resizable)
        // A fixed window takes its size from its request; a web view requests none, and GTK would fall back to
        // 200 pixels of height.
        gtk_widget_set_size_request(GTK_WIDGET(window), config.width, config.height);
    else if (config.min_width > 0 || config.min_height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(window), config.min_width, config.min_height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (impl.default_icons)
        gtk_window_set_icon_list(window, impl.default_icons);
    if (config.transparent) {
        // An RGBA visual lets the page's transparent background show the desktop.
        auto* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        if (auto* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    auto* content = webkit_user_content_manager_new();
    bool automated = false;
#ifdef QUORVEL_AUTOMATION
    automated = impl.options.automation && config.label == "main";
#endif
    // Further windows are related to the main view so that they share its web process instead of starting their own;
    // each keeps its own content manager, and so its own bridge.
    auto* main = impl.window("main");
    auto* view = main
        // Such a view takes the context and whether it is driven by automation from the main view.
        ? WEBKIT_WEB_VIEW(
              g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view, "user-content-manager", content, nullptr))
        : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager",
              content, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(content); // The view holds it.
    if (config.transparent) {
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    }
    if (config.transparent && config.label == "main")
        paint_until_loaded(view, window);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (impl.software_painting) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // The page's styles let their endless animations move in steps: each frame of one repaints.
        auto* mark = webkit_user_script_new("document.documentElement.dataset.painting = 'software';",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, mark);
        webkit_user_script_unref(mark);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    shell_window->window = window;
    shell_window->view = view;
    shell_window->content = content;
    auto* raw = shell_window.get();
    impl.windows.emplace(config.label, std::move(shell_window));

    install_bridge(impl, *raw);
    follow_page_bytes(*raw);
    install_guards(impl, *raw);
    install_page_revival(impl, *raw);
    install_drops(impl, *raw);
    install_window_frame(impl, *raw);
    install_editing_keys(*raw);
    raw->resize_band = config.resizable && !config.decorations;
    install_window_handling(impl, *raw);

    struct Link {
        Impl* impl;
        ShellWindow* window;
    };
    auto* link = new Link { &impl, raw };
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
            auto* link = static_cast<Link*>(data);
            auto label = link->window->label;
            link->window->window = nullptr;
            link->window->view = nullptr;
            link->impl->events.forget_window(label);
            link->impl->deliver(RunEvent { RunEventKind::WindowDestroyed, label });
        }),
        link, +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags {});
    auto focus_change = +[](GtkWidget*, GdkEventFocus* event, gpointer data) noexcept -> gboolean {
        auto* link = static_cast<Link*>(data);
        auto kind = event->in ? RunEventKind::Focused : RunEventKind::Blurred;
        link->impl->deliver(RunEvent { kind, link->window->label });
        link->impl->emit_to(event->in ? "quorvel://focus" : "quorvel://blur", nullptr,
            EventTarget { EventTarget::Kind::Window, link->window->label });
        return FALSE;
    };
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_change), link);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_change), link);

    g_signal_connect(window, "configure-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer data) noexcept -> gboolean {
            auto* link = static_cast<Link*>(data);
            auto* shell_window = link->window;
            auto& state = shell_window->state;
            auto before = state;
            // The restored geometry is the one kept while the window is maximized or full screen.
            if (!state.maximized && !state.fullscreen) {
                int size[2] {};
                int position[2] {};
                auto scale = gtk_widget_get_scale_factor(widget);
                gtk_window_get_size(GTK_WINDOW(widget), &size[0], &size[1]);
                gtk_window_get_position(GTK_WINDOW(widget), &position[0], &position[1]);
                int width = size[0];
                int height = size[1];
                int x = position[0];
                int y = position[1];
                state.width = static_cast<std::uint32_t>(width * scale);
                state.height = static_cast<std::uint32_t>(height * scale);
                state.x = x * scale;
                state.y = y * scale;
            }
            if (state != before)
                link->impl->deliver(RunEvent { RunEventKind::WindowStateChanged, shell_window->label });
            return FALSE;
        }),
        link);
    g_signal_connect(window, "window-state-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer data) noexcept -> gboolean {
            auto* link = static_cast<Link*>(data);
            auto& state = link->window->state;
            auto before = state;
            state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            state.decorations = gtk_window_get_decorated(GTK_WINDOW(widget));
            if (state != before)
                link->impl->deliver(RunEvent { RunEventKind::WindowStateChanged, link->window->label });
            return FALSE;
        }),
        link);
    auto visibility = +[](GtkWidget* widget, gpointer data) noexcept {
        static_cast<Link*>(data)->window->state.visible = gtk_widget_get_visible(widget);
    };
    g_signal_connect(window, "show", G_CALLBACK(visibility), link);
    g_signal_connect(window, "hide", G_CALLBACK(visibility), link);
    raw->state = WindowState { static_cast<std::uint32_t>(config.width), static_cast<std::uint32_t>(config.height), 0,
        0, false, config.visible, config.decorations, false };

    if (config.label == "main")
        install_startup_report(view, content);
    if (!main) {
        webkit_web_view_load_uri(view, page_uri(config.url).c_str());
        load_waiting_pages_after_first_load(impl, view);
    } else if (impl.main_page_loaded) {
        webkit_web_view_load_uri(view, page_uri(config.url).c_str());
    } else {
        impl.waiting_pages.emplace_back(config.label, page_uri(config.url));
    }
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible && config.label == "main")
        show_when_drawn(window, view, content, first_frame_of(window, std::move(first_frame_ahead)));
    else if (config.visible)
        gtk_widget_show(GTK_WIDGET(window));
    return {};
}

bool ShellApp::has_window(std::string_view label) const { return m_impl->window(label) != nullptr; }

std::optional<bool> ShellApp::window_visible(std::string_view label) const
{
    auto* found = m_impl->window(label);
    if (!found)
        return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(found->window)) != FALSE;
}

namespace {

    MonitorGeometry physical_monitor(GdkMonitor* monitor)
    {
        GdkRectangle area {};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        return MonitorGeometry { area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
            static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale) };
    }

    int display_scale(GdkDisplay* display)
    {
        auto* monitor = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
        return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    }

}

std::expected<void, std::string> ShellApp::show_window(std::string_view label)
{
    auto* found = m_impl->window(label);
    if (!found)
        return std::unexpected(std::string("window not found"));
    if (present_when_shown(found->window))
        return {};
    gtk_widget_show(GTK_WIDGET(found->window));
    gtk_window_deiconify(found->window);
    return {};
}

std::expected<void, std::string> ShellApp::give_focus(std::string_view label)
{
    auto* found = m_impl->window(label);
    if (!found)
        return std::unexpected(std::string("window not found"));
    if (present_when_shown(found->window))
        return {};
    // A window manager hands the focus only to a window raised for a recent user action: the shortcut's key
    // event, or the event being handled now.
    guint32 time = std::max<guint32>(gtk_get_current_event_time(), platform::last_shortcut_event_time());
    if (time == GDK_CURRENT_TIME)
        gtk_window_present(found->window);
    else
        gtk_window_present_with_time(found->window, time);
    return {};
}

std::expected<void, std::string> ShellApp::set_window_position(std::string_view label, std::int32_t x, std::int32_t y)
{
    auto* found = m_impl->window(label);
    if (!found)
        return std::unexpected(std::string("window not found"));
    auto scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(found->window)));
    gtk_window_set_position(found->window, GTK_WIN_POS_NONE);
    gtk_window_move(found->window, x / scale, y / scale);
    return {};
}

std::expected<std::pair<double, double>, std::string> ShellApp::cursor_position() const
{
    auto* display = gdk_display_get_default();
    auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::unexpected(std::string("no pointer device"));
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    auto scale = display_scale(display);
    return std::pair(x * scale, y * scale);
}

std::expected<std::optional<MonitorGeometry>, std::string> ShellApp::monitor_from_point(std::int32_t x, std::int32_t y) const
{
    auto* display = gdk_display_get_default();
    if (!display)
        return std::unexpected(std::string("no display"));
    for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
        auto monitor = physical_monitor(gdk_display_get_monitor(display, index));
        if (std::int64_t { x } >= monitor.x && std::int64_t { y } >= monitor.y
            && std::int64_t { x } < std::int64_t { monitor.x } + monitor.width
            && std::int64_t { y } < std::int64_t { monitor.y } + monitor.height)
            return monitor;
    }
    return std::optional<MonitorGeometry> {};
}

std::optional<MonitorGeometry> ShellApp::primary_monitor() const
{
    auto* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    auto* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    return physical_monitor(monitor);
}

std::expected<void, std::string> ShellApp::hide_window(std::string_view label)
{
    auto* found = m_impl->window(label);
    if (!found)
        return std::unexpected(std::string("window not found"));
    gtk_widget_hide(GTK_WIDGET(found->window));
    return {};
}

bool ShellApp::focus_window(std::string_view label)
{
    auto* found = m_impl->window(label);
    if (!found)
        return false;
    if (present_when_shown(found->window))
        return true;
    gtk_widget_show(GTK_WIDGET(found->window));
    gtk_window_deiconify(found->window);
    gtk_window_present(found->window);
    return true;
}

void ShellApp::set_default_icon(std::vector<std::span<unsigned char const>> const& pngs)
{
    GList* icons = nullptr;
    for (auto png : pngs) {
        auto* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            continue;
        if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr)
            && gdk_pixbuf_loader_close(loader, nullptr)) {
            if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (!icons)
        return;
    if (m_impl->default_icons)
        g_list_free_full(m_impl->default_icons, g_object_unref);
    m_impl->default_icons = icons;
    gtk_window_set_default_icon_list(icons);
    for (auto& [label, window] : m_impl->windows) {
        if (window->window)
            gtk_window_set_icon_list(window->window, icons);
    }
}

std::optional<WindowState> ShellApp::window_state(std::string_view label) const
{
    auto found = m_impl->windows.find(label);
    if (found == m_impl->windows.end())
        return std::nullopt;
    return found->second->state;
}

void ShellApp::take_pending_window_events()
{
    auto* display = gdk_display_get_default();
    if (!display)
        return;
    gdk_display_sync(display);
    while (auto* event = gdk_display_get_event(display)) {
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void ShellApp::restore_window_state(std::string_view label, WindowState const& state)
{
    auto* found = m_impl->window(label);
    if (!found)
        return;
    auto* window = found->window;
    auto scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    // The monitors may have changed since the state was saved: never open off screen or larger than the screen.
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
    auto physical = [](GdkRectangle area, int factor) {
        return ScreenArea { area.x * factor, area.y * factor, area.width * factor, area.height * factor };
    };
    for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
        auto* monitor = gdk_display_get_monitor(display, index);
        GdkRectangle geometry {};
        GdkRectangle work {};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
        monitors.push_back(Monitor { physical(geometry, factor), physical(work, factor) });
        if (gdk_monitor_is_primary(monitor))
            primary = monitors.size() - 1;
    }
    int min_width = 0;
    int min_height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(window), &min_width, &min_height);
    ScreenArea saved { state.x, state.y, static_cast<std::int32_t>(std::min<std::uint32_t>(state.width, INT32_MAX)),
        static_cast<std::int32_t>(std::min<std::uint32_t>(state.height, INT32_MAX)) };
    if (saved.width <= 0 || saved.height <= 0) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        saved.width = width * scale;
        saved.height = height * scale;
    }
    auto placed = place_saved_window(saved, monitors, primary, std::max(0, min_width) * scale, std::max(0, min_height) * scale);
    gtk_window_resize(window, placed.width / scale, placed.height / scale);
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, placed.x / scale, placed.y / scale);
    gtk_window_set_decorated(window, state.decorations);
    // Only a window without the window manager's frame fills the area: a framed one gets less, by the frame.
    if (state.fullscreen || (state.maximized && !state.decorations)) {
        auto* monitor = gdk_display_get_monitor_at_point(
            display, (placed.x + placed.width / 2) / scale, (placed.y + placed.height / 2) / scale);
        GdkRectangle area {};
        if (monitor && state.fullscreen)
            gdk_monitor_get_geometry(monitor, &area);
        else if (monitor)
            gdk_monitor_get_workarea(monitor, &area);
        picture_at_size(window, Size { area.width, area.height }, Size { placed.width / scale, placed.height / scale });
    }
    if (state.maximized)
        gtk_window_maximize(window);
    if (state.fullscreen)
        gtk_window_fullscreen(window);
    found->state = state;
    found->state.x = placed.x;
    found->state.y = placed.y;
    found->state.width = static_cast<std::uint32_t>(placed.width);
    found->state.height = static_cast<std::uint32_t>(placed.height);
    found->state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
}

void* ShellApp::native_window(std::string_view label) const
{
    auto* found = m_impl->window(label);
    return found ? found->window : nullptr;
}

int ShellApp::run(std::function<void()> on_ready, std::function<void(RunEvent const&)> on_event)
{
    auto& impl = *m_impl;
    impl.on_event = std::move(on_event);
    impl.loop = g_main_loop_new(nullptr, FALSE);
    auto on_signal = +[](gpointer data) noexcept -> gboolean {
        static_cast<Impl*>(data)->request_exit(0);
        return G_SOURCE_CONTINUE;
    };
    impl.signal_sources.push_back(g_unix_signal_add(SIGTERM, on_signal, &impl));
    impl.signal_sources.push_back(g_unix_signal_add(SIGINT, on_signal, &impl));
    struct Ready {
        Impl* impl;
        std::function<void()> on_ready;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) noexcept -> gboolean {
            auto* ready = static_cast<Ready*>(data);
            try {
                ready->on_ready();
            } catch (std::exception const& e) {
                log::error(log::CORE, "Start-up failed: {}", e.what());
                ready->impl->request_exit(1);
            }
            if (!ready->impl->exiting)
                ready->impl->deliver(RunEvent { RunEventKind::Ready });
            return G_SOURCE_REMOVE;
        },
        new Ready { &impl, std::move(on_ready) }, +[](gpointer data) { delete static_cast<Ready*>(data); });
    if (!impl.exiting)
        g_main_loop_run(impl.loop);
    g_main_loop_unref(impl.loop);
    impl.loop = nullptr;
    // The note of the next start's first screen, handed to its writer, names the page's last copy.
    finish_first_frame_writes();
    impl.deliver(RunEvent { RunEventKind::Exit });
    impl.on_event = nullptr;
    return impl.exit_code;
}

}
