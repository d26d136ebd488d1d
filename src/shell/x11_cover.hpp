#pragma once

// On X11, a picture the server itself paints where the window is exposed, before the app draws anything: a window
// mapped shows it in its first frame instead of what lies beneath (the app's own first paint comes a few frames
// after the map). Elsewhere these do nothing.

#include <cstddef>

#include <gtk/gtk.h>

namespace quorvel::shell {

// The server keeps its own copy of the picture until the page paints: past this (a window filling an 8K screen) the
// window goes without one rather than hold twice that much.
inline constexpr std::size_t X11_COVER_BYTES_LIMIT = std::size_t { 64 } << 20;

// Makes `picture` (device pixels, the window's size) the realized `window`'s X background. Answers whether it did;
// an X error on the way (the server out of memory for the picture, the window gone) leaves the window without one.
bool set_x11_cover(GtkWindow* window, cairo_surface_t* picture);
// Makes the opaque `colour` the realized `window`'s X background: a flat first frame costs the server one pixel value
// where a picture of it costs a window-sized upload. Answers whether it did.
bool set_x11_cover_colour(GtkWindow* window, GdkRGBA const& colour);
// Back to no X background, as GTK keeps its windows.
void clear_x11_cover(GtkWindow* window);

}
