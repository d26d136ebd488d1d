#include "shell/page_revival.hpp"

#include "log/logging.hpp"
#include "platform/xdg_paths.hpp"
#include "quorvel/preferences.hpp"
#include "shell/first_show.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

PageEndTexts page_end_texts(std::string_view language)
{
    if (language == "fr")
        return { "La fenêtre de Quorvel ne fonctionne plus",
            "Son contenu s'est de nouveau arrêté juste après son chargement. Rechargez-la, ou quittez Quorvel et "
            "relancez-le plus tard.",
            "Recharger", "Quitter" };
    if (language == "ar")
        return { "توقفت نافذة Quorvel عن العمل",
            "توقف محتواها مرة أخرى مباشرة بعد تحميله. أعد تحميلها، أو أغلق Quorvel وشغّله لاحقًا.", "إعادة التحميل",
            "إنهاء" };
    return { "Quorvel's window stopped working",
        "Its content stopped again right after it was loaded. Load it again, or quit Quorvel and start it later.",
        "Load Again", "Quit" };
}

namespace {

    using Clock = PageRevival::Clock;

    // The language the page shows: the saved one, else the desktop's.
    std::string interface_language()
    {
        if (auto path = preferences_path(platform::app_data_dir())) {
            if (auto preferences = read_preferences_file(*path); preferences && *preferences && (*preferences)->language)
                return *(*preferences)->language;
        }
        std::string_view name = g_get_language_names()[0];
        return std::string(name.substr(0, name.find_first_of("_.@")));
    }

    struct Link {
        ShellApp::Impl* impl;
        std::weak_ptr<bool> alive;
        std::string label;
    };

    void free_link(gpointer data, GClosure*) { delete static_cast<Link*>(data); }

    // The page's own start colour again, so the window is not transparent (black) until the page paints.
    void load_again(ShellApp::Impl& impl, ShellWindow& window)
    {
        if (!window.view || !window.page_ended)
            return;
        window.page_ended = false;
        if (window.label == "main")
            impl.paint_start_colour(window);
        webkit_web_view_load_uri(window.view, window.page.c_str());
    }

    void load_again_later(ShellApp::Impl& impl, std::string const& label)
    {
        // Not from inside WebKit's own signal: the view is still taking the end in.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) noexcept -> gboolean {
                auto* link = static_cast<Link*>(data);
                if (!link->alive.expired()) {
                    if (auto* window = link->impl->window(link->label))
                        load_again(*link->impl, *window);
                }
                return G_SOURCE_REMOVE;
            },
            new Link { &impl, impl.alive, label }, +[](gpointer data) { delete static_cast<Link*>(data); });
    }

    void tell(ShellApp::Impl& impl)
    {
        auto* main = impl.window("main");
        if (!main)
            return;
        if (impl.page_end_message) {
            gtk_window_present(GTK_WINDOW(impl.page_end_message));
            return;
        }
        auto texts = page_end_texts(interface_language());
        auto* dialog = gtk_message_dialog_new(main->window,
            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
            "%s", texts.title);
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.detail);
        gtk_window_set_title(GTK_WINDOW(dialog), texts.title);
        gtk_dialog_add_buttons(
            GTK_DIALOG(dialog), texts.quit, GTK_RESPONSE_CLOSE, texts.load_again, GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        impl.page_end_message = dialog;
        g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) noexcept {
            auto* link = static_cast<Link*>(data);
            if (!link->alive.expired() && link->impl->page_end_message == dialog)
                link->impl->page_end_message = nullptr;
        }),
            new Link { &impl, impl.alive, {} }, free_link, GConnectFlags {});
        // Anything but Quit (Escape, the close control) loads again: without its page the frameless window has no
        // controls at all.
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) noexcept {
            auto* link = static_cast<Link*>(data);
            if (link->alive.expired())
                return;
            auto& impl = *link->impl;
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (response == GTK_RESPONSE_CLOSE) {
                log::info(log::CORE, "Quitting after the page ended again");
                impl.request_exit(0);
                return;
            }
            log::info(log::CORE, "Loading the pages again, as the artist asked");
            auto now = Clock::now();
            for (auto& [label, window] : impl.windows) {
                if (window->window && window->page_ended) {
                    window->revival.loaded_by_artist(now);
                    load_again(impl, *window);
                }
            }
        }),
            new Link { &impl, impl.alive, {} }, free_link, GConnectFlags {});
        gtk_widget_show(dialog);
    }

    char const* reason_text(WebKitWebProcessTerminationReason reason)
    {
        switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed or was killed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it went over its memory limit";
        default:
            return "it was ended";
        }
    }

    void on_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        auto* window = link->alive.expired() ? nullptr : link->impl->window(link->label);
        // A page never asked for (a window still waiting for the main page) has nothing to load again.
        if (!window || !webkit_web_view_get_uri(view))
            return;
        window->page_ended = true;
        bool main = window->label == "main";
        auto answer = window->revival.ended(Clock::now());
        if (answer == PageRevival::Answer::LoadAgain) {
            log::warn(log::CORE, "The page of window '{}' lost its web process ({}): loading it again", window->label,
                reason_text(reason));
            load_again_later(*link->impl, window->label);
        } else {
            log::error(log::CORE, "The page of window '{}' lost its web process again ({}) right after it was loaded{}",
                window->label, reason_text(reason), main ? ": asking the artist" : ": loading it when it is shown");
        }
        if (main)
            first_show_page_ended(
                window->window, answer == PageRevival::Answer::LoadAgain ? PageNext::LoadsAgain : PageNext::Stays);
        if (main && answer == PageRevival::Answer::Tell) {
            // Behind the message the view, without a page, would be transparent (black).
            link->impl->paint_start_colour(*window);
            tell(*link->impl);
        }
    }

}

void install_page_revival(ShellApp::Impl& impl, ShellWindow& window)
{
    g_signal_connect_data(window.view, "web-process-terminated", G_CALLBACK(on_ended),
        new Link { &impl, impl.alive, window.label }, free_link, GConnectFlags {});
    // A window other than the main one whose page ended again waits, without a message, until it is shown.
    g_signal_connect_data(window.window, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
        auto* link = static_cast<Link*>(data);
        auto* window = link->alive.expired() ? nullptr : link->impl->window(link->label);
        if (!window || !window->page_ended || window->label == "main")
            return;
        window->revival.loaded_by_artist(Clock::now());
        load_again(*link->impl, *window);
    }),
        new Link { &impl, impl.alive, window.label }, free_link, GConnectFlags {});
}

}
