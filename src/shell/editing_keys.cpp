#include "shell/editing_keys.hpp"

namespace quorvel::shell {

namespace {

    bool is_latin_letter(guint keyval) { return keyval >= GDK_KEY_a && keyval <= GDK_KEY_z; }

    // The key's Latin letter, lower case: its own, else the one another layout of the keyboard puts on the same key
    // (with an Arabic layout active, the key that reads Z elsewhere gives an Arabic letter).
    guint latin_key(GdkEventKey const* event)
    {
        auto key = gdk_keyval_to_lower(event->keyval);
        if (is_latin_letter(key))
            return key;
        GdkKeymapKey* entries = nullptr;
        guint* keyvals = nullptr;
        gint count = 0;
        auto* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
        if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &entries, &keyvals, &count))
            return key;
        for (gint index = 0; index < count; ++index) {
            auto candidate = gdk_keyval_to_lower(keyvals[index]);
            if (entries[index].level == 0 && is_latin_letter(candidate)) {
                key = candidate;
                break;
            }
        }
        g_free(entries);
        g_free(keyvals);
        return key;
    }

    char const* editing_command(GdkEventKey const* event)
    {
        auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        auto key = latin_key(event);
        if (mods == GDK_CONTROL_MASK && key == GDK_KEY_z)
            return WEBKIT_EDITING_COMMAND_UNDO;
        if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) || (mods == GDK_CONTROL_MASK && key == GDK_KEY_y))
            return WEBKIT_EDITING_COMMAND_REDO;
        return nullptr;
    }

}

void install_editing_keys(ShellWindow& window)
{
    // Connected after the window's own handler: that one hands the key to the web view, which stops it there; the
    // view sends a key the page left unhandled through the window again, and only then does it reach this handler.
    g_signal_connect_after(window.window, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) noexcept -> gboolean {
            auto const* command = editing_command(event);
            if (!command)
                return FALSE;
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(data), command);
            return TRUE;
        }),
        window.view);
}

}
