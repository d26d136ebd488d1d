#include "shell/x11_cover.hpp"

#include <algorithm>
#include <cmath>

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace quorvel::shell {

#ifdef GDK_WINDOWING_X11
namespace {

    // An X error outside a trap ends the app through GDK's handler: every call here is trapped.
    class XErrorTrap {
    public:
        explicit XErrorTrap(GdkDisplay* display)
            : m_display(display)
        {
            gdk_x11_display_error_trap_push(m_display);
        }
        ~XErrorTrap()
        {
            if (!m_popped)
                gdk_x11_display_error_trap_pop_ignored(m_display);
        }
        XErrorTrap(XErrorTrap const&) = delete;
        XErrorTrap& operator=(XErrorTrap const&) = delete;
        // Waits for the server's answer to everything sent in the trap: whether any of it failed.
        bool failed()
        {
            m_popped = true;
            return gdk_x11_display_error_trap_pop(m_display) != 0;
        }

    private:
        GdkDisplay* m_display;
        bool m_popped = false;
    };

}
#endif

bool set_x11_cover(GtkWindow* window, cairo_surface_t* picture)
{
#ifdef GDK_WINDOWING_X11
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return false;
    int width = cairo_image_surface_get_width(picture);
    int height = cairo_image_surface_get_height(picture);
    if (width <= 0 || height <= 0
        || static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 > X11_COVER_BYTES_LIMIT)
        return false;
    auto* gdk_display = gdk_window_get_display(gdk_window);
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    auto xid = GDK_WINDOW_XID(gdk_window);
    XErrorTrap trap(gdk_display);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, xid, &attributes) || width != attributes.width || height != attributes.height)
        return false;
    auto pixmap = XCreatePixmap(display, xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
        static_cast<unsigned>(attributes.depth));
    auto* target = cairo_xlib_surface_create(display, pixmap, attributes.visual, width, height);
    auto* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XSetWindowBackgroundPixmap(display, xid, pixmap);
    // The server keeps the background's pixels; the pixmap's id is not needed any more.
    XFreePixmap(display, pixmap);
    if (!trap.failed())
        return true;
    // Half made (no memory for the pixmap, or the window gone): no background rather than a broken one.
    XErrorTrap cleanup(gdk_display);
    XSetWindowBackgroundPixmap(display, xid, None);
    return false;
#else
    (void)window;
    (void)picture;
    return false;
#endif
}

#ifdef GDK_WINDOWING_X11
namespace {

    // One channel (0 to 1) placed under `mask`, a visual's run of bits for it.
    unsigned long channel_bits(double value, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        auto top = mask >> shift;
        auto level = static_cast<unsigned long>(std::lround(std::clamp(value, 0.0, 1.0) * static_cast<double>(top)));
        return (level & top) << shift;
    }

}
#endif

bool set_x11_cover_colour(GtkWindow* window, GdkRGBA const& colour)
{
#ifdef GDK_WINDOWING_X11
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return false;
    auto* visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(gdk_window));
    if (!visual || (visual->c_class != TrueColor && visual->c_class != DirectColor))
        return false;
    auto pixel = channel_bits(colour.red, visual->red_mask) | channel_bits(colour.green, visual->green_mask)
        | channel_bits(colour.blue, visual->blue_mask);
    // A visual with alpha (the frameless window's) keeps it in the bits no colour uses: all set, the colour is opaque.
    if (gdk_visual_get_depth(gdk_window_get_visual(gdk_window)) == 32)
        pixel |= 0xffffffffUL & ~(visual->red_mask | visual->green_mask | visual->blue_mask);
    auto* gdk_display = gdk_window_get_display(gdk_window);
    XErrorTrap trap(gdk_display);
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), pixel);
    return !trap.failed();
#else
    (void)window;
    (void)colour;
    return false;
#endif
}

void clear_x11_cover(GtkWindow* window)
{
#ifdef GDK_WINDOWING_X11
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return;
    XErrorTrap trap(gdk_window_get_display(gdk_window));
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), None);
#else
    (void)window;
#endif
}

}
