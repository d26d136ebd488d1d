#include "platform/selection_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include "platform/unique_fd.hpp"

// The clipboard of a Wayland display, read through a data device of our own on GDK's connection and seat. GTK's own
// requests collect the whole offer into memory before anyone sees its size and cannot be called off: an owner that
// sent 1 GiB cost the app 2 GiB, and one that never ended its stream grew the app without end. Here the offer is
// received into a pipe we own, read from the main loop a bounded amount per turn, and closed as soon as the read is
// over, whether whole, too large or abandoned: the owner's next write then fails.
// The protocol allows a client several data devices per seat, but a compositor hands a drag over the window to only
// one of them (weston and mutter the newest made): ours exists only while a read runs, so drops reach GDK's.
// The proxies are on GDK's default queue: their events come inside GDK's own dispatch, on the GTK thread.

namespace quorvel::platform {

namespace {

// Read from the pipe per main-loop turn at most.
constexpr std::size_t READ_PER_TURN = 4 * 1024 * 1024;
constexpr std::size_t READ_PART = 1024 * 1024;

std::size_t g_devices_alive = 0;

// One offer the compositor made: its types as they were announced. The proxy goes when the last holder lets go:
// the data device (while it is the selection) or a read still under way from it.
class Offer {
public:
    explicit Offer(wl_data_offer* offer)
        : m_offer(offer)
    {
        static wl_data_offer_listener const listener {
            .offer = [](void* data, wl_data_offer*, char const* type) noexcept {
                try {
                    static_cast<Offer*>(data)->m_types.push_back(valid_utf8(type));
                } catch (...) {
                }
            },
            .source_actions = [](void*, wl_data_offer*, std::uint32_t) noexcept {},
            .action = [](void*, wl_data_offer*, std::uint32_t) noexcept {},
        };
        wl_data_offer_add_listener(m_offer, &listener, this);
    }
    Offer(Offer const&) = delete;
    Offer& operator=(Offer const&) = delete;
    ~Offer() { wl_data_offer_destroy(m_offer); }

    wl_data_offer* proxy() const { return m_offer; }
    std::vector<std::string> const& types() const { return m_types; }

private:
    wl_data_offer* m_offer;
    std::vector<std::string> m_types;
};

// Runs `task` from the loop unless `alive` is false by then.
void post(std::shared_ptr<bool> alive, std::move_only_function<void()> task)
{
    struct Posted {
        std::shared_ptr<bool> alive;
        std::move_only_function<void()> task;
    };
    auto run = [](gpointer data) noexcept -> gboolean {
        auto& posted = *static_cast<Posted*>(data);
        try {
            if (*posted.alive)
                posted.task();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    g_idle_add_full(G_PRIORITY_DEFAULT, run, new Posted { std::move(alive), std::move(task) },
        [](gpointer data) noexcept { delete static_cast<Posted*>(data); });
}

class WaylandSelection;

// A data device of ours on GDK's seat, made for the reads under way and released when the last of them lets go.
// A compositor tells a new device the selection at once when the window has the keyboard (wlroots and weston do);
// the answer to a sync asked right after the device says that whatever it would tell at the making has come.
class DataDevice {
public:
    DataDevice(wl_display* display, wl_data_device_manager* manager, wl_seat* seat, WaylandSelection* owner)
        : m_display(display)
        , m_device(wl_data_device_manager_get_data_device(manager, seat))
        , m_made(wl_display_sync(display))
        , m_owner(owner)
    {
        static wl_data_device_listener const listener {
            .data_offer = [](void* data, wl_data_device*, wl_data_offer* offer) noexcept {
                try {
                    static_cast<DataDevice*>(data)->m_introduced = std::make_shared<Offer>(offer);
                } catch (...) {
                    wl_data_offer_destroy(offer);
                }
            },
            // A drag's offer is GDK's business; one that reaches this device is let go at once.
            .enter = [](void* data, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                         wl_data_offer*) noexcept { static_cast<DataDevice*>(data)->m_introduced.reset(); },
            .leave = [](void*, wl_data_device*) noexcept {},
            .motion = [](void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) noexcept {},
            .drop = [](void*, wl_data_device*) noexcept {},
            .selection = [](void* data, wl_data_device*, wl_data_offer* offer) noexcept {
                static_cast<DataDevice*>(data)->on_selection(offer);
            },
        };
        wl_data_device_add_listener(m_device, &listener, this);
        static wl_callback_listener const made {
            .done = [](void* data, wl_callback* callback, std::uint32_t) noexcept {
                auto* self = static_cast<DataDevice*>(data);
                wl_callback_destroy(callback);
                self->m_made = nullptr;
                for (auto& [alive, ready] : std::exchange(self->m_waiting, {})) {
                    try {
                        post(std::move(alive), std::move(ready));
                    } catch (...) {
                    }
                }
            },
        };
        wl_callback_add_listener(m_made, &made, this);
        wl_display_flush(m_display);
        ++g_devices_alive;
    }
    DataDevice(DataDevice const&) = delete;
    DataDevice& operator=(DataDevice const&) = delete;
    ~DataDevice()
    {
        if (m_made)
            wl_callback_destroy(m_made);
        m_introduced.reset();
        m_selection.reset();
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(m_device)) >= WL_DATA_DEVICE_RELEASE_SINCE_VERSION)
            wl_data_device_release(m_device);
        else
            wl_data_device_destroy(m_device);
        wl_display_flush(m_display);
        --g_devices_alive;
    }

    // Runs `ready` from the loop, unless `alive` is false by then, once the compositor has told this device what it
    // tells at the making.
    void when_made(std::shared_ptr<bool> alive, std::move_only_function<void()> ready)
    {
        if (m_made)
            m_waiting.emplace_back(std::move(alive), std::move(ready));
        else
            post(std::move(alive), std::move(ready));
    }
    // Whether the compositor has told this device the selection (none counts), at its making or since.
    bool told() const { return m_told; }
    std::shared_ptr<Offer> const& selection() const { return m_selection; }
    wl_display* display() const { return m_display; }
    void forget_owner() { m_owner = nullptr; }

private:
    void on_selection(wl_data_offer* offer);

    wl_display* m_display;
    wl_data_device* m_device;
    wl_callback* m_made;
    WaylandSelection* m_owner;
    bool m_told { false };
    std::shared_ptr<Offer> m_introduced;
    std::shared_ptr<Offer> m_selection;
    std::vector<std::pair<std::shared_ptr<bool>, std::move_only_function<void()>>> m_waiting;
};

class OfferList final : public PendingSelection {
public:
    ~OfferList() override { *m_alive = false; }
    std::shared_ptr<bool> alive() const { return m_alive; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A request made on a data device: holds the device until the request ends or is handed to a read of its own.
class DeviceRequest final : public PendingSelection {
public:
    explicit DeviceRequest(std::shared_ptr<DataDevice> device)
        : m_device(std::move(device))
    {
    }
    ~DeviceRequest() override { *m_alive = false; }
    std::shared_ptr<bool> alive() const { return m_alive; }
    std::shared_ptr<DataDevice> const& device() const { return m_device; }
    // The request goes on as `next`, which holds the device if it still needs it.
    void hand_over(std::unique_ptr<PendingSelection> next)
    {
        m_next = std::move(next);
        m_device.reset();
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<DataDevice> m_device;
    std::unique_ptr<PendingSelection> m_next;
};

// Asks for the same data another way, when the compositor would not serve it through this device.
using AskElsewhere = std::move_only_function<std::unique_ptr<PendingSelection>(DataReceived)>;

// One type's data, from the offer's pipe. Dropping it closes the pipe and lets go of the offer and of the device.
class OfferRead final : public PendingSelection {
public:
    OfferRead(std::shared_ptr<DataDevice> device, std::shared_ptr<Offer> offer, UniqueFd pipe, std::size_t bound,
        DataReceived received, AskElsewhere refused)
        : m_device(std::move(device))
        , m_offer(std::move(offer))
        , m_pipe(std::move(pipe))
        , m_bound(bound)
        , m_received(std::move(received))
        , m_refused(std::move(refused))
    {
        auto on_ready = [](int, GIOCondition, gpointer data) noexcept -> gboolean {
            auto* self = static_cast<OfferRead*>(data);
            try {
                return self->read_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            } catch (...) {
                // No memory for the next part: the read ends with nothing.
                self->m_watch = 0;
                self->finish(SelectionData::End::Nothing);
                return G_SOURCE_REMOVE;
            }
        };
        m_watch = g_unix_fd_add(m_pipe.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_ready, this);
    }
    ~OfferRead() override
    {
        *m_alive = false;
        if (m_watch != 0)
            g_source_remove(m_watch);
    }

private:
    // Reads what the pipe holds, a bounded amount; false once the read has ended (the watch is then gone).
    bool read_some()
    {
        std::size_t taken = 0;
        while (taken < READ_PER_TURN) {
            // One byte past the bound is enough to know the data is too large.
            auto const room = m_bound + 1 - m_bytes.size();
            auto const want = std::min(READ_PART, room);
            auto const old_size = m_bytes.size();
            // Reserved whole, touched only as it fills: a growing buffer's copies held twice the data at their peak.
            if (m_bytes.capacity() < old_size + want)
                m_bytes.reserve(m_bound + 1);
            m_bytes.resize(old_size + want);
            auto const count = ::read(m_pipe.get(), m_bytes.data() + old_size, want);
            m_bytes.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
            if (count == 0) {
                m_watch = 0;
                if (m_bytes.empty() && m_refused)
                    ask_elsewhere();
                else
                    finish(SelectionData::End::Whole);
                return false;
            }
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                m_watch = 0;
                finish(SelectionData::End::Nothing);
                return false;
            }
            if (m_bytes.size() > m_bound) {
                m_watch = 0;
                finish(SelectionData::End::TooLarge);
                return false;
            }
            taken += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Weston serves only the newest offer it made of a copy, which is GDK's: the others' pipes it closes unwritten.
    // An empty answer is then asked again through GTK, which collects it whole as before.
    void ask_elsewhere()
    {
        m_pipe.reset();
        m_offer.reset();
        m_device.reset();
        std::string().swap(m_bytes);
        // GTK answers at once when the app owns the clipboard: the answer may drop this read.
        auto alive = m_alive;
        auto next = std::exchange(m_refused, nullptr)(std::exchange(m_received, nullptr));
        if (*alive)
            m_elsewhere = std::move(next);
    }

    // May drop this read (through its waiter): nothing of it is touched after.
    void finish(SelectionData::End end)
    {
        // The owner learns at once that nothing more is read: its next write fails.
        m_pipe.reset();
        m_offer.reset();
        // Drops over the window go to GDK's device again.
        m_device.reset();
        SelectionData data { end, {} };
        if (end == SelectionData::End::Whole) {
            // What the bound's reservation left unused is not kept with the image.
            if (m_bytes.size() < m_bytes.capacity() / 2)
                m_bytes.shrink_to_fit();
            data.bytes = std::move(m_bytes);
        }
        std::string().swap(m_bytes);
        if (auto received = std::exchange(m_received, nullptr)) {
            try {
                received(std::move(data));
            } catch (...) {
            }
        }
    }

    std::shared_ptr<DataDevice> m_device;
    std::shared_ptr<Offer> m_offer;
    UniqueFd m_pipe;
    std::size_t m_bound;
    DataReceived m_received;
    AskElsewhere m_refused;
    std::unique_ptr<PendingSelection> m_elsewhere;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    guint m_watch { 0 };
    std::string m_bytes;
};

// Whether a window of the app has the keyboard, as GDK last heard from the compositor.
bool keyboard_in_app()
{
    auto* windows = gtk_window_list_toplevels();
    bool focused = false;
    for (auto* item = windows; item && !focused; item = item->next)
        focused = gtk_window_has_toplevel_focus(GTK_WINDOW(item->data));
    g_list_free(windows);
    return focused;
}

class WaylandSelection final : public SelectionSource {
public:
    WaylandSelection(wl_display* display, wl_data_device_manager* manager, wl_seat* seat)
        : m_display(display)
        , m_manager(manager)
        , m_seat(seat)
    {
    }
    ~WaylandSelection() override
    {
        if (auto device = m_device.lock())
            device->forget_owner();
        wl_data_device_manager_destroy(m_manager);
        wl_display_flush(m_display);
    }

    // The types of the offer the compositor tells a device made for the read.
    std::unique_ptr<PendingSelection> request_targets(TargetsReceived received) override
    {
        auto made = device();
        if (!made)
            return m_gtk->request_targets(std::move(received));
        auto request = std::make_unique<DeviceRequest>(std::move(made));
        request->device()->when_made(request->alive(),
            [request = request.get(), gtk = m_gtk, received = std::move(received)]() mutable {
                auto const& device = *request->device();
                if (!device.told()) {
                    // GTK answers at once when the app owns the clipboard: the answer may drop this request.
                    auto alive = request->alive();
                    auto next = gtk->request_targets(std::move(received));
                    if (*alive)
                        request->hand_over(std::move(next));
                    return;
                }
                std::optional<std::vector<std::string>> types;
                if (device.selection())
                    types = device.selection()->types();
                // May drop the request: nothing of it is touched after.
                received(std::move(types));
            });
        return request;
    }
    std::unique_ptr<PendingSelection> request_data(std::string const& target, std::size_t bound, DataReceived received) override
    {
        auto made = device();
        if (!made)
            return m_gtk->request_data(target, bound, std::move(received));
        auto request = std::make_unique<DeviceRequest>(std::move(made));
        request->device()->when_made(request->alive(),
            [request = request.get(), gtk = m_gtk, target, bound, received = std::move(received)]() mutable {
                if (!request->device()->told()) {
                    // A compositor that tells a new device nothing: GTK collects the data, unbounded, as before.
                    auto alive = request->alive();
                    auto next = gtk->request_data(target, bound, std::move(received));
                    if (*alive)
                        request->hand_over(std::move(next));
                    return;
                }
                auto read = receive(request->device(), target, bound, received, gtk);
                if (read)
                    request->hand_over(std::move(read));
                else
                    received(SelectionData {});
            });
        return request;
    }

    bool changed_since(std::chrono::steady_clock::time_point moment) override
    {
        return m_last_change && *m_last_change > moment;
    }
    void watch_ownership(std::move_only_function<void()> changed) override { m_changed = std::move(changed); }

    // A device told of a new copy while a read ran.
    void on_change()
    {
        m_last_change = std::chrono::steady_clock::now();
        try {
            if (m_changed)
                m_changed();
        } catch (...) {
        }
    }

private:
    // The device of the reads under way, or a new one; none when no window of the app has the keyboard. No
    // compositor tells a device the selection then, and mutter, given a new device of a client without the keyboard,
    // drops the client's earlier one (GDK's) from its lists for good: GTK's clipboard and drops would stop working.
    std::shared_ptr<DataDevice> device()
    {
        auto device = m_device.lock();
        if (!device && !keyboard_in_app())
            return nullptr;
        if (!device) {
            device = std::make_shared<DataDevice>(m_display, m_manager, m_seat, this);
            m_device = device;
        }
        return device;
    }

    // The selection's `target` received into a pipe of ours; none when there is no selection or no pipe.
    static std::unique_ptr<PendingSelection> receive(std::shared_ptr<DataDevice> const& device, std::string const& target,
        std::size_t bound, DataReceived& received, std::shared_ptr<SelectionSource> const& gtk)
    {
        auto offer = device->selection();
        int ends[2] { -1, -1 };
        // Only our end reads without waiting: the flag would go with the owner's copy of the write end, and an owner
        // that writes as if it waits gives up at the first full pipe.
        if (!offer || ::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
            for (int end : ends) {
                if (end >= 0)
                    ::close(end);
            }
            return nullptr;
        }
        UniqueFd read_end { ends[0] };
        UniqueFd write_end { ends[1] };
        // The owner writes into its own copy of the write end, sent with the request: ours is closed at once, so the
        // pipe ends when the owner closes it.
        wl_data_offer_receive(offer->proxy(), target.c_str(), write_end.get());
        wl_display_flush(device->display());
        write_end.reset();
        return std::make_unique<OfferRead>(device, std::move(offer), std::move(read_end), bound, std::move(received),
            [gtk, target, bound](DataReceived received) { return gtk->request_data(target, bound, std::move(received)); });
    }

    std::shared_ptr<SelectionSource> m_gtk = gtk_selection_source();
    wl_display* m_display;
    wl_data_device_manager* m_manager;
    wl_seat* m_seat;
    std::weak_ptr<DataDevice> m_device;
    std::optional<std::chrono::steady_clock::time_point> m_last_change;
    std::move_only_function<void()> m_changed;
};

// Compositors tell a device the selection at its making (when the window has the keyboard), when it changes while
// the window has the keyboard, and when the window gains it: each time as a new offer. What is told at the making is
// the copy of the moment; anything told later is a new copy.
void DataDevice::on_selection(wl_data_offer* offer)
{
    std::shared_ptr<Offer> current;
    if (offer && m_introduced && m_introduced->proxy() == offer)
        current = std::move(m_introduced);
    m_introduced.reset();
    m_selection = std::move(current);
    m_told = true;
    if (!m_made && m_owner)
        m_owner->on_change();
}

// The compositor's data device manager, bound on a queue of our own so that waiting for it dispatches none of GDK's
// events; none when the compositor has none.
wl_data_device_manager* bind_data_device_manager(wl_display* display)
{
    auto* queue = wl_display_create_queue(display);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    auto* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_data_device_manager* manager = nullptr;
    static wl_registry_listener const listener {
        .global = [](void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t version) noexcept {
            auto*& manager = *static_cast<wl_data_device_manager**>(data);
            if (!manager && std::strcmp(interface, wl_data_device_manager_interface.name) == 0)
                manager = static_cast<wl_data_device_manager*>(
                    wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
        },
        .global_remove = [](void*, wl_registry*, std::uint32_t) noexcept {},
    };
    wl_registry_add_listener(registry, &listener, &manager);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    // Its data devices and their offers are dispatched with GDK's events.
    if (manager)
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(manager), nullptr);
    wl_event_queue_destroy(queue);
    return manager;
}

}

std::size_t wayland_data_devices_alive() { return g_devices_alive; }

std::shared_ptr<SelectionSource> wayland_selection_source()
{
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return nullptr;
    auto* seat = gdk_display_get_default_seat(display);
    auto* wl_seat = seat ? gdk_wayland_seat_get_wl_seat(seat) : nullptr;
    if (!wl_seat)
        return nullptr;
    auto* wl_display = gdk_wayland_display_get_wl_display(display);
    auto* manager = bind_data_device_manager(wl_display);
    if (!manager)
        return nullptr;
    return std::make_shared<WaylandSelection>(wl_display, manager, wl_seat);
}

}
