#include "platform/selection_source.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

// After the project's headers: Xlib defines macros that clash with their names.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib on GDK's own connection, on the GTK thread. GTK's selection requests collect the whole data before handing it
// over (an owner sending 1 GiB cost the app 2 GiB before any bound could be checked), so the selection is converted
// here to a window of our own and each piece is read as it arrives. The events of our windows are taken off GDK's
// queue by a filter; every Xlib call that an owner's answer can make fail is made inside GDK's error trap.

namespace quorvel::platform {

namespace {

// Target names read at most: 4,096 atoms. Owners offer tens; more is no list an owner means.
constexpr long MAX_TARGET_ATOMS = 4096;
// The largest part of a property read in one request (in 32-bit units: 4 MiB).
constexpr long PROPERTY_PART = 1024 * 1024;
// Atom names looked up per request.
constexpr std::size_t NAMES_PER_REQUEST = 256;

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

    std::shared_ptr<X11Selection> m_source;
    Window m_window;
    bool m_targets;
    std::size_t m_bound;
    bool m_incremental { false };
    bool m_done { false };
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
    }
    ~X11Selection() override { gdk_window_remove_filter(nullptr, &X11Selection::filter, this); }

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

    std::optional<unsigned long> owner() override { return XGetSelectionOwner(m_display, m_clipboard); }

    Display* display() const { return m_display; }
    Atom property() const { return m_property; }
    Atom incr() const { return m_incr; }
    void trap() { gdk_x11_display_error_trap_push(m_gdk_display); }
    bool untrap() { return gdk_x11_display_error_trap_pop(m_gdk_display) == 0; }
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
            untrap();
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
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, CopyFromParent,
            InputOnly, CopyFromParent, CWEventMask, &attributes);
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
};

X11Request::~X11Request()
{
    m_source->forget(m_window);
    m_source->trap();
    XDestroyWindow(m_source->display(), m_window);
    XFlush(m_source->display());
    m_source->untrap();
}

X11Request::Header X11Request::header()
{
    Header header;
    unsigned char* data = nullptr;
    unsigned long items = 0;
    m_source->trap();
    int status = XGetWindowProperty(m_source->display(), m_window, m_source->property(), 0, 0, False,
        AnyPropertyType, &header.type, &header.format, &items, &header.bytes, &data);
    bool const fine = m_source->untrap();
    if (data)
        XFree(data);
    header.read = fine && status == Success && header.type != 0;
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
        bool const fine = m_source->untrap();
        if (!fine || status != Success || !data || (format != 8 && format != 16 && format != 32)) {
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
    if (m_done)
        return;
    if (event.type == SelectionNotify) {
        if (event.xselection.property == 0) {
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
            m_source->untrap();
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
        return;
    }
    if (event.type != PropertyNotify || !m_incremental || event.xproperty.atom != m_source->property()
        || event.xproperty.state != PropertyNewValue)
        return;
    auto const head = header();
    if (!head.read) {
        // Deleted again before it was read: the next piece comes with the next notice.
        return;
    }
    if (head.bytes == 0) {
        // A piece of no bytes ends the transfer.
        m_source->trap();
        XDeleteProperty(m_source->display(), m_window, m_source->property());
        m_source->untrap();
        finish(SelectionData::End::Whole);
        return;
    }
    if (m_bytes.size() + head.bytes > m_bound) {
        finish(SelectionData::End::TooLarge);
        return;
    }
    if (!read_property()) {
        finish(m_bytes.size() + head.bytes > m_bound ? SelectionData::End::TooLarge : SelectionData::End::Nothing);
        return;
    }
    XFlush(m_source->display());
}

void X11Request::finish(SelectionData::End end)
{
    m_done = true;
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

std::string valid_utf8(std::string const& name)
{
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    std::string result { valid };
    g_free(valid);
    return result;
}

}
