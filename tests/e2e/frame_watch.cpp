// Watches what the screen shows of a window, from the moment the window is mapped until standard input closes:
// grabs its area of the screen as fast as the display gives it and prints one line per grab, "<ms> <brightness>",
// the milliseconds since the watch began and the grab's mean brightness from 0 (black) to 1 (white). A frame
// shown for a moment falls between grabs taken by separate screenshot programs; grabs here are a few milliseconds
// apart.
//
//   frame_watch <window name> <seconds at most>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A viewable window named `name` under `parent`, searched depth first; 0 when there is none.
Window find_window(Display* display, Window parent, char const* name)
{
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* window_name = nullptr;
        if (XFetchName(display, children[i], &window_name) && window_name) {
            if (std::strcmp(window_name, name) == 0)
                found = children[i];
            XFree(window_name);
        }
        if (found == 0)
            found = find_window(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    auto value = (pixel & mask) >> shift;
    auto top = mask >> shift;
    return static_cast<unsigned>(value * 255 / top);
}

// The mean brightness of the screen's pixels under `window`, or a negative value when it could not be grabbed.
double grab_brightness(Display* display, Window root, Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return -1;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return -1;
    XWindowAttributes screen {};
    XGetWindowAttributes(display, root, &screen);
    int left = std::max(x, 0);
    int top = std::max(y, 0);
    int right = std::min(x + attributes.width, screen.width);
    int bottom = std::min(y + attributes.height, screen.height);
    if (right <= left || bottom <= top)
        return -1;
    XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
        static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!image)
        return -1;
    // Every fourth pixel of every fourth row: a frame's brightness is a large area's, and the grabs stay quick.
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (int row = 0; row < image->height; row += 4) {
        for (int column = 0; column < image->width; column += 4) {
            auto pixel = XGetPixel(image, column, row);
            sum += channel(pixel, image->red_mask) + channel(pixel, image->green_mask)
                + channel(pixel, image->blue_mask);
            ++count;
        }
    }
    double mean = static_cast<double>(sum) / (3.0 * 255.0 * static_cast<double>(count));
    XDestroyImage(image);
    return mean;
}

// A window that goes away while it is grabbed is an X error; the grab fails and the watch goes on.
int ignore_error(Display*, XErrorEvent*) { return 0; }

bool input_closed()
{
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    if (poll(&input, 1, 0) <= 0)
        return false;
    char buffer[64];
    return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: frame_watch <window name> <seconds at most>\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_error);
    Window root = DefaultRootWindow(display);
    auto start = std::chrono::steady_clock::now();
    auto limit = start + std::chrono::seconds(std::atoi(argv[2]));
    Window window = 0;
    while (!input_closed() && std::chrono::steady_clock::now() < limit) {
        if (window == 0) {
            window = find_window(display, root, argv[1]);
            if (window == 0) {
                usleep(2000);
                continue;
            }
        }
        double brightness = grab_brightness(display, root, window);
        if (brightness < 0) {
            usleep(2000);
            continue;
        }
        auto ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("%lld %.3f\n", static_cast<long long>(ms), brightness);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
