#include "shell/event_registry.hpp"

#include <algorithm>

namespace quorvel::shell {

std::optional<EventTarget> EventTarget::from_json(nlohmann::json const& json)
{
    if (json.is_string())
        return EventTarget { Kind::AnyLabel, json.get<std::string>() };
    if (!json.is_object())
        return std::nullopt;
    auto kind = json.find("kind");
    if (kind == json.end() || !kind->is_string())
        return std::nullopt;
    if (*kind == "Any")
        return EventTarget {};
    auto label = json.find("label");
    if (label == json.end() || !label->is_string())
        return std::nullopt;
    if (*kind == "AnyLabel")
        return EventTarget { Kind::AnyLabel, label->get<std::string>() };
    if (*kind == "Window" || *kind == "WebviewWindow" || *kind == "Webview")
        return EventTarget { Kind::Window, label->get<std::string>() };
    return std::nullopt;
}

std::uint32_t EventRegistry::listen(
    std::string_view window, std::string event, EventTarget target, std::uint32_t handler)
{
    std::lock_guard lock { m_mutex };
    auto id = m_next_id++;
    m_listeners.push_back(Listener { id, std::string(window), std::move(event), std::move(target), handler });
    return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint32_t event_id)
{
    std::lock_guard lock { m_mutex };
    std::erase_if(m_listeners, [&](Listener const& l) { return l.id == event_id && l.event == event; });
}

void EventRegistry::forget_window(std::string_view window)
{
    std::lock_guard lock { m_mutex };
    std::erase_if(m_listeners, [&](Listener const& l) { return l.window == window; });
}

std::vector<EventDelivery> EventRegistry::deliveries(
    std::string_view event, nlohmann::ordered_json const& payload, std::optional<EventTarget> const& target) const
{
    std::lock_guard lock { m_mutex };
    std::vector<EventDelivery> out;
    for (auto const& listener : m_listeners) {
        if (listener.event != event)
            continue;
        if (target && target->kind != EventTarget::Kind::Any) {
            // A directed emit reaches the listeners of that window and those that listen to every target.
            bool hears = listener.target.kind == EventTarget::Kind::Any ? listener.window == target->label
                                                                        : listener.target.label == target->label;
            if (!hears)
                continue;
        }
        nlohmann::ordered_json message;
        message["event"] = listener.event;
        message["id"] = listener.id;
        message["payload"] = payload;
        out.push_back(EventDelivery { listener.window, listener.handler, std::move(message) });
    }
    return out;
}

bool is_valid_event_name(std::string_view name)
{
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
    });
}

}
