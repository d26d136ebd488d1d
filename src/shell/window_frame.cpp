// The main window has no system frame: the page draws its title bar and controls, and this file gives the
// window what a frame would: a resize border, moves started from a press on the page, and state news.

#include "shell/shell_impl.hpp"
#include "shell/window_edges.hpp"

namespace quorvel::shell {

namespace {

    struct Link {
        ShellApp::Impl* impl;
        ShellWindow* window;
    };

    GdkWindowEdge gdk_edge(WindowEdge edge)
    {
        switch (edge) {
        case WindowEdge::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::North:
            return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::West:
            return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::East:
            return GDK_WINDOW_EDGE_EAST;
        case WindowEdge::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case WindowEdge::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        }
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }

    char const* cursor_name(WindowEdge edge)
    {
        switch (edge) {
        case WindowEdge::NorthWest:
            return "nw-resize";
        case WindowEdge::North:
            return "n-resize";
        case WindowEdge::NorthEast:
            return "ne-resize";
        case WindowEdge::West:
            return "w-resize";
        case WindowEdge::East:
            return "e-resize";
        case WindowEdge::SouthWest:
            return "sw-resize";
        case WindowEdge::South:
            return "s-resize";
        case WindowEdge::SouthEast:
            return "se-resize";
        }
        return "default";
    }

    bool is_free(GtkWindow* window)
    {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState {};
        return gtk_window_get_resizable(window)
            && (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) == 0;
    }

    // The edge under an event of the view, in the window's own coordinates.
    std::optional<WindowEdge> edge_at(ShellWindow& shell_window, GtkWidget* view, double x, double y)
    {
        if (!shell_window.resize_band || !is_free(shell_window.window))
            return std::nullopt;
        int wx = 0;
        int wy = 0;
        gtk_widget_translate_coordinates(view, GTK_WIDGET(shell_window.window), 0, 0, &wx, &wy);
        int width = gtk_widget_get_allocated_width(GTK_WIDGET(shell_window.window));
        int height = gtk_widget_get_allocated_height(GTK_WIDGET(shell_window.window));
        return resize_edge(x + wx, y + wy, width, height);
    }

    void set_band_cursor(ShellWindow& shell_window, GtkWidget* view, std::optional<WindowEdge> edge)
    {
        auto* gdk_window = gtk_widget_get_window(view);
        if (!gdk_window)
            return;
        if (!edge) {
            if (shell_window.band_cursor) {
                g_clear_object(&shell_window.band_cursor);
                gdk_window_set_cursor(gdk_window, nullptr);
            }
            return;
        }
        g_clear_object(&shell_window.band_cursor);
        shell_window.band_cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), cursor_name(*edge));
        gdk_window_set_cursor(gdk_window, shell_window.band_cursor);
    }

    // Connected before the view's own handlers, so the band's events never reach the page.
    gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) noexcept
    {
        auto& shell_window = *static_cast<Link*>(data)->window;
        auto edge = edge_at(shell_window, view, event->x, event->y);
        set_band_cursor(shell_window, view, edge);
        return edge.has_value() && (event->state & GDK_BUTTON1_MASK) == 0;
    }

    gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) noexcept
    {
        auto& shell_window = *static_cast<Link*>(data)->window;
        if (event->type != GDK_BUTTON_PRESS)
            return FALSE;
        shell_window.last_press = ShellWindow::Press { event->button, event->x_root, event->y_root, event->time };
        if (event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        auto edge = edge_at(shell_window, view, event->x, event->y);
        if (!edge)
            return FALSE;
        gtk_window_begin_resize_drag(shell_window.window, gdk_edge(*edge), static_cast<gint>(event->button),
            static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer data) noexcept
    {
        set_band_cursor(*static_cast<Link*>(data)->window, view, std::nullopt);
        return FALSE;
    }

    gboolean on_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        link->impl->emit_to(WINDOW_STATE_EVENT, window_state_payload(GTK_WINDOW(widget)),
            EventTarget { EventTarget::Kind::Window, link->window->label });
        return FALSE;
    }

}

nlohmann::ordered_json window_state_payload(GtkWindow* window)
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState {};
    return { { "maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0 },
        { "minimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0 },
        { "fullscreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0 } };
}

void install_window_handling(ShellApp::Impl& impl, ShellWindow& window)
{
    auto free_link = +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); };
    auto connect = [&](gpointer object, char const* signal, GCallback callback) {
        g_signal_connect_data(object, signal, callback, new Link { &impl, &window }, free_link, GConnectFlags {});
    };
    gtk_widget_add_events(GTK_WIDGET(window.view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
    connect(window.view, "motion-notify-event", G_CALLBACK(on_motion));
    connect(window.view, "button-press-event", G_CALLBACK(on_press));
    connect(window.view, "leave-notify-event", G_CALLBACK(on_leave));
    connect(window.window, "window-state-event", G_CALLBACK(on_state));
    g_signal_connect(window.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
        g_clear_object(&static_cast<ShellWindow*>(data)->band_cursor);
    }),
        &window);
}

}
