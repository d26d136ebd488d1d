#pragma once

// WebKit ends the whole app (a fatal GLib error: "readPIDFromPeer: Unexpected short read ...", a SIGTRAP) when a web
// process it has launched ends before reporting itself to the app, which it does only after its own start-up (hundreds
// of milliseconds on a busy machine). A crash or the out-of-memory killer in that moment took the app and its window
// with it. The app instead starts itself again in its own place (the same process, arguments and environment), at
// most MAX_RESTARTS_IN_A_ROW times with less than RESTARTS_APART between them; past that, WebKit's end stands.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

inline constexpr unsigned MAX_RESTARTS_IN_A_ROW = 2;
inline constexpr std::chrono::milliseconds RESTARTS_APART { 60'000 };
// Carries the restarts so far into the app started again: "<count> <boot clock ms of the last>".
inline constexpr char const* RESTARTS_VARIABLE = "QUORVEL_LAUNCH_RESTARTS";

struct Restarts {
    unsigned count = 0;
    std::int64_t last_ms = 0;
    bool operator==(Restarts const&) const = default;
};

// The restarts the variable's text names; none for anything else.
std::optional<Restarts> parse_restarts(std::string_view text);
std::string format_restarts(Restarts restarts);
// The restarts after one more at `now_ms`, or none when that one would be past the limit.
std::optional<Restarts> next_restart(std::optional<Restarts> before, std::int64_t now_ms);
// Whether a fatal GLib message is WebKit's for a web process that ended before reporting itself.
bool is_launch_death(std::string_view message);

// Takes GLib's log writer: every message goes on to GLib's default writer, except the fatal one above, which restarts
// the app instead while restarts are allowed. Call once, first in main, with main's own arguments.
void restart_when_a_web_process_dies_at_launch(int argc, char** argv);
// From the moment the app is ending, a web process's death ends it as WebKit decides.
void stop_launch_restarts();

}
