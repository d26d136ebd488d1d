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

#include "platform/gdk_selection_watch.hpp"
#include "platform/unique_fd.hpp"

// The clipboard of a Wayland display, read from the offer GDK's own data device holds. GTK's own requests collect the
// whole offer into memory before anyone sees its size and cannot be called off: an owner that sent 1 GiB cost the
// app 2 GiB, and one that never ended its stream grew the app without end. Here the offer is received into a pipe we
// own, read from the main loop a bounded amount per turn, and closed as soon as the read is over, whether whole, too
// large or abandoned: the owner's next write then fails. The offer is GDK's (gdk_selection_watch.hpp): no data
// device of ours exists, so drags over the window reach GDK's, and every compositor serves it.

namespace quorvel::platform {

namespace {

// Read from the pipe per main-loop turn at most.
constexpr std::size_t READ_PER_TURN = 4 * 1024 * 1024;
constexpr std::size_t READ_PART = 1024 * 1024;

// Asks for the same data another way, when the pipe brought nothing.
using AskElsewhere = std::move_only_function<std::unique_ptr<PendingSelection>(DataReceived)>;

// One type's data, from the offer's pipe. Dropping it closes the pipe.
class OfferRead final : public PendingSelection {
public:
    OfferRead(UniqueFd pipe, std::size_t bound, DataReceived received, AskElsewhere refused)
        : m_pipe(std::move(pipe))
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

    // An empty answer is asked again through GTK, which answers the app's own copy itself.
    void ask_elsewhere()
    {
        m_pipe.reset();
        std::string().swap(m_bytes);
        m_elsewhere = std::exchange(m_refused, nullptr)(std::exchange(m_received, nullptr));
    }

    // May drop this read (through its waiter): nothing of it is touched after.
    void finish(SelectionData::End end)
    {
        // The owner learns at once that nothing more is read: its next write fails.
        m_pipe.reset();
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

    UniqueFd m_pipe;
    std::size_t m_bound;
    DataReceived m_received;
    AskElsewhere m_refused;
    std::unique_ptr<PendingSelection> m_elsewhere;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    guint m_watch { 0 };
    std::string m_bytes;
};

class WaylandSelection final : public SelectionSource {
public:
    WaylandSelection()
        : m_selection_watch(watch_gdk_selection([this] {
            m_last_change = std::chrono::steady_clock::now();
            try {
                if (m_changed)
                    m_changed();
            } catch (...) {
            }
        }))
    {
    }

    // GDK keeps the types of its offer as they were announced: GTK answers from them without a transfer.
    std::unique_ptr<PendingSelection> request_targets(TargetsReceived received) override
    {
        return m_gtk->request_targets(std::move(received));
    }
    std::unique_ptr<PendingSelection> request_data(std::string const& target, std::size_t bound, DataReceived received) override
    {
        auto* offer = gdk_selection_offer();
        // No copy told: GTK answers that there is none.
        if (!offer)
            return m_gtk->request_data(target, bound, std::move(received));
        int ends[2] { -1, -1 };
        // Only our end reads without waiting: the flag would go with the owner's copy of the write end, and an owner
        // that writes as if it waits gives up at the first full pipe.
        if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
            for (int end : ends) {
                if (end >= 0)
                    ::close(end);
            }
            return m_gtk->request_data(target, bound, std::move(received));
        }
        UniqueFd read_end { ends[0] };
        UniqueFd write_end { ends[1] };
        // The owner writes into its own copy of the write end, sent with the request: ours is closed at once, so the
        // pipe ends when the owner closes it.
        wl_data_offer_receive(offer, target.c_str(), write_end.get());
        wl_display_flush(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
        write_end.reset();
        return std::make_unique<OfferRead>(std::move(read_end), bound, std::move(received),
            [gtk = m_gtk, target, bound](DataReceived received) { return gtk->request_data(target, bound, std::move(received)); });
    }

    bool changed_since(std::chrono::steady_clock::time_point moment) override
    {
        return m_last_change && *m_last_change > moment;
    }
    void watch_ownership(std::move_only_function<void()> changed) override { m_changed = std::move(changed); }

private:
    std::shared_ptr<SelectionSource> m_gtk = gtk_selection_source();
    std::optional<std::chrono::steady_clock::time_point> m_last_change;
    std::move_only_function<void()> m_changed;
    // Last, so that it goes first: no change is told to a source half gone.
    std::shared_ptr<void> m_selection_watch;
};

}

std::shared_ptr<SelectionSource> wayland_selection_source()
{
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display) || !gdk_data_device_watched())
        return nullptr;
    return std::make_shared<WaylandSelection>();
}

}
