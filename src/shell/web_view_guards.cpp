#include <string>
#include <vector>

#include "log/logging.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    struct Link {
        ShellApp::Impl* impl;
        ShellWindow* window;
    };

    void free_link(gpointer data, GClosure*) { delete static_cast<Link*>(data); }

    void connect(GObject* object, char const* signal, GCallback callback, ShellApp::Impl& impl, ShellWindow& window)
    {
        g_signal_connect_data(object, signal, callback, new Link { &impl, &window }, free_link, GConnectFlags {});
    }

    gboolean decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) noexcept
    {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Nothing but the app's own pages: even about:blank would leave the window without its interface.
            if (is_app_origin(uri))
                return FALSE; // The default: go ahead.
            log::warn(log::CORE, "Refused navigation to {}", uri ? uri : "(none)");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Links meant for the desktop's browser go through the app's own open command.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
        }
    }

    GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

    gboolean refuse_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept
    {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    bool is_file_drag(GdkDragContext* context)
    {
        auto* uri_list = gdk_atom_intern_static_string("text/uri-list");
        for (auto* target = gdk_drag_context_list_targets(context); target; target = target->next) {
            if (GDK_POINTER_TO_ATOM(target->data) == uri_list)
                return true;
        }
        return false;
    }

    std::vector<std::string> dropped_paths(GtkSelectionData* data)
    {
        std::vector<std::string> paths;
        auto** uris = gtk_selection_data_get_uris(data);
        for (auto** uri = uris; uri && *uri; ++uri) {
            if (auto* file_name = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(file_name);
                g_free(file_name);
            }
        }
        g_strfreev(uris);
        return paths;
    }

    // File drags are taken before the web view sees them: the page never navigates to a dropped file and never
    // learns its path; the app's drop handling hears of them as run events instead.
    gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        if (!is_file_drag(context))
            return FALSE;
        g_signal_stop_emission_by_name(widget, "drag-motion");
        if (link->window->drag.motion())
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        gdk_drag_status(context, link->window->drops ? GDK_ACTION_COPY : GdkDragAction {}, time);
        return TRUE;
    }

    void drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        if (!is_file_drag(context))
            return;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        // GTK sends a leave right before every drop: decide once the drop had its chance.
        link->window->drag.leave();
        auto* copy = new Link(*link);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) noexcept -> gboolean {
                auto* link = static_cast<Link*>(data);
                auto* window = link->window;
                if (window->drag.settle_leave() == FileDragSteps::Outcome::Left && window->drops)
                    link->impl->deliver(RunEvent { RunEventKind::DragLeft, window->label });
                return G_SOURCE_REMOVE;
            },
            copy, +[](gpointer data) { delete static_cast<Link*>(data); });
    }

    gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        if (!is_file_drag(context))
            return FALSE;
        g_signal_stop_emission_by_name(widget, "drag-drop");
        link->window->drag.drop();
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    void drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
        guint time, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        if (!is_file_drag(context))
            return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        auto* window = link->window;
        auto paths = dropped_paths(selection);
        switch (window->drag.data_received()) {
        case FileDragSteps::Outcome::Dropped:
            gtk_drag_finish(context, window->drops, FALSE, time);
            if (window->drops)
                link->impl->deliver(RunEvent { RunEventKind::Dropped, window->label, std::move(paths) });
            break;
        case FileDragSteps::Outcome::Entered:
            if (window->drops)
                link->impl->deliver(RunEvent { RunEventKind::DragEntered, window->label, std::move(paths) });
            break;
        default:
            break;
        }
    }

}

void install_guards(ShellApp::Impl& impl, ShellWindow& window)
{
    auto* view = G_OBJECT(window.view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(refuse_permission), nullptr);
    (void)impl;
}

void install_drops(ShellApp::Impl& impl, ShellWindow& window)
{
    auto* view = G_OBJECT(window.view);
    connect(view, "drag-motion", G_CALLBACK(drag_motion), impl, window);
    connect(view, "drag-leave", G_CALLBACK(drag_leave), impl, window);
    connect(view, "drag-drop", G_CALLBACK(drag_drop), impl, window);
    connect(view, "drag-data-received", G_CALLBACK(drag_data_received), impl, window);
}

}
