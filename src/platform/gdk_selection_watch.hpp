#pragma once

#include <functional>
#include <memory>

struct wl_data_offer;

// What GDK's own data device is told of a Wayland display's clipboard. GTK 3 gives no access to that device or its
// offers, and a data device of our own is no substitute: weston and mutter tell a new device nothing, and a compositor
// hands drags to one device of the process. So the process watches the listener GDK gives its device (every
// `wl_proxy_add_listener` of the process passes here first; the real one does the rest) and sees each selection
// before GDK does. All of it on the GTK thread, where GDK dispatches its events.
namespace quorvel::platform {

// Whether GDK's data device was seen being given its listener: without it nothing here is ever told.
bool gdk_data_device_watched();

// The offer of the clipboard GDK holds now, as the compositor last told it; null when there is none or none was told.
// GDK destroys it when the next selection comes, after the watchers have run: use it at once, never keep it.
wl_data_offer* gdk_selection_offer();

// Runs `changed` each time GDK's device is told a selection (a new copy, or the same copy told anew as a window of the
// app gains the keyboard), before GDK lets the earlier offer go, until the returned handle is dropped.
[[nodiscard]] std::shared_ptr<void> watch_gdk_selection(std::move_only_function<void()> changed);

}
