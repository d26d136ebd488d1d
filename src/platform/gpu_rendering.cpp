#include "platform/gpu_rendering.hpp"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quorvel::platform {

namespace {

bool has_render_node()
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        auto const name = entry.path().filename().string();
        if (name.starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

bool display_offers_gpu_rendering()
{
    auto* display = gdk_display_get_default();
    if (display == nullptr)
        return false;
#ifdef GDK_WINDOWING_X11
    // Mesa's X11 drivers reach the GPU only through the server's direct rendering; a server without it
    // (Xvfb, most remote desktops) gets the CPU rasteriser whatever the machine has.
    if (GDK_IS_X11_DISPLAY(display)) {
        auto* xdisplay = gdk_x11_display_get_xdisplay(display);
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (!XQueryExtension(xdisplay, "DRI3", &opcode, &event, &error)
            && !XQueryExtension(xdisplay, "DRI2", &opcode, &event, &error))
            return false;
    }
#endif
    return has_render_node();
}

} // namespace quorvel::platform
