#pragma once

// Whether the display lets OpenGL run on a GPU. Without it the GL driver rasterises on the CPU, and compositing
// the web views through it costs more than WebKit's own software painting.

namespace quorvel::platform {

/// True when the default display can hand OpenGL to a GPU: an X server offering direct rendering (DRI3 or
/// DRI2), or on other display servers a GPU render node this user may open. Cheap: no driver is loaded.
bool display_offers_gpu_rendering();

} // namespace quorvel::platform
