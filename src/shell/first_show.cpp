#include "shell/first_show.hpp"

#include "log/logging.hpp"
#include "shell/first_frame_picture.hpp"
#include "shell/x11_cover.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace quorvel::shell {

namespace {

    constexpr char const* HANDLER = "quorvelDrawn";
    constexpr char const* DATA_KEY = "quorvel-first-show";

    // Posts "drawn" once the document holds a first screen to draw: the page's own sign-in form once the page is
    // parsed (its other languages' blocks are gone then), the page's copy of the layout once it is put in, or anything
    // the main script rendered into the root; for the form, once the fonts being loaded are in, so it is not drawn
    // in a fallback font and redrawn; a copy is named by a digest of its kept text ("drawn copy <digest>"). Then
    // "painted" once the page, shown, has painted two frames. And what the page says it will draw first at the next
    // start ("next sign-in", "next layout", "next copy <digest>").
    constexpr char const* DRAWN_SCRIPT = R"js((() => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvelDrawn;
    if (!handler) return;
    // FNV-1a in two 32-bit lanes: names a copy's text, nothing secret.
    const digest = (text) => {
        let a = 0x811c9dc5, b = 0x050c5d1f;
        for (let i = 0; i < text.length; i++) {
            const c = text.charCodeAt(i);
            a = Math.imul(a ^ c, 0x01000193);
            b = Math.imul(b ^ c, 0x01000193) ^ (a >>> 15);
        }
        return (a >>> 0).toString(16).padStart(8, "0") + (b >>> 0).toString(16).padStart(8, "0");
    };
    const keptCopy = () => {
        try {
            return localStorage.getItem("quorvel.layoutSnapshot");
        } catch {
            return null;
        }
    };
    window.addEventListener("quorvel-next-first-screen", (event) => {
        const next = event.detail || {};
        if (next.screen === "copy" && typeof next.text === "string") handler.postMessage("next copy " + digest(next.text));
        else if (next.screen === "sign-in" || next.screen === "layout") handler.postMessage("next " + next.screen);
    });
    let sent = false;
    // "copy": the page put its copy in once the font was in; "form": the page's form, whose font may still be loading.
    const drawn = () => {
        const screen = document.getElementById("first-screen");
        if (screen && screen.querySelector("[data-snapshot]")) return "copy";
        if (screen && document.readyState !== "loading" && document.documentElement.dataset.firstScreen === "sign-in") return "form";
        const root = document.getElementById("root");
        return !!root && root.childElementCount > 0 ? "render" : null;
    };
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage("painted")));
    const check = () => {
        const screen = sent ? null : drawn();
        if (!screen) return;
        sent = true;
        observer.disconnect();
        const copy = screen === "copy" ? keptCopy() : null;
        const post = () => {
            handler.postMessage(copy === null ? "drawn" : "drawn copy " + digest(copy));
            // A hidden page runs no animation frames: they start once the window is shown.
            painted();
        };
        // The picture is taken on the page's main thread, which the main script soon holds for a while: the copy goes
        // at once.
        if (screen === "copy" || !document.fonts) post();
        else document.fonts.ready.then(post, post);
    };
    const observer = new MutationObserver(check);
    observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-first-screen"] });
    document.addEventListener("readystatechange", check);
})();)js";

    struct SurfaceFree {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };
    // The page's picture of its copy, in device pixels, to keep for the next start.
    struct Snapshot {
        std::unique_ptr<cairo_surface_t, SurfaceFree> surface;
        int width = 0;
        int height = 0;
        int scale = 1;
    };

    // Until the view has painted once shown, the window draws the page's own picture of that first screen beneath it,
    // taken while hidden: a view that becomes visible paints a moment later, and the window showed black meanwhile.
    struct Waiting {
        GtkWindow* window;
        WebKitWebView* view;
        ShowOnce once;
        // FIRST_SHOW_LIMIT from the start, then for the picture (CoverLimit).
        guint limit = 0;
        CoverLimit cover_limit;
        bool asked = false;
        // Asked to come forward before it was shown (a second start): it comes forward as it is shown.
        bool present = false;
        // Laid out at the size a window manager will give it (maximized, full screen), shown at this one.
        int shown_width = 0;
        int shown_height = 0;
        // The page's picture in device pixels; drawn at the view's size in logical pixels.
        cairo_surface_t* cover = nullptr;
        // Or the page's start colour, flat: a window-sized picture of one colour took longer to make and send than
        // everything else the map waited for.
        bool colour_cover = false;
        int cover_width = 0;
        int cover_height = 0;
        FirstFrame first_frame;
        // What the page said it draws first at the next start, as noted.
        std::optional<NextFirstScreen> noted;
        // The copy the window was mapped with a picture of, before its page drew: pictured already.
        std::string mapped_with;
        // The picture of the copy the page drew, asked for whether the window is shown or not.
        CopyPicture<Snapshot> pictures;
        // Input reached the shown window: a copy that takes it (typing into its composer) may hold typed text.
        bool touched = false;
    };

    Waiting* waiting_of(gpointer window) { return static_cast<Waiting*>(g_object_get_data(G_OBJECT(window), DATA_KEY)); }

    bool has_cover(Waiting const& waiting) { return waiting.cover || waiting.colour_cover; }

    void drop_cover(Waiting& waiting)
    {
        if (!has_cover(waiting))
            return;
        if (waiting.cover)
            cairo_surface_destroy(std::exchange(waiting.cover, nullptr));
        waiting.colour_cover = false;
        clear_x11_cover(waiting.window);
        gtk_widget_queue_draw(GTK_WIDGET(waiting.view));
    }

    // Drawn over the view, after it: a view shown without a frame of its own yet draws its transparent background.
    gboolean draw_cover(GtkWidget* view, cairo_t* cr, gpointer window) noexcept
    {
        auto* waiting = waiting_of(window);
        if (!waiting || !has_cover(*waiting))
            return FALSE;
        // A window resized meanwhile would show the picture out of place: the view's own frame is better then.
        if (gtk_widget_get_allocated_width(view) != waiting->cover_width || gtk_widget_get_allocated_height(view) != waiting->cover_height)
            return FALSE;
        if (!waiting->cover) {
            gdk_cairo_set_source_rgba(cr, &waiting->first_frame.start_colour);
            cairo_paint(cr);
            return FALSE;
        }
        // The picture has the device's pixels and `cr` counts logical ones: at a display scale of 2, painted as it
        // came, it showed its top-left quarter magnified.
        cairo_save(cr);
        cairo_scale(cr, static_cast<double>(waiting->cover_width) / cairo_image_surface_get_width(waiting->cover),
            static_cast<double>(waiting->cover_height) / cairo_image_surface_get_height(waiting->cover));
        cairo_set_source_surface(cr, waiting->cover, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }

    PictureKey picture_key(Waiting const& waiting, std::string copy, int width, int height, int scale)
    {
        auto const& first = waiting.first_frame;
        return PictureKey { std::move(copy), first.page, first.dark, first.locale, width, height, scale };
    }

    // The size the window is laid out at, in logical pixels, and its scale; nothing when a picture of it would be
    // past the server's bound. A window restored maximized is at the size the window manager will give it.
    struct CoverSize {
        int width = 0;
        int height = 0;
        int scale = 1;
    };
    std::optional<CoverSize> cover_size(GtkWindow* window)
    {
        CoverSize size;
        size.scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
        gtk_window_get_size(window, &size.width, &size.height);
        if (size.width <= 0 || size.height <= 0
            || static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4
                    * static_cast<std::size_t>(size.scale * size.scale)
                > X11_COVER_BYTES_LIMIT)
            return std::nullopt;
        return size;
    }

    void hold_cover(Waiting& waiting, cairo_surface_t* picture, CoverSize size)
    {
        waiting.cover = picture;
        waiting.colour_cover = false;
        waiting.cover_width = size.width;
        waiting.cover_height = size.height;
    }

    // The page's background before it draws anything: the X background, and drawn over the view until it paints.
    bool cover_with_colour(Waiting& waiting, CoverSize size)
    {
        gtk_widget_realize(GTK_WIDGET(waiting.window));
        bool set = set_x11_cover_colour(waiting.window, waiting.first_frame.start_colour);
        waiting.colour_cover = true;
        waiting.cover_width = size.width;
        waiting.cover_height = size.height;
        return set;
    }

    // A window whose first screen is known before its page loads is mapped now, with it: the sign-in form's
    // background, or the shell's picture of the copy the page is about to draw. Otherwise it waits for the page.
    void show_early(Waiting& waiting)
    {
        auto const& first = waiting.first_frame;
        if (waiting.once.shown() || waiting.asked || !first.folder || gtk_widget_in_destruction(GTK_WIDGET(waiting.window)))
            return;
        // Read once: a picture read ahead is not kept beyond the map.
        auto ahead = first.ahead.valid() ? std::exchange(waiting.first_frame.ahead, {}).get() : read_first_frame_ahead(*first.folder);
        waiting.noted = ahead.noted;
        auto size = cover_size(waiting.window);
        if (!size)
            return;
        cairo_surface_t* picture = nullptr;
        if (waiting.noted && waiting.noted->screen == NextScreen::Copy)
            picture = take_first_frame_picture(ahead,
                picture_key(waiting, waiting.noted->copy, size->width * size->scale, size->height * size->scale, size->scale));
        std::string mapped_with;
        switch (start_picture(waiting.noted, first.first_start, picture != nullptr)) {
        case StartPicture::Wait:
            return;
        case StartPicture::StartColour:
            cairo_surface_destroy(picture);
            // As below, only with the X server painting it from the map.
            if (!cover_with_colour(waiting, *size)) {
                waiting.colour_cover = false;
                return;
            }
            log::info(log::CORE, "The main window is mapped at once with its start colour");
            waiting.once.drawn();
            return;
        case StartPicture::Picture:
            mapped_with = waiting.noted->copy;
            break;
        }
        // Only with the X server painting the picture from the map: realized at another size than the one asked
        // (a window the toolkit lays out otherwise), or without X, the window showed black until the page painted.
        gtk_widget_realize(GTK_WIDGET(waiting.window));
        if (!set_x11_cover(waiting.window, picture)) {
            cairo_surface_destroy(picture);
            return;
        }
        hold_cover(waiting, picture, *size);
        waiting.mapped_with = std::move(mapped_with);
        log::info(log::CORE, "The main window is mapped at once with the kept picture of its copy");
        waiting.once.drawn();
    }

    // A window shown at the limit, before its page had a first screen, is shown with the page's start colour: the view
    // has painted nothing yet, and the window showed black until it did. Where the X server cannot paint it (Wayland),
    // it is still drawn over the view.
    void cover_with_start_colour(Waiting& waiting)
    {
        if (has_cover(waiting) || gtk_widget_in_destruction(GTK_WIDGET(waiting.window)))
            return;
        if (auto size = cover_size(waiting.window))
            cover_with_colour(waiting, *size);
    }

    void start_cover_limit(Waiting& waiting)
    {
        if (waiting.limit)
            g_source_remove(waiting.limit);
        waiting.limit = g_timeout_add(static_cast<guint>(FIRST_SHOW_LIMIT.count()), +[](gpointer data) noexcept -> gboolean {
            auto* waiting = static_cast<Waiting*>(data);
            waiting->limit = 0;
            drop_cover(*waiting); // The page drew but never said it painted: its own frames are all there is.
            return G_SOURCE_REMOVE;
        }, &waiting);
    }

    // The page has a first screen of its own (or failed to load): the picture's limit may start.
    void page_drawn(Waiting& waiting)
    {
        if (waiting.cover_limit.drawn())
            start_cover_limit(waiting);
    }

    // What the artist does in a shown window before its copy is pictured can change the copy: typed into its composer,
    // pasted, dropped, scrolled.
    gboolean on_input(GtkWidget*, GdkEvent* event, gpointer window) noexcept
    {
        switch (gdk_event_get_event_type(event)) {
        case GDK_KEY_PRESS:
        case GDK_BUTTON_PRESS:
        case GDK_TOUCH_BEGIN:
        case GDK_SCROLL:
            if (auto* waiting = waiting_of(window); waiting && waiting->once.shown())
                waiting->touched = true;
            break;
        default:
            break;
        }
        return FALSE;
    }

    void keep_picture(Waiting const& waiting, std::optional<CopyPicture<Snapshot>::Kept> kept)
    {
        if (!kept || !waiting.first_frame.folder)
            return;
        auto& picture = kept->picture;
        keep_first_frame_picture(*waiting.first_frame.folder,
            picture_key(waiting, std::move(kept->copy), picture.width, picture.height, picture.scale), picture.surface.release());
    }

    // A picture asked of the page: for the window and the picture it is answered to.
    struct Asked {
        GtkWindow* window; // a reference of its own
        unsigned number;
    };

    void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) noexcept
    {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        std::unique_ptr<cairo_surface_t, SurfaceFree> surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
        if (error)
            g_error_free(error);
        auto* waiting = waiting_of(asked->window);
        // Asked before the page ended, drew again or was signed out of: not a picture of what the window shows now.
        if (waiting && waiting->pictures.is_current(asked->number)) {
            GtkAllocation allocation {};
            gtk_widget_get_allocation(GTK_WIDGET(waiting->view), &allocation);
            int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(waiting->view)));
            int width = surface ? cairo_image_surface_get_width(surface.get()) : 0;
            int height = surface ? cairo_image_surface_get_height(surface.get()) : 0;
            // Only a picture of every device pixel: one at another scale would be a look of its own. Its own scale
            // is left out of the painting (it comes marked 1 whatever the display's).
            bool whole = surface && width == allocation.width * scale && height == allocation.height * scale
                && static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 <= X11_COVER_BYTES_LIMIT;
            if (whole)
                cairo_surface_set_device_scale(surface.get(), 1, 1);
            bool shown = waiting->once.shown();
            if (whole && !shown) {
                hold_cover(*waiting, cairo_surface_reference(surface.get()), CoverSize { allocation.width, allocation.height, scale });
                set_x11_cover(waiting->window, surface.get());
            }
            // A window shown before the picture was taken may have had input in the copy meanwhile.
            std::optional<Snapshot> picture;
            if (whole && !(shown && waiting->touched))
                picture = Snapshot { std::move(surface), width, height, scale };
            keep_picture(*waiting, waiting->pictures.pictured(asked->number, std::move(picture)));
            waiting->once.drawn();
        }
        g_object_unref(asked->window);
    }

    void ask_for_picture(Waiting& waiting, std::string copy)
    {
        auto number = waiting.pictures.drawn(std::move(copy));
        webkit_web_view_get_snapshot(waiting.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
            nullptr, on_snapshot, new Asked { GTK_WINDOW(g_object_ref(waiting.window)), number });
    }

    void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) noexcept
    {
        auto* waiting = waiting_of(window);
        if (!waiting)
            return;
        auto* value = webkit_javascript_result_get_js_value(result);
        gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        std::string message = text ? text : "";
        g_free(text);
        if (message == "painted") {
            // The picture of a copy is kept once the page, shown, drew the same: the next start is mapped with it.
            keep_picture(*waiting, waiting->pictures.painted());
            drop_cover(*waiting);
            return;
        }
        if (message.starts_with("next ")) {
            auto next = parse_next_first_screen(std::string_view(message).substr(5));
            // Signed out: a picture of the account's copy still to come is not kept after the note removed the last.
            if (next && next->screen == NextScreen::SignIn)
                waiting->pictures.keep_nothing();
            if (next && next != waiting->noted && waiting->first_frame.folder) {
                note_next_first_screen(*waiting->first_frame.folder, *next);
                waiting->noted = next;
            }
            return;
        }
        std::string copy;
        if (message.starts_with("drawn copy ")) {
            auto drawn = parse_next_first_screen(std::string_view(message).substr(6));
            copy = drawn ? drawn->copy : std::string();
        }
        page_drawn(*waiting);
        if (waiting->once.shown()) {
            // Shown at the limit, before its page drew: the copy is pictured all the same for the next start, never
            // as this window's cover. A copy the window was mapped with a picture of is pictured already.
            if (!copy.empty() && copy != waiting->mapped_with && !waiting->touched)
                ask_for_picture(*waiting, std::move(copy));
            else
                waiting->pictures.page_gone();
            return;
        }
        if (std::exchange(waiting->asked, true))
            return;
        // Realized, the window lays the view out at its size, and the web process draws the picture at that size.
        gtk_widget_realize(GTK_WIDGET(waiting->window));
        ask_for_picture(*waiting, std::move(copy));
    }

}

void first_show_page_ended(GtkWindow* window, PageNext next)
{
    auto* waiting = waiting_of(window);
    if (!waiting)
        return;
    drop_cover(*waiting);
    // The page loaded again posts "drawn" anew, and its picture is taken then.
    waiting->cover_limit.page_ended();
    waiting->asked = false;
    waiting->pictures.page_gone();
    if (next == PageNext::Stays)
        waiting->once.failed();
}

void show_when_drawn(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content, FirstFrame first_frame)
{
    // Owned by the window: freed with it, the limit's source removed first.
    auto* waiting = new Waiting { window, view, ShowOnce([window] {
        auto* waiting = waiting_of(window);
        if (!waiting || gtk_widget_in_destruction(GTK_WIDGET(window)))
            return;
        // Mapped at the size it keeps when unmaximized: the window manager remembers that one.
        if (waiting->shown_width > 0)
            gtk_window_resize(window, waiting->shown_width, waiting->shown_height);
        // The picture stays until the page, shown, paints, or for as long again as the first screen could take once
        // the page has drawn it (CoverLimit).
        if (waiting->limit)
            g_source_remove(std::exchange(waiting->limit, 0));
        if (waiting->cover_limit.shown())
            start_cover_limit(*waiting);
        if (waiting->present)
            gtk_window_present(window);
        else
            gtk_widget_show(GTK_WIDGET(window));
    }) };
    waiting->first_frame = std::move(first_frame);
    g_object_set_data_full(G_OBJECT(window), DATA_KEY, waiting, +[](gpointer data) {
        auto* waiting = static_cast<Waiting*>(data);
        if (waiting->limit)
            g_source_remove(waiting->limit);
        if (waiting->cover)
            cairo_surface_destroy(waiting->cover);
        delete waiting;
    });
    waiting->limit = g_timeout_add(static_cast<guint>(FIRST_SHOW_LIMIT.count()), +[](gpointer data) noexcept -> gboolean {
        auto* waiting = static_cast<Waiting*>(data);
        waiting->limit = 0;
        if (!waiting->once.shown()) {
            log::warn(log::CORE, "The main window's page had no first screen after {} ms: the window is shown with its start colour",
                FIRST_SHOW_LIMIT.count());
            cover_with_start_colour(*waiting);
        }
        waiting->once.gave_up();
        return G_SOURCE_REMOVE;
    }, waiting);
    g_signal_connect_after(view, "draw", G_CALLBACK(draw_cover), window);
    // Keys reach the window first; the view takes the pointer's presses and drops.
    g_signal_connect_object(window, "event", G_CALLBACK(on_input), window, GConnectFlags {});
    g_signal_connect_object(view, "event", G_CALLBACK(on_input), window, GConnectFlags {});
    g_signal_connect_object(view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer window) noexcept -> gboolean {
            if (auto* waiting = waiting_of(window))
                waiting->touched = true;
            return FALSE;
        }),
        window, GConnectFlags {});
    // A picture answered after the window went is not kept: the app is ending.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer) noexcept {
        if (auto* waiting = waiting_of(window))
            waiting->pictures.page_gone();
    }), nullptr);
    // Once the main loop runs: the window's saved state (its size, maximized) is applied by then.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer window) noexcept -> gboolean {
            if (auto* waiting = waiting_of(window))
                show_early(*waiting);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(window), g_object_unref);

    webkit_user_content_manager_register_script_message_handler(content, HANDLER);
    g_signal_connect_object(content, "script-message-received::quorvelDrawn", G_CALLBACK(on_message), window, GConnectFlags {});
    // A page that cannot load draws nothing: the window shows at once. (A web process that ended: first_show_page_ended.)
    g_signal_connect_object(view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer window) noexcept -> gboolean {
            if (auto* waiting = waiting_of(window)) {
                waiting->pictures.page_gone();
                waiting->once.failed();
                // Its error page is what the window has: the picture goes at the limit from now.
                page_drawn(*waiting);
            }
            return FALSE;
        }),
        window, GConnectFlags {});
    auto* script = webkit_user_script_new(DRAWN_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

bool present_when_shown(GtkWindow* window)
{
    auto* waiting = waiting_of(window);
    if (!waiting || waiting->once.shown())
        return false;
    waiting->present = true;
    return true;
}

void picture_at_size(GtkWindow* window, Size pictured, Size shown)
{
    auto* waiting = waiting_of(window);
    if (!waiting || waiting->once.shown() || waiting->asked || gtk_widget_get_realized(GTK_WIDGET(window))
        || pictured.width <= 0 || pictured.height <= 0)
        return;
    waiting->shown_width = shown.width;
    waiting->shown_height = shown.height;
    gtk_window_resize(window, pictured.width, pictured.height);
}

}
