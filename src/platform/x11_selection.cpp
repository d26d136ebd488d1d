#include "platform/selection_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// After the project's headers: Xlib defines macros that clash with their names.
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib on GDK's own connection, on the GTK thread. GTK's selection requests collect the whole data before handing it
// over (an owner sending 1 GiB cost the app 2 GiB before any bound could be checked), so the selection is converted
// here to a window of our own and each piece is read as it arrives. The events of our windows are taken off GDK's
// queue by a filter; every Xlib call that an owner's answer can make fail is made inside GDK's error trap.
// An owner decides how many events it sends, so the requestor windows hear no property changes at all: the filter
// only notes the owner's one answer, and the reading runs from the main loop, one step per turn. GDK translates every
// event already received before it returns to the loop, and a request that waits for a reply receives whatever is in
// flight meanwhile into Xlib's queue, whose memory Xlib never gives back.

namespace quorvel::platform {

namespace {

// Target names read at most: 4,096 atoms. Owners offer tens; more is no list an owner means.
constexpr long MAX_TARGET_ATOMS = 4096;
// The largest part of a property read in one request (in 32-bit units: 4 MiB).
constexpr long PROPERTY_PART = 1024 * 1024;
// The longest pause between two looks at an INCR transfer's property while no piece comes (the pause doubles from
// 1 ms on each look that finds none).
constexpr guint LONGEST_LOOK_MS = 50;
// Atom names looked up per request.
constexpr std::size_t NAMES_PER_REQUEST = 256;

// Every new ownership of CLIPBOARD, told by the server (XFixes) in the order of the other events: a new copy is seen
// even when it comes from the window that owned the selection before, as toolkit programs keep one. One per process
// and never destroyed: the server's notices for its window may come at any time, and GDK cannot take a notice for a
// window it does not know (it crashed on one).
class OwnershipWatch {
public:
    // None when the server has no XFixes.
    static OwnershipWatch* of(Display* display, Atom selection)
    {
        static OwnershipWatch* watch = [&]() -> OwnershipWatch* {
            int event_base = 0;
            int error_base = 0;
            int major = 5;
            int minor = 0;
            if (!XFixesQueryExtension(display, &event_base, &error_base) || !XFixesQueryVersion(display, &major, &minor))
                return nullptr;
            return new OwnershipWatch(display, selection, event_base);
        }();
        return watch;
    }
    // Whether a change the server dated after `moment` has been told. The server's clock is read against ours once:
    // a change told late, but made before the moment, is no change since it.
    bool changed_since(std::chrono::steady_clock::time_point moment) const
    {
        if (!m_last_change)
            return false;
        if (!m_offset)
            return m_told_at > moment;
        auto const at = static_cast<std::uint32_t>(milliseconds_of(moment) + *m_offset);
        // Server times wrap around every 49.7 days: compared by their difference.
        return static_cast<std::int32_t>(*m_last_change - at) > 0;
    }
    // `changed` runs inside the event filter right after the count grows; none stops `key`'s listening.
    void listen(void const* key, std::move_only_function<void()> changed)
    {
        if (changed)
            m_listeners[key] = std::move(changed);
        else
            m_listeners.erase(key);
    }

private:
    OwnershipWatch(Display* display, Atom selection, int event_base)
        : m_selection(selection)
        , m_event_base(event_base)
    {
        XSetWindowAttributes attributes {};
        m_window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
            CopyFromParent, 0, &attributes);
        read_server_clock(display);
        XFixesSelectSelectionInput(display, m_window, selection,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
        XFlush(display);
        gdk_window_add_filter(nullptr, &OwnershipWatch::filter, this);
    }

    static std::int64_t milliseconds_of(std::chrono::steady_clock::time_point moment)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    }

    // The server's time (milliseconds, its own clock) against ours, read once with one round trip: the server dates
    // a selection taken by our window with its clock of that moment, as it dates every change of owner (a
    // property change may carry an older time: the server updates its clock only now and then). The middle of the
    // round trip is no estimate: on a loaded machine the reply may wait 100 ms for us, and a copy made just before
    // a paste then looked made after it.
    void read_server_clock(Display* display)
    {
        Atom const marker = XInternAtom(display, "QUORVEL_CLOCK", False);
        XFixesSelectSelectionInput(display, m_window, marker, XFixesSetSelectionOwnerNotifyMask);
        auto const before = std::chrono::steady_clock::now();
        XSetSelectionOwner(display, marker, m_window, CurrentTime);
        XSync(display, False);
        auto const after = std::chrono::steady_clock::now();
        struct Wanted {
            int type;
            Window window;
        } wanted { m_event_base + XFixesSelectionNotify, m_window };
        auto is_wanted = [](Display*, XEvent* event, XPointer data) -> Bool {
            auto const* wanted = reinterpret_cast<Wanted const*>(data);
            return event->type == wanted->type && reinterpret_cast<XFixesSelectionNotifyEvent*>(event)->window == wanted->window;
        };
        XEvent event;
        if (XCheckIfEvent(display, &event, is_wanted, reinterpret_cast<XPointer>(&wanted))) {
            auto const& notice = reinterpret_cast<XFixesSelectionNotifyEvent const&>(event);
            m_offset = server_clock_offset(
                static_cast<std::uint32_t>(notice.timestamp), milliseconds_of(before), milliseconds_of(after));
        }
        XFixesSelectSelectionInput(display, m_window, marker, 0);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
    {
        auto const& event = *static_cast<XEvent*>(native);
        auto& self = *static_cast<OwnershipWatch*>(data);
        if (event.type != self.m_event_base + XFixesSelectionNotify)
            return GDK_FILTER_CONTINUE;
        auto const& notice = reinterpret_cast<XFixesSelectionNotifyEvent const&>(event);
        if (notice.window != self.m_window)
            return GDK_FILTER_CONTINUE;
        if (notice.selection == self.m_selection) {
            self.m_last_change = static_cast<std::uint32_t>(notice.timestamp);
            self.m_told_at = std::chrono::steady_clock::now();
            // A listener may stop listening, its own or another's, while it is told.
            std::vector<void const*> keys;
            for (auto const& [key, changed] : self.m_listeners)
                keys.push_back(key);
            for (auto const* key : keys) {
                auto found = self.m_listeners.find(key);
                if (found == self.m_listeners.end())
                    continue;
                try {
                    found->second();
                } catch (...) {
                }
            }
        }
        return GDK_FILTER_REMOVE;
    }

    Atom m_selection;
    int m_event_base;
    Window m_window { 0 };
    // Our clock's milliseconds + this = the server's.
    std::optional<std::int64_t> m_offset;
    // The server's time of the last change told, and when it was told.
    std::optional<std::uint32_t> m_last_change;
    std::chrono::steady_clock::time_point m_told_at;
    std::map<void const*, std::move_only_function<void()>> m_listeners;
};

class X11Selection;

class X11Request final : public PendingSelection {
public:
    X11Request(std::shared_ptr<X11Selection> source, Window window, bool targets, std::size_t bound)
        : m_source(std::move(source))
        , m_window(window)
        , m_targets(targets)
        , m_bound(bound)
    {
    }
    ~X11Request() override;

    TargetsReceived targets_received;
    DataReceived data_received;

    // From the event filter: notes the event and asks for a step; never waits for the server.
    void on_event(XEvent const& event);

private:
    struct Header {
        Atom type { 0 };
        int format { 0 };
        unsigned long bytes { 0 };
        bool read { false };
    };
    Header header();
    bool read_property();
    void finish(SelectionData::End end);
    void schedule_step();
    void step();
    void on_notify();
    void on_piece();

    std::shared_ptr<X11Selection> m_source;
    Window m_window;
    bool m_targets;
    std::size_t m_bound;
    bool m_incremental { false };
    bool m_done { false };
    // The owner's answer came (it names the property, or none for a refusal); later answers are not looked at.
    bool m_notified { false };
    bool m_answered { false };
    Atom m_answer_property { 0 };
    // An INCR transfer looks at its property on a timer, not on the server's notices: an owner that appends without
    // waiting makes one notice per append, and once they come faster than the app takes them, the server reads none
    // of the app's requests (asking it to stop them included) until the app has taken them all. A flood of 1,000,000
    // appends kept the GTK thread inside GDK for a minute and Xlib's queue 300 MiB larger for good.
    bool m_piece_waiting { false };
    guint m_step { 0 };
    guint m_look { 0 };
    guint m_look_after { 1 };
    std::string m_bytes;
};

class X11Selection final : public SelectionSource, public std::enable_shared_from_this<X11Selection> {
public:
    explicit X11Selection(GdkDisplay* display)
        : m_gdk_display(display)
        , m_display(GDK_DISPLAY_XDISPLAY(display))
    {
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_incr = XInternAtom(m_display, "INCR", False);
        m_property = XInternAtom(m_display, "QUORVEL_SELECTION", False);
        gdk_window_add_filter(nullptr, &X11Selection::filter, this);
        m_ownership_watch = OwnershipWatch::of(m_display, m_clipboard);
    }
    ~X11Selection() override
    {
        gdk_window_remove_filter(nullptr, &X11Selection::filter, this);
        if (m_ownership_watch)
            m_ownership_watch->listen(this, nullptr);
    }

    std::unique_ptr<PendingSelection> request_targets(TargetsReceived received) override
    {
        auto request = convert(m_targets, true, static_cast<std::size_t>(MAX_TARGET_ATOMS) * 4);
        request->targets_received = std::move(received);
        return request;
    }
    std::unique_ptr<PendingSelection> request_data(std::string const& target, std::size_t bound, DataReceived received) override
    {
        auto request = convert(XInternAtom(m_display, target.c_str(), False), false, bound);
        request->data_received = std::move(received);
        return request;
    }

    bool changed_since(std::chrono::steady_clock::time_point moment) override
    {
        return m_ownership_watch && m_ownership_watch->changed_since(moment);
    }
    void watch_ownership(std::move_only_function<void()> changed) override
    {
        if (m_ownership_watch)
            m_ownership_watch->listen(this, std::move(changed));
    }

    Display* display() const { return m_display; }
    Atom property() const { return m_property; }
    Atom incr() const { return m_incr; }
    void trap() { gdk_x11_display_error_trap_push(m_gdk_display); }
    // Without a round trip: a call that waits for a reply says by its status whether it failed, and the errors of
    // the others are dropped whenever they come.
    void untrap_ignored() { gdk_x11_display_error_trap_pop_ignored(m_gdk_display); }
    void forget(Window window) { m_requests.erase(window); }

    // Names of `atoms`, made valid UTF-8; none when an atom has no name (an owner listed a number that is no atom).
    std::optional<std::vector<std::string>> names(std::vector<Atom> atoms)
    {
        std::vector<std::string> names;
        for (std::size_t from = 0; from < atoms.size(); from += NAMES_PER_REQUEST) {
            auto const count = std::min(NAMES_PER_REQUEST, atoms.size() - from);
            std::vector<char*> found(count, nullptr);
            trap();
            XGetAtomNames(m_display, atoms.data() + from, static_cast<int>(count), found.data());
            untrap_ignored();
            for (auto* name : found) {
                if (name) {
                    names.push_back(valid_utf8(name));
                    XFree(name);
                }
            }
        }
        return names;
    }

private:
    std::unique_ptr<X11Request> convert(Atom target, bool targets, std::size_t bound)
    {
        // A window of its own per request: owners keep state per requestor window (xclip does), and dropping the
        // window is how a request is abandoned.
        // It hears no property changes (the owner's notice comes whatever its mask): what an owner writes makes no
        // events here.
        XSetWindowAttributes attributes {};
        Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, CopyFromParent,
            InputOnly, CopyFromParent, 0, &attributes);
        auto request = std::make_unique<X11Request>(shared_from_this(), window, targets, bound);
        m_requests[window] = request.get();
        XConvertSelection(m_display, m_clipboard, target, m_property, window, CurrentTime);
        XFlush(m_display);
        return request;
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
    {
        auto const& event = *static_cast<XEvent*>(native);
        auto& self = *static_cast<X11Selection*>(data);
        Window window = 0;
        if (event.type == SelectionNotify)
            window = event.xselection.requestor;
        else if (event.type == PropertyNotify)
            window = event.xproperty.window;
        else
            return GDK_FILTER_CONTINUE;
        auto found = self.m_requests.find(window);
        if (found == self.m_requests.end())
            return GDK_FILTER_CONTINUE;
        try {
            found->second->on_event(event);
        } catch (...) {
            // A waiter's failure must not unwind into GDK.
        }
        return GDK_FILTER_REMOVE;
    }

    GdkDisplay* m_gdk_display;
    Display* m_display;
    Atom m_clipboard { 0 };
    Atom m_targets { 0 };
    Atom m_incr { 0 };
    Atom m_property { 0 };
    std::map<Window, X11Request*> m_requests;
    OwnershipWatch* m_ownership_watch { nullptr };
};

X11Request::~X11Request()
{
    if (m_step != 0)
        g_source_remove(m_step);
    if (m_look != 0)
        g_source_remove(m_look);
    m_source->forget(m_window);
    m_source->trap();
    XDestroyWindow(m_source->display(), m_window);
    XFlush(m_source->display());
    m_source->untrap_ignored();
}

X11Request::Header X11Request::header()
{
    Header header;
    unsigned char* data = nullptr;
    unsigned long items = 0;
    m_source->trap();
    int status = XGetWindowProperty(m_source->display(), m_window, m_source->property(), 0, 0, False,
        AnyPropertyType, &header.type, &header.format, &items, &header.bytes, &data);
    m_source->untrap_ignored();
    if (data)
        XFree(data);
    header.read = status == Success && header.type != 0;
    return header;
}

// Appends the property to what was received, and deletes it, which tells an
// INCR owner to send its next piece. Items of 16 and 32 bits are kept as the server sends them (2 and 4 bytes).
bool X11Request::read_property()
{
    long offset = 0;
    for (;;) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        m_source->trap();
        int status = XGetWindowProperty(m_source->display(), m_window, m_source->property(), offset, PROPERTY_PART,
            True, AnyPropertyType, &type, &format, &items, &after, &data);
        m_source->untrap_ignored();
        if (status != Success || !data || (format != 8 && format != 16 && format != 32)) {
            if (data)
                XFree(data);
            return false;
        }
        auto const size = items * static_cast<unsigned long>(format / 8);
        // The owner may have made the property larger since its size was read.
        if (m_bytes.size() + size > m_bound) {
            XFree(data);
            return false;
        }
        if (format == 8) {
            m_bytes.append(reinterpret_cast<char const*>(data), size);
        } else {
            // Xlib hands 16- and 32-bit items over as shorts and longs.
            for (unsigned long i = 0; i < items; ++i) {
                auto const value = format == 16 ? static_cast<std::uint32_t>(reinterpret_cast<unsigned short const*>(data)[i])
                                                : static_cast<std::uint32_t>(reinterpret_cast<unsigned long const*>(data)[i]);
                m_bytes.append(reinterpret_cast<char const*>(&value), static_cast<std::size_t>(format / 8));
            }
        }
        XFree(data);
        offset += static_cast<long>(size / 4);
        if (after == 0)
            return true;
    }
}

void X11Request::on_event(XEvent const& event)
{
    // One answer per request: whatever else the owner sends in its name is not looked at.
    if (m_done || event.type != SelectionNotify || m_notified)
        return;
    m_notified = true;
    m_answer_property = event.xselection.property;
    schedule_step();
}

void X11Request::schedule_step()
{
    if (m_step != 0)
        return;
    auto run = [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<X11Request*>(data);
        self->m_step = 0;
        try {
            self->step();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    m_step = g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
}

// Runs from the loop, at most once per turn. May drop this request (through its waiter): nothing of it is touched
// after `finish`.
void X11Request::step()
{
    if (m_done)
        return;
    if (m_notified && !m_answered) {
        m_answered = true;
        on_notify();
        return;
    }
    if (m_piece_waiting)
        on_piece();
}

void X11Request::on_notify()
{
    if (m_answer_property == 0) {
        finish(SelectionData::End::Nothing);
        return;
    }
    auto const head = header();
    if (!head.read) {
        finish(SelectionData::End::Nothing);
        return;
    }
    if (head.type == m_source->incr()) {
        // The size an INCR owner announces is a lower bound: past the bound already, nothing is transferred.
        unsigned char* data = nullptr;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        m_source->trap();
        XGetWindowProperty(m_source->display(), m_window, m_source->property(), 0, 1, True, AnyPropertyType,
            &type, &format, &items, &after, &data);
        m_source->untrap_ignored();
        unsigned long announced = (data && format == 32 && items == 1) ? *reinterpret_cast<unsigned long*>(data) : 0;
        if (data)
            XFree(data);
        if (announced > m_bound) {
            finish(SelectionData::End::TooLarge);
            return;
        }
        m_incremental = true;
        // Reserved, not touched: the pieces fill it without the copies a growing buffer makes.
        m_bytes.reserve(m_bound);
        // A piece may have come before this step: it is read like any other.
        m_piece_waiting = true;
        schedule_step();
        XFlush(m_source->display());
        return;
    }
    if (head.bytes > m_bound) {
        finish(SelectionData::End::TooLarge);
        return;
    }
    m_bytes.reserve(head.bytes);
    finish(read_property() ? SelectionData::End::Whole
                           : (m_bytes.size() + head.bytes > m_bound ? SelectionData::End::TooLarge
                                                                    : SelectionData::End::Nothing));
}

// Reads what the owner put in the property since the last look, whether one piece or many appends, then looks again
// soon: at once after a piece (the owner sends the next one on our delete), less often while nothing comes.
void X11Request::on_piece()
{
    m_piece_waiting = false;
    auto const head = header();
    if (head.read && head.bytes == 0) {
        // A piece of no bytes ends the transfer.
        m_source->trap();
        XDeleteProperty(m_source->display(), m_window, m_source->property());
        m_source->untrap_ignored();
        finish(SelectionData::End::Whole);
        return;
    }
    if (head.read && m_bytes.size() + head.bytes > m_bound) {
        finish(SelectionData::End::TooLarge);
        return;
    }
    // Not there: not set yet, or deleted again before it was read.
    if (head.read && !read_property()) {
        finish(m_bytes.size() + head.bytes > m_bound ? SelectionData::End::TooLarge : SelectionData::End::Nothing);
        return;
    }
    XFlush(m_source->display());
    m_look_after = head.read ? 1 : std::min(m_look_after * 2, LONGEST_LOOK_MS);
    auto look = [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<X11Request*>(data);
        self->m_look = 0;
        self->m_piece_waiting = true;
        self->schedule_step();
        return G_SOURCE_REMOVE;
    };
    m_look = g_timeout_add_full(G_PRIORITY_DEFAULT, m_look_after, look, this, nullptr);
}

void X11Request::finish(SelectionData::End end)
{
    m_done = true;
    if (m_step != 0)
        g_source_remove(std::exchange(m_step, 0));
    if (m_look != 0)
        g_source_remove(std::exchange(m_look, 0));
    m_source->forget(m_window);
    if (m_targets) {
        auto received = std::exchange(targets_received, nullptr);
        std::optional<std::vector<std::string>> names;
        if (end == SelectionData::End::Whole) {
            std::vector<Atom> atoms(m_bytes.size() / 4);
            for (std::size_t i = 0; i < atoms.size(); ++i) {
                std::uint32_t value = 0;
                std::memcpy(&value, m_bytes.data() + i * 4, 4);
                atoms[i] = value;
            }
            names = m_source->names(std::move(atoms));
        }
        // May drop this request: nothing of it is touched after.
        if (received)
            received(std::move(names));
        return;
    }
    auto received = std::exchange(data_received, nullptr);
    SelectionData data { end, end == SelectionData::End::Whole ? std::move(m_bytes) : std::string {} };
    if (end != SelectionData::End::Whole)
        std::string().swap(m_bytes);
    if (received)
        received(std::move(data));
}

}

std::shared_ptr<SelectionSource> x11_selection_source()
{
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return std::make_shared<X11Selection>(display);
}

std::int64_t server_clock_offset(std::uint32_t server_ms, std::int64_t asked_ms, std::int64_t answered_ms)
{
    // How long before its reading of our request a server may date it: the time it last woke at.
    constexpr std::int64_t DATED_EARLY_MS = 1000;
    // Server times are 32 bits of milliseconds that wrap: taken against ours by their difference, which wraps alike.
    auto const after_asking = static_cast<std::int32_t>(server_ms - static_cast<std::uint32_t>(asked_ms));
    if (after_asking >= -DATED_EARLY_MS && after_asking <= answered_ms - asked_ms)
        return 0;
    return after_asking;
}

std::string valid_utf8(std::string const& name)
{
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    std::string result { valid };
    g_free(valid);
    return result;
}

}
