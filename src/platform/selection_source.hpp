#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One request to the CLIPBOARD selection's owner, for its target names or one target's data, on the GTK thread.
// The clipboard reader (gtk_clipboard.cpp) decides what to ask and how long to wait; a source only asks and receives.

namespace quorvel::platform {

// How a data request ended: the whole data, nothing (refused, or nobody owns the selection), or more than the bound.
struct SelectionData {
    enum class End {
        Whole,
        Nothing,
        TooLarge,
    };
    End end { End::Nothing };
    std::string bytes;
};

using TargetsReceived = std::move_only_function<void(std::optional<std::vector<std::string>>)>;
using DataReceived = std::move_only_function<void(SelectionData)>;

// A request under way. Dropping it abandons the request: its callback never runs after that, and whatever the owner
// sends for it later is not read.
class PendingSelection {
public:
    virtual ~PendingSelection() = default;
};

class SelectionSource {
public:
    virtual ~SelectionSource() = default;
    // Target names, each made valid UTF-8 (an owner may name its targets with any bytes); none when the owner
    // refused or there is no owner. The callback runs later, on the GTK thread, never inside this call.
    virtual std::unique_ptr<PendingSelection> request_targets(TargetsReceived received) = 0;
    // The data of `target`, refused as too large as soon as more than `bound` bytes are announced or received.
    virtual std::unique_ptr<PendingSelection> request_data(
        std::string const& target, std::size_t bound, DataReceived received) = 0;
    // Whether the selection has had a new owner after `moment` (each new copy is one, from the same owner window or
    // not), as far as this source has been told. A source is told of a change before any answer sent after it.
    virtual bool changed_since(std::chrono::steady_clock::time_point moment)
    {
        (void)moment;
        return false;
    }
    virtual void watch_ownership(std::move_only_function<void()> changed) { (void)changed; }
};

// The selection of an X11 display read with Xlib: the data arrives piece by piece (INCR included) and the bound is
// kept while it arrives. None when GDK's default display is not an X11 one.
std::shared_ptr<SelectionSource> x11_selection_source();

// The selection of a Wayland display, from the offer GDK's own data device holds: the offer is received into a pipe of
// ours and the bound is kept while it arrives. None when GDK's default display is not a Wayland one, or GDK's data
// device was not seen (no seat, or no data device manager).
std::shared_ptr<SelectionSource> wayland_selection_source();
// GTK's own selection requests, for any other display: GTK collects the whole data before it hands it over, so the
// bound is checked only then.
std::shared_ptr<SelectionSource> gtk_selection_source();

// The X server's clock against ours (server milliseconds = ours + the result), from a server time read between our
// `asked_ms` and `answered_ms`. A server on this machine dates with the monotonic clock we read: its time then falls
// in that window (or a little before: it may date with the time it last woke at) and the clocks are one. Any other
// clock is placed as late as the window allows, so a change the server dated before a moment of ours is never taken
// for one after it, however long the round trip took (a loaded machine stretched it to 100 ms and more).
std::int64_t server_clock_offset(std::uint32_t server_ms, std::int64_t asked_ms, std::int64_t answered_ms);

// `name` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string const& name);

}
