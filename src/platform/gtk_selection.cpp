#include "platform/selection_source.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// GTK's selection requests, for displays other than X11. GTK hands the data over only once it has all of it.

namespace quorvel::platform {

namespace {

using SelectionReceived = std::move_only_function<void(GtkSelectionData*)>;

// Asks the CLIPBOARD owner for `target` from a requestor window of its own, made for this one request and dropped
// after it. xclip keeps state per requestor window: on the window GTK's clipboard shares between requests, a request
// for "TARGETS" after a large transfer left its next transfer refused and xclip deaf for good. `received` gets GTK's
// answer (no data: -1 length) on the GTK thread, once; GTK answers inside the call when the app owns the clipboard.
void convert_selection(char const* target, SelectionReceived received)
{
    auto* requestor = gtk_invisible_new();
    g_object_ref_sink(requestor);
    gtk_widget_realize(requestor);
    auto* held = new SelectionReceived(std::move(received));
    auto on_received = [](GtkWidget* widget, GtkSelectionData* data, guint, gpointer user) noexcept {
        std::unique_ptr<SelectionReceived> callback { static_cast<SelectionReceived*>(user) };
        g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, user);
        try {
            (*callback)(data);
        } catch (...) {
        }
        // GTK finishes with the widget after this handler: it goes from the loop.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer widget) noexcept -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(widget));
                g_object_unref(widget);
                return G_SOURCE_REMOVE;
            },
            widget, nullptr);
    };
    g_signal_connect(requestor, "selection-received", G_CALLBACK(+on_received), held);
    if (!gtk_selection_convert(requestor, GDK_SELECTION_CLIPBOARD, gdk_atom_intern(target, FALSE), GDK_CURRENT_TIME)) {
        g_signal_handlers_disconnect_matched(requestor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, held);
        gtk_widget_destroy(requestor);
        g_object_unref(requestor);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer user) noexcept -> gboolean {
                try {
                    (*static_cast<SelectionReceived*>(user))(nullptr);
                } catch (...) {
                }
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer user) noexcept { delete static_cast<SelectionReceived*>(user); });
    }
}

// `convert_selection` from the loop, unless `alive` is false by then: `received` never runs inside this call.
void request_selection(std::shared_ptr<bool> alive, std::string target, SelectionReceived received)
{
    struct Asked {
        std::shared_ptr<bool> alive;
        std::string target;
        SelectionReceived received;
    };
    auto ask = [](gpointer user) noexcept -> gboolean {
        auto& asked = *static_cast<Asked*>(user);
        try {
            if (*asked.alive)
                convert_selection(asked.target.c_str(), std::move(asked.received));
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    g_idle_add_full(G_PRIORITY_DEFAULT, ask, new Asked { std::move(alive), std::move(target), std::move(received) },
        [](gpointer user) noexcept { delete static_cast<Asked*>(user); });
}

// GTK's request cannot be called off: an abandoned one is left to end by itself and its answer is dropped.
class GtkRequest final : public PendingSelection {
public:
    ~GtkRequest() override { *m_alive = false; }
    std::shared_ptr<bool> alive() const { return m_alive; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class GtkSelection final : public SelectionSource {
public:
    GtkSelection()
        : m_clipboard(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))
    {
        auto on_owner_change = [](GtkClipboard*, GdkEvent*, gpointer user) noexcept {
            auto* self = static_cast<GtkSelection*>(user);
            // The display gives no time of its own here: the change counts from when it is told.
            self->m_last_change = std::chrono::steady_clock::now();
            try {
                if (self->m_changed)
                    self->m_changed();
            } catch (...) {
            }
        };
        m_handler = g_signal_connect(m_clipboard, "owner-change", G_CALLBACK(+on_owner_change), this);
    }
    ~GtkSelection() override { g_signal_handler_disconnect(m_clipboard, m_handler); }

    bool changed_since(std::chrono::steady_clock::time_point moment) override
    {
        return m_last_change && *m_last_change > moment;
    }
    void watch_ownership(std::move_only_function<void()> changed) override { m_changed = std::move(changed); }

    std::unique_ptr<PendingSelection> request_targets(TargetsReceived received) override
    {
        auto request = std::make_unique<GtkRequest>();
        request_selection(request->alive(), "TARGETS", [alive = request->alive(), received = std::move(received)](GtkSelectionData* data) mutable {
            if (!*alive)
                return;
            GdkAtom* atoms = nullptr;
            gint count = 0;
            std::optional<std::vector<std::string>> names;
            if (data && gtk_selection_data_get_targets(data, &atoms, &count)) {
                names.emplace();
                for (gint i = 0; i < count; ++i) {
                    gchar* name = gdk_atom_name(atoms[i]);
                    names->push_back(valid_utf8(name));
                    g_free(name);
                }
            }
            g_free(atoms);
            received(std::move(names));
        });
        return request;
    }
    std::unique_ptr<PendingSelection> request_data(std::string const& target, std::size_t bound, DataReceived received) override
    {
        auto request = std::make_unique<GtkRequest>();
        request_selection(request->alive(), target, [alive = request->alive(), bound, received = std::move(received)](GtkSelectionData* data) mutable {
            if (!*alive)
                return;
            auto length = data ? gtk_selection_data_get_length(data) : -1;
            SelectionData answer;
            if (length > 0 && static_cast<std::size_t>(length) > bound) {
                answer.end = SelectionData::End::TooLarge;
            } else if (length >= 0) {
                answer.end = SelectionData::End::Whole;
                answer.bytes.assign(reinterpret_cast<char const*>(gtk_selection_data_get_data(data)), static_cast<std::size_t>(length));
            }
            received(std::move(answer));
        });
        return request;
    }

private:
    GtkClipboard* m_clipboard;
    gulong m_handler { 0 };
    std::optional<std::chrono::steady_clock::time_point> m_last_change;
    std::move_only_function<void()> m_changed;
};

}

std::shared_ptr<SelectionSource> gtk_selection_source() { return std::make_shared<GtkSelection>(); }

}
