#include "shell/x11_cover.hpp"

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace quorvel::shell {

bool set_x11_cover(GtkWindow* window, cairo_surface_t* picture)
{
#ifdef GDK_WINDOWING_X11
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return false;
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    auto xid = GDK_WINDOW_XID(gdk_window);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, xid, &attributes))
        return false;
    int width = cairo_image_surface_get_width(picture);
    int height = cairo_image_surface_get_height(picture);
    if (width != attributes.width || height != attributes.height)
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
    return true;
#else
    (void)window;
    (void)picture;
    return false;
#endif
}

void clear_x11_cover(GtkWindow* window)
{
#ifdef GDK_WINDOWING_X11
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), None);
#else
    (void)window;
#endif
}

}
