// The native pieces of the main window (the F10 menu bar, file and folder choosers) follow the page's look:
// the dark variant of the GTK theme while the page is dark, and right to left while the page is.

#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    constexpr char const* LOOK_SCRIPT
        = "[document.documentElement.dir === 'rtl', document.documentElement.classList.contains('dark')]";

    struct LookQuery {
        std::weak_ptr<bool> alive;
        ShellApp::Impl* impl;
        std::string label;
    };

    void set_direction_everywhere(GtkWidget* widget, GtkTextDirection direction)
    {
        gtk_widget_set_direction(widget, direction);
        if (GTK_IS_MENU_ITEM(widget)) {
            if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
                set_direction_everywhere(submenu, direction);
        }
        if (GTK_IS_CONTAINER(widget)) {
            gtk_container_forall(
                GTK_CONTAINER(widget),
                +[](GtkWidget* child, gpointer data) noexcept {
                    set_direction_everywhere(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
                },
                GINT_TO_POINTER(direction));
        }
    }

    void apply_look(ShellWindow& window, bool rtl, bool dark)
    {
        auto* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window.window)));
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        auto direction = rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
        // Dialogs made from now on take the default; the existing menu bar is turned around here. The web view keeps
        // its own direction, which the page sets.
        gtk_widget_set_default_direction(direction);
        if (auto* box = gtk_bin_get_child(GTK_BIN(window.window)); box && GTK_IS_CONTAINER(box)) {
            gtk_container_forall(
                GTK_CONTAINER(box),
                +[](GtkWidget* child, gpointer data) noexcept {
                    if (GTK_IS_MENU_BAR(child))
                        set_direction_everywhere(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
                },
                GINT_TO_POINTER(direction));
        }
    }

}

void follow_page_look(ShellApp::Impl& impl, ShellWindow& window)
{
    if (!window.view)
        return;
    webkit_web_view_evaluate_javascript(
        window.view, LOOK_SCRIPT, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<LookQuery> query { static_cast<LookQuery*>(data) };
            auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (!value)
                return;
            bool rtl = false;
            bool dark = false;
            if (jsc_value_is_array(value)) {
                auto* first = jsc_value_object_get_property_at_index(value, 0);
                auto* second = jsc_value_object_get_property_at_index(value, 1);
                rtl = jsc_value_to_boolean(first);
                dark = jsc_value_to_boolean(second);
                g_object_unref(first);
                g_object_unref(second);
            }
            g_object_unref(value);
            if (!query->alive.lock())
                return;
            if (auto* window = query->impl->window(query->label))
                apply_look(*window, rtl, dark);
        },
        new LookQuery { impl.alive, &impl, window.label });
}

}
