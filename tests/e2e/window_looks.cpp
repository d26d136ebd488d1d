// Records the looks a window goes through, from the moment it is mapped until standard input closes: grabs its
// area of the screen as fast as the display gives it (a few milliseconds apart) and starts a new look whenever a
// grab differs from the current look's first grab in more than a few pixels. Consecutive grabs that differ less
// (a blinking caret, a pulsing dot) are one look. Prints
//
//   place <ms> <x> <y> <width> <height>   where the window is, first when it is mapped and then at every move
//   look <ms> <pixels changed>            a new look, the milliseconds since the watch began
//   grabs <count>                         at the end: how many grabs were compared
//
// and, with an output folder, keeps each look's first grab as look-<n>.ppm there.
//
//   window_looks <window name> <seconds at most> [output folder]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A look's change is more than a caret (1 × 20 px) or a status dot (8 × 8 px) changing colour.
constexpr long CHANGED_PIXELS_FOR_A_LOOK = 400;
// A channel differing by less is the same pixel (dithering, a fading edge).
constexpr int CHANNEL_SLACK = 24;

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
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

struct Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The screen's pixels under `window`, clipped to the screen; empty when the window is not viewable.
Frame grab(Display* display, Window root, Window window)
{
    Frame frame;
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return frame;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &frame.x, &frame.y, &child))
        return frame;
    XWindowAttributes screen {};
    XGetWindowAttributes(display, root, &screen);
    int left = std::max(frame.x, 0);
    int top = std::max(frame.y, 0);
    int right = std::min(frame.x + attributes.width, screen.width);
    int bottom = std::min(frame.y + attributes.height, screen.height);
    if (right <= left || bottom <= top)
        return frame;
    XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
        static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!image)
        return frame;
    frame.width = image->width;
    frame.height = image->height;
    frame.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
    auto* out = frame.rgb.data();
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            auto pixel = XGetPixel(image, column, row);
            *out++ = static_cast<std::uint8_t>(channel(pixel, image->red_mask));
            *out++ = static_cast<std::uint8_t>(channel(pixel, image->green_mask));
            *out++ = static_cast<std::uint8_t>(channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return frame;
}

// How many pixels differ; every pixel when the sizes differ.
long changed_pixels(Frame const& a, Frame const& b)
{
    if (a.width != b.width || a.height != b.height)
        return static_cast<long>(std::max(a.width * a.height, b.width * b.height));
    long changed = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(int { a.rgb[i + c] } - int { b.rgb[i + c] }) > CHANNEL_SLACK) {
                ++changed;
                break;
            }
        }
    }
    return changed;
}

void keep(Frame const& frame, std::string const& folder, int number)
{
    auto path = folder + "/look-" + std::to_string(number) + ".ppm";
    if (auto* file = std::fopen(path.c_str(), "wb")) {
        std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height);
        std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), file);
        std::fclose(file);
    }
}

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
    if (argc != 3 && argc != 4) {
        std::fputs("usage: window_looks <window name> <seconds at most> [output folder]\n", stderr);
        return 2;
    }
    std::string folder = argc == 4 ? argv[3] : "";
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_error);
    Window root = DefaultRootWindow(display);
    auto start = std::chrono::steady_clock::now();
    auto limit = start + std::chrono::seconds(std::atoi(argv[2]));
    auto since = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    Window window = 0;
    Frame look;
    int looks = 0;
    long grabs = 0;
    int placed_x = 0;
    int placed_y = 0;
    bool placed = false;
    while (!input_closed() && std::chrono::steady_clock::now() < limit) {
        if (window == 0) {
            window = find_window(display, root, argv[1]);
            if (window == 0) {
                usleep(2000);
                continue;
            }
        }
        auto ms = since();
        auto frame = grab(display, root, window);
        if (frame.rgb.empty()) {
            usleep(2000);
            continue;
        }
        ++grabs;
        if (!placed || frame.x != placed_x || frame.y != placed_y) {
            placed = true;
            placed_x = frame.x;
            placed_y = frame.y;
            std::printf("place %lld %d %d %d %d\n", ms, frame.x, frame.y, frame.width, frame.height);
        }
        long changed = looks == 0 ? frame.width * frame.height : changed_pixels(look, frame);
        if (changed > CHANGED_PIXELS_FOR_A_LOOK) {
            ++looks;
            std::printf("look %lld %ld\n", ms, changed);
            if (!folder.empty())
                keep(frame, folder, looks);
            look = std::move(frame);
        }
        std::fflush(stdout);
    }
    std::printf("grabs %ld\n", grabs);
    XCloseDisplay(display);
    return 0;
}
