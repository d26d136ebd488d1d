#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::shell {

// Which emits a listener hears, or where an emit goes: every window, or the window labelled `label`.
struct EventTarget {
    enum class Kind {
        Any,
        AnyLabel,
        Window,
    };
    Kind kind = Kind::Any;
    std::string label;

    // {"kind": "Any"} | {"kind": "AnyLabel"|"Window", "label": L}; a text is read as AnyLabel L.
    static std::optional<EventTarget> from_json(nlohmann::json const& json);
};

// One delivery: the page callback `handler` of window `window` gets {"event", "id", "payload"}.
struct EventDelivery {
    std::string window;
    std::uint32_t handler;
    nlohmann::ordered_json message;
};

// The pages' event listeners, by window. Pure bookkeeping; the shell turns deliveries into page calls.
// Safe from any thread.
class EventRegistry {
public:
    // Answers the listener's event id.
    std::uint32_t listen(std::string_view window, std::string event, EventTarget target, std::uint32_t handler);
    void unlisten(std::string_view event, std::uint32_t event_id);
    // A window's page went away (closed or reloaded): its callbacks no longer exist.
    void forget_window(std::string_view window);

    // Every listener of `event` when `target` is absent (a global emit); else those whose target meets it.
    std::vector<EventDelivery> deliveries(
        std::string_view event, nlohmann::ordered_json const& payload, std::optional<EventTarget> const& target) const;

private:
    struct Listener {
        std::uint32_t id;
        std::string window;
        std::string event;
        EventTarget target;
        std::uint32_t handler;
    };
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
    std::uint32_t m_next_id { 1 };
};

// Event names the pages may use: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

}
