// A small X client that owns CLIPBOARD the way the tests need: slow, huge, flooding or with odd target names.
//   x_clipboard_owner --target image/png [--bytes N] [--piece N] [--pause-ms N] [--announce N] [--garbage-targets N]
//                     [--flood N] [--retake-bytes N]
// Serves N bytes (a PNG signature, then a byte pattern made as it goes, so 1 GiB costs this process nothing) for each
// target it offers; more than one piece is sent by INCR, one piece per `--pause-ms`, announcing `--announce` bytes
// (the size, unless given: INCR's size is only a lower bound). Like xclip it serves one
// transfer at a time and drops requests made meanwhile. `--garbage-targets N` offers N more targets, every third
// named with bytes that are not UTF-8. Prints "owning" once it owns the selection and "piece 1" after the first piece
// of a transfer by INCR; ends when another client takes the selection. `--flood N` answers a data request by
// announcing INCR and then appending N single bytes to the property without waiting for any delete; it prints
// "flooded" when all are sent and keeps owning. `--retake-bytes N`: on SIGUSR1 the same window takes the selection
// again, as a toolkit program does for a new copy, drops the transfer under way and serves N bytes from then on; it
// prints "retaken".
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::string> targets;
    std::uint64_t bytes { 1024 };
    std::uint64_t piece { 256 * 1024 };
    long pause_ms { 0 };
    int garbage_targets { 0 };
    std::optional<std::uint64_t> announce;
    std::uint64_t flood { 0 };
    std::optional<std::uint64_t> retake_bytes;
};

volatile sig_atomic_t retake_asked = 0;

struct Incr {
    bool active { false };
    Window requestor { 0 };
    Atom property { 0 };
    Atom type { 0 };
    std::uint64_t sent { 0 };
    bool finished { false };
    bool waiting_for_delete { false };
    Clock::time_point next_piece {};
    int pieces { 0 };
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

char pattern_byte(std::uint64_t at)
{
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    return at < 8 ? signature[at] : static_cast<char>((at * 2654435761u) >> 13);
}

void fill(std::string& buffer, std::uint64_t from, std::size_t length)
{
    buffer.resize(length);
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = pattern_byte(from + i);
}

void notify(Display* display, XSelectionRequestEvent const& request, Atom property)
{
    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, 0, &reply);
}

}

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const name = argv[i];
        char const* value = argv[i + 1];
        if (name == "--target")
            options.targets.emplace_back(value);
        else if (name == "--bytes")
            options.bytes = std::strtoull(value, nullptr, 10);
        else if (name == "--piece")
            options.piece = std::max<std::uint64_t>(1, std::strtoull(value, nullptr, 10));
        else if (name == "--pause-ms")
            options.pause_ms = std::strtol(value, nullptr, 10);
        else if (name == "--announce")
            options.announce = std::strtoull(value, nullptr, 10);
        else if (name == "--garbage-targets")
            options.garbage_targets = std::atoi(value);
        else if (name == "--flood")
            options.flood = std::strtoull(value, nullptr, 10);
        else if (name == "--retake-bytes")
            options.retake_bytes = std::strtoull(value, nullptr, 10);
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    // A requestor that gives up destroys its window: writing to it then fails, which ends that transfer only.
    XSetErrorHandler(ignore_errors);
    if (options.retake_bytes) {
        struct sigaction action {};
        action.sa_handler = [](int) { retake_asked = 1; };
        sigaction(SIGUSR1, &action, nullptr);
    }
    auto const root = DefaultRootWindow(display);
    Window const window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    Atom const clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom const targets_atom = XInternAtom(display, "TARGETS", False);
    Atom const incr_atom = XInternAtom(display, "INCR", False);
    std::vector<Atom> offered { targets_atom };
    std::vector<Atom> data_targets;
    for (auto const& target : options.targets) {
        data_targets.push_back(XInternAtom(display, target.c_str(), False));
        offered.push_back(data_targets.back());
    }
    for (int i = 0; i < options.garbage_targets; ++i) {
        auto name = "target-" + std::to_string(i);
        if (i % 3 == 0)
            name += "-\xff\xfe\xc3(";
        offered.push_back(XInternAtom(display, name.c_str(), False));
    }
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) {
        std::fprintf(stderr, "could not own the clipboard\n");
        return 3;
    }
    std::printf("owning\n");
    std::fflush(stdout);

    Incr incr;
    std::string buffer;
    auto send_piece = [&] {
        auto const length = static_cast<std::size_t>(std::min(options.piece, options.bytes - incr.sent));
        fill(buffer, incr.sent, length);
        XChangeProperty(display, incr.requestor, incr.property, incr.type, 8, PropModeReplace,
            reinterpret_cast<unsigned char const*>(buffer.data()), static_cast<int>(length));
        incr.sent += length;
        incr.finished = length == 0;
        incr.waiting_for_delete = true;
        XFlush(display);
        // Only the first piece is told: a reader that stops reading must not stall this owner on a full pipe.
        if (length > 0 && ++incr.pieces == 1) {
            std::printf("piece 1\n");
            std::fflush(stdout);
        }
    };
    // Appends without waiting for the requestor, reading this client's own events now and then so that the server
    // never holds an unread backlog for it.
    auto flood = [&](Window requestor, Atom property, Atom type) {
        unsigned char const byte = 0x42;
        for (std::uint64_t i = 0; i < options.flood; ++i) {
            XChangeProperty(display, requestor, property, type, 8, PropModeAppend, &byte, 1);
            if (i % 4096 == 0) {
                while (XPending(display) > 0) {
                    XEvent ignored;
                    XNextEvent(display, &ignored);
                }
            }
        }
        XSync(display, False);
        std::printf("flooded\n");
        std::fflush(stdout);
    };
    int const fd = ConnectionNumber(display);
    for (;;) {
        if (retake_asked) {
            retake_asked = 0;
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            options.bytes = *options.retake_bytes;
            options.pause_ms = 0;
            if (incr.active)
                XSelectInput(display, incr.requestor, NoEventMask);
            incr = Incr {};
            XSync(display, False);
            std::printf("retaken\n");
            std::fflush(stdout);
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear)
                return 0;
            if (event.type == PropertyNotify && incr.active && event.xproperty.window == incr.requestor
                && event.xproperty.atom == incr.property && event.xproperty.state == PropertyDelete
                && incr.waiting_for_delete) {
                incr.waiting_for_delete = false;
                if (incr.finished) {
                    XSelectInput(display, incr.requestor, NoEventMask);
                    incr.active = false;
                } else {
                    // The first piece goes at once, each later one after the pause.
                    incr.next_piece = Clock::now() + std::chrono::milliseconds(incr.sent == 0 ? 0 : options.pause_ms);
                }
                continue;
            }
            if (event.type != SelectionRequest)
                continue;
            auto const& request = event.xselectionrequest;
            // One transfer at a time, as xclip serves them.
            if (incr.active)
                continue;
            Atom property = request.property == None ? request.target : request.property;
            if (request.target == targets_atom) {
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(offered.data()), static_cast<int>(offered.size()));
            } else if (std::find(data_targets.begin(), data_targets.end(), request.target) != data_targets.end()) {
                if (options.flood > 0) {
                    long const size = static_cast<long>(options.flood);
                    XChangeProperty(display, request.requestor, property, incr_atom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(&size), 1);
                    notify(display, request, property);
                    XFlush(display);
                    flood(request.requestor, property, request.target);
                    continue;
                }
                if (options.bytes <= options.piece) {
                    fill(buffer, 0, options.bytes);
                    XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(buffer.data()), static_cast<int>(buffer.size()));
                } else {
                    incr = Incr { .active = true, .requestor = request.requestor, .property = property,
                        .type = request.target, .waiting_for_delete = true };
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    long const size = static_cast<long>(std::min<std::uint64_t>(options.announce.value_or(options.bytes), 0x7fffffff));
                    XChangeProperty(display, request.requestor, property, incr_atom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(&size), 1);
                }
            } else {
                property = None;
            }
            notify(display, request, property);
            XFlush(display);
        }
        timeval wait { 1, 0 };
        timeval* timeout = nullptr;
        if (incr.active && !incr.waiting_for_delete) {
            auto const left = std::max(Clock::duration::zero(), incr.next_piece - Clock::now());
            auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            wait = { static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000) };
            timeout = &wait;
            if (micros == 0) {
                send_piece();
                continue;
            }
        }
        // A signal that comes just before the wait is seen at the next look.
        if (!timeout && options.retake_bytes) {
            wait = { 0, 100000 };
            timeout = &wait;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        select(fd + 1, &readable, nullptr, nullptr, timeout);
    }
}
