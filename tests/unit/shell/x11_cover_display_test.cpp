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

}
}
