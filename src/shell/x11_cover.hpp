#pragma once

// On X11, a picture the server itself paints where the window is exposed, before the app draws anything: a window
// mapped shows it in its first frame instead of what lies beneath (the app's own first paint comes a few frames
// after the map). Elsewhere these do nothing.

#include <gtk/gtk.h>

namespace quorvel::shell {

// Makes `picture` (device pixels, the window's size) the realized `window`'s X background. Answers whether it did.
bool set_x11_cover(GtkWindow* window, cairo_surface_t* picture);
// Back to no X background, as GTK keeps its windows.
void clear_x11_cover(GtkWindow* window);

}
