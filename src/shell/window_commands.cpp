// The window operations the pages may call ("plugin:window|…"). Sizes and positions are in physical pixels,
// as the pages expect; a command with no meaning on Linux answers an error that names it.

#include "log/logging.hpp"
#include "shell/first_show.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;

    ShellAnswer bad_argument(std::string_view command, std::string_view key)
    {
        return ShellAnswer::refused(fmt::format("invalid args `{}` for command `{}`", key, command));
    }

    ShellAnswer unsupported(std::string_view command)
    {
        return ShellAnswer::refused(fmt::format("plugin:window|{} is not supported on Linux", command));
    }

    GdkWindowState state_of(GtkWindow* window)
    {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState {};
    }

    int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

    Ordered size_json(int width, int height, int scale) { return { { "width", width * scale }, { "height", height * scale } }; }
    Ordered position_json(int x, int y, int scale) { return { { "x", x * scale }, { "y", y * scale } }; }

    Ordered monitor_json(GdkMonitor* monitor)
    {
        if (!monitor)
            return nullptr;
        GdkRectangle area {};
        gdk_monitor_get_geometry(monitor, &area);
        GdkRectangle work {};
        gdk_monitor_get_workarea(monitor, &work);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        auto const* model = gdk_monitor_get_model(monitor);
        return { { "name", model ? Ordered(model) : Ordered(nullptr) }, { "size", size_json(area.width, area.height, scale) },
            { "position", position_json(area.x, area.y, scale) },
            { "workArea", { { "position", position_json(work.x, work.y, scale) }, { "size", size_json(work.width, work.height, scale) } } },
            { "scaleFactor", scale } };
    }

    // A size or position argument: {"Physical": {...}} / {"Logical": {...}} or the bare object; logical by default.
    std::optional<std::pair<double, double>> pair_arg(Json const& args, char const* key, char const* first,
        char const* second, int scale)
    {
        auto found = args.find(key);
        if (found == args.end() || !found->is_object())
            return std::nullopt;
        Json const* value = &*found;
        double factor = 1.0;
        if (found->contains("Physical")) {
            value = &(*found)["Physical"];
            factor = 1.0 / scale;
        } else if (found->contains("Logical")) {
            value = &(*found)["Logical"];
        }
        if (!value->is_object() || !value->contains(first) || !value->contains(second) || !(*value)[first].is_number()
            || !(*value)[second].is_number())
            return std::nullopt;
        return std::pair((*value)[first].get<double>() * factor, (*value)[second].get<double>() * factor);
    }

    void toggle_maximize(GtkWindow* window)
    {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    }

    GdkMonitor* monitor_of(GtkWindow* window)
    {
        auto* display = gtk_widget_get_display(GTK_WIDGET(window));
        if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)))
            return gdk_display_get_monitor_at_window(display, gdk_window);
        return gdk_display_get_primary_monitor(display);
    }

    void center(GtkWindow* window)
    {
        auto* monitor = monitor_of(window);
        if (!monitor)
            return;
        GdkRectangle work {};
        gdk_monitor_get_workarea(monitor, &work);
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        gtk_window_move(window, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
    }

}

ShellAnswer window_command(ShellApp::Impl& impl, std::string_view caller, std::string_view command, Json const& args)
{
    std::string label = args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>() : std::string(caller);
    if (command == "get_all_windows") {
        Ordered labels = Ordered::array();
        for (auto const& [name, window] : impl.windows) {
            if (window->window)
                labels.push_back(name);
        }
        return ShellAnswer::ok(labels);
    }
    auto* shell_window = impl.window(label);
    if (!shell_window)
        return ShellAnswer::refused("window not found");
    auto* window = shell_window->window;
    auto* widget = GTK_WIDGET(window);
    auto state = state_of(window);
    int scale = scale_of(window);
    auto* display = gtk_widget_get_display(widget);

    // Getters.
    if (command == "is_fullscreen")
        return ShellAnswer::ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_maximized")
        return ShellAnswer::ok((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (command == "is_minimized")
        return ShellAnswer::ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_visible")
        return ShellAnswer::ok(gtk_widget_get_visible(widget) != FALSE);
    if (command == "is_focused")
        return ShellAnswer::ok(gtk_window_is_active(window) != FALSE);
    if (command == "is_decorated")
        return ShellAnswer::ok(gtk_window_get_decorated(window) != FALSE);
    if (command == "is_resizable" || command == "is_maximizable")
        return ShellAnswer::ok(gtk_window_get_resizable(window) != FALSE);
    if (command == "is_minimizable" || command == "is_closable")
        return ShellAnswer::ok(true);
    if (command == "is_enabled")
        return ShellAnswer::ok(gtk_widget_get_sensitive(widget) != FALSE);
    if (command == "is_always_on_top")
        return ShellAnswer::ok((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "title") {
        auto const* title = gtk_window_get_title(window);
        return ShellAnswer::ok(title ? title : "");
    }
    if (command == "scale_factor")
        return ShellAnswer::ok(scale);
    if (command == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(widget)), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return ShellAnswer::ok(dark ? "dark" : "light");
    }
    if (command == "inner_size" || command == "outer_size") {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        return ShellAnswer::ok(size_json(width, height, scale));
    }
    if (command == "inner_position" || command == "outer_position") {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window, &x, &y);
        return ShellAnswer::ok(position_json(x, y, scale));
    }
    if (command == "current_monitor")
        return ShellAnswer::ok(monitor_json(monitor_of(window)));
    if (command == "primary_monitor")
        return ShellAnswer::ok(monitor_json(gdk_display_get_primary_monitor(display)));
    if (command == "available_monitors") {
        Ordered monitors = Ordered::array();
        for (int index = 0; index < gdk_display_get_n_monitors(display); ++index)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, index)));
        return ShellAnswer::ok(monitors);
    }
    if (command == "monitor_from_point") {
        auto x = args.find("x");
        auto y = args.find("y");
        if (x == args.end() || !x->is_number() || y == args.end() || !y->is_number())
            return bad_argument(command, "x");
        int px = static_cast<int>(x->get<double>() / scale);
        int py = static_cast<int>(y->get<double>() / scale);
        for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
            auto* monitor = gdk_display_get_monitor(display, index);
            GdkRectangle area {};
            gdk_monitor_get_geometry(monitor, &area);
            if (px >= area.x && py >= area.y && px < area.x + area.width && py < area.y + area.height)
                return ShellAnswer::ok(monitor_json(monitor));
        }
        return ShellAnswer::ok(nullptr);
    }
    if (command == "cursor_position") {
        auto* seat = gdk_display_get_default_seat(display);
        auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return ShellAnswer::refused("plugin:window|cursor_position: no pointer device");
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return ShellAnswer::ok(position_json(x, y, scale));
    }
    if (command == "activity_name" || command == "scene_identifier")
        return unsupported(command);

    // Operations. A page changes its own window only: another window's label would bypass that window's grants.
    if (label != caller)
        return ShellAnswer::refused(fmt::format("plugin:window|{} may only change the calling window", command));
    if (command == "close") {
        gtk_window_close(window);
    } else if (command == "minimize") {
        gtk_window_iconify(window);
    } else if (command == "unminimize") {
        gtk_window_deiconify(window);
    } else if (command == "maximize") {
        gtk_window_maximize(window);
    } else if (command == "unmaximize") {
        gtk_window_unmaximize(window);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        if (gtk_window_get_resizable(window))
            toggle_maximize(window);
    } else if (command == "set_fullscreen") {
        auto value = args.find("value");
        if (value == args.end() || !value->is_boolean())
            return bad_argument(command, "value");
        if (value->get<bool>())
            gtk_window_fullscreen(window);
        else
            gtk_window_unfullscreen(window);
    } else if (command == "start_dragging") {
        auto const& press = shell_window->last_press;
        if (!press)
            return ShellAnswer::refused("plugin:window|start_dragging: no pointer press to move the window from");
        gtk_window_begin_move_drag(window, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
            static_cast<gint>(press->y_root), press->time);
    } else if (command == "show") {
        if (!present_when_shown(window))
            gtk_widget_show(widget);
    } else if (command == "hide") {
        gtk_widget_hide(widget);
    } else if (command == "set_focus") {
        if (!present_when_shown(window))
            gtk_window_present(window);
    } else if (command == "center") {
        center(window);
    } else if (command == "set_size") {
        auto size = pair_arg(args, "value", "width", "height", scale);
        if (!size || size->first < 1 || size->second < 1)
            return bad_argument(command, "value");
        gtk_window_resize(window, static_cast<int>(size->first), static_cast<int>(size->second));
    } else if (command == "set_position") {
        auto position = pair_arg(args, "value", "x", "y", scale);
        if (!position)
            return bad_argument(command, "value");
        gtk_window_move(window, static_cast<int>(position->first), static_cast<int>(position->second));
    } else {
        return ShellAnswer::refused(fmt::format("plugin:window|{} is not available in this shell", command));
    }
    return ShellAnswer::ok(nullptr);
}

ShellAnswer log_command(std::string_view caller, Json const& args)
{
    auto message = args.find("message");
    if (message == args.end() || !message->is_string())
        return bad_argument("log", "message");
    // Levels as numbers (1 trace … 5 error) or names.
    auto level = spdlog::level::info;
    if (auto found = args.find("level"); found != args.end()) {
        if (found->is_number_integer()) {
            switch (found->get<int>()) {
            case 1:
                level = spdlog::level::trace;
                break;
            case 2:
                level = spdlog::level::debug;
                break;
            case 3:
                level = spdlog::level::info;
                break;
            case 4:
                level = spdlog::level::warn;
                break;
            case 5:
                level = spdlog::level::err;
                break;
            default:
                return bad_argument("log", "level");
            }
        } else if (found->is_string()) {
            auto name = found->get<std::string>();
            level = name == "warn" ? spdlog::level::warn : name == "error" ? spdlog::level::err : spdlog::level::from_str(name);
            if (level == spdlog::level::off)
                return bad_argument("log", "level");
        } else {
            return bad_argument("log", "level");
        }
    }
    // The page's own text is data: it never becomes a format string.
    log::logger(fmt::format("webview:{}", caller))->log(level, "{}", message->get<std::string>());
    return ShellAnswer::ok(nullptr);
}

}
