// Needs an X display: run under xvfb-run (see run_display_tests.sh).
#include <gtest/gtest.h>

#include "shell/x11_cover.hpp"

// After the project's headers: Xlib defines macros (None, Always) that clash with their names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

namespace quorvel::shell {
namespace {

class X11Cover : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display; run under xvfb-run"; }

    void SetUp() override
    {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 64, 48);
        gtk_widget_realize(m_window);
        auto* gdk_window = gtk_widget_get_window(m_window);
        m_width = gdk_window_get_width(gdk_window) * gdk_window_get_scale_factor(gdk_window);
        m_height = gdk_window_get_height(gdk_window) * gdk_window_get_scale_factor(gdk_window);
    }
    void TearDown() override
    {
        // The window may have been destroyed behind GDK's back.
        auto* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        gtk_widget_destroy(m_window);
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    GtkWidget* m_window = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// An X error on the way (the server out of memory for the picture, or as here the window gone) went to GDK's
// handler, which ends the app: it is trapped, and the window goes without a cover.
TEST_F(X11Cover, AnXErrorLeavesTheWindowWithoutACoverAndTheAppRunning)
{
    auto* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    EXPECT_TRUE(set_x11_cover(GTK_WINDOW(m_window), picture));

    auto xid = GDK_WINDOW_XID(gtk_widget_get_window(m_window));
    auto* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, xid);
    XSync(other, False);
    XCloseDisplay(other);

    EXPECT_FALSE(set_x11_cover(GTK_WINDOW(m_window), picture));
    clear_x11_cover(GTK_WINDOW(m_window));
    gdk_display_sync(gdk_display_get_default());
    cairo_surface_destroy(picture);
}

// A window filling an 8K screen would keep 127 MiB in the server beside the app's own copy: no cover past the bound.
TEST_F(X11Cover, APictureOverTheBoundIsNotSent)
{
    // A window of that size, as on such a screen (X allows windows larger than the screen).
    auto* gdk_window = gtk_widget_get_window(m_window);
    gdk_window_resize(gdk_window, 4096, 4097);
    gdk_display_sync(gdk_display_get_default());
    auto* over = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4096 * gdk_window_get_scale_factor(gdk_window),
        4097 * gdk_window_get_scale_factor(gdk_window));
    ASSERT_EQ(cairo_surface_status(over), CAIRO_STATUS_SUCCESS);
    EXPECT_FALSE(set_x11_cover(GTK_WINDOW(m_window), over));
    cairo_surface_destroy(over);
    // Within the bound, the same window takes its picture.
    gdk_window_resize(gdk_window, 2048, 2048);
    gdk_display_sync(gdk_display_get_default());
    auto* within = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2048 * gdk_window_get_scale_factor(gdk_window),
        2048 * gdk_window_get_scale_factor(gdk_window));
    EXPECT_TRUE(set_x11_cover(GTK_WINDOW(m_window), within));
    cairo_surface_destroy(within);
}

// The flat start colour is the X background itself, as opaque as a picture of it: on the frameless window's visual
// with alpha, bits left clear made the first frame transparent (or black, without a compositor).
TEST(X11CoverColour, TheServerPaintsTheStartColourOpaqueOnEveryVisual)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display; run under xvfb-run";
    GdkRGBA const colour { 16 / 255.0, 16 / 255.0, 18 / 255.0, 1 };
    auto* screen = gdk_screen_get_default();
    for (bool with_alpha : { false, true }) {
        SCOPED_TRACE(with_alpha ? "a visual with alpha" : "the system visual");
        auto* visual = with_alpha ? gdk_screen_get_rgba_visual(screen) : gdk_screen_get_system_visual(screen);
        if (!visual) {
            ASSERT_TRUE(with_alpha) << "no system visual";
            continue; // a server without a visual with alpha
        }
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_window_set_default_size(GTK_WINDOW(window), 32, 24);
        gtk_widget_realize(window);
        ASSERT_TRUE(set_x11_cover_colour(GTK_WINDOW(window), colour));

        // Mapped behind the toolkit's back, with no main loop: only the server paints it.
        auto* gdk_window = gtk_widget_get_window(window);
        auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
        auto xid = GDK_WINDOW_XID(gdk_window);
        XMapWindow(display, xid);
        XClearWindow(display, xid);
        XSync(display, False);
        auto* image = XGetImage(display, xid, 2, 2, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        auto pixel = XGetPixel(image, 0, 0);
        auto* xvisual = gdk_x11_visual_get_xvisual(visual);
        auto channel = [&](unsigned long mask) {
            int shift = 0;
            while (!((mask >> shift) & 1))
                ++shift;
            return static_cast<int>((pixel & mask) >> shift);
        };
        EXPECT_EQ(channel(xvisual->red_mask), 16);
        EXPECT_EQ(channel(xvisual->green_mask), 16);
        EXPECT_EQ(channel(xvisual->blue_mask), 18);
        if (with_alpha)
            EXPECT_EQ((pixel >> 24) & 0xff, 0xffUL) << "the alpha bits";
        XDestroyImage(image);
        gtk_widget_destroy(window);
    }
}

}
}
