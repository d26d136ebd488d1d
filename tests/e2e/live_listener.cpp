// Listens on the accessibility bus as a screen reader does, without walking any application's tree: prints one
// JSON line per text insertion or added child that an application reports, with the politeness of the live region
// it happened in ("live": the source's own or inherited "container-live"/"live" attribute, null outside one) and
// the words inserted or the added child's text. The first line, {"ready":true}, says the listener is registered.
// Ends when standard input closes.
//
//   live_listener
#include <atspi/atspi.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

auto const started = std::chrono::steady_clock::now();

std::string json_string(char const* text)
{
    std::string out = "\"";
    for (unsigned char c : std::string(text ? text : "")) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The live politeness a screen reader reads off an object: its own "live", else the "container-live" its region
// gives it.
std::string live_of(AtspiAccessible* object)
{
    GHashTable* attributes = atspi_accessible_get_attributes(object, nullptr);
    if (!attributes)
        return "null";
    std::string live = "null";
    for (char const* name : { "container-live", "live" }) {
        auto const* value = static_cast<char const*>(g_hash_table_lookup(attributes, name));
        if (value && std::string(value) != "off") {
            live = json_string(value);
            break;
        }
    }
    g_hash_table_unref(attributes);
    return live;
}

// An added child's text, read as a screen reader reads it when told; on a busy machine the engine may not have
// filled it in yet, so an empty text is read again for up to a second.
std::string text_of(AtspiAccessible* object)
{
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text)
        return "\"\"";
    gchar* words = nullptr;
    for (int attempt = 0; attempt < 50; ++attempt) {
        g_free(words);
        words = atspi_text_get_text(text, 0, -1, nullptr);
        if (words && *words)
            break;
        g_usleep(20'000);
    }
    std::string out = json_string(words);
    g_free(words);
    g_object_unref(text);
    return out;
}

void on_event(AtspiEvent* event, void*)
{
    std::string kind;
    std::string words;
    if (g_str_has_prefix(event->type, "object:text-changed:insert")) {
        kind = "insert";
        words = json_string(G_VALUE_HOLDS_STRING(&event->any_data) ? g_value_get_string(&event->any_data) : "");
    } else {
        kind = "add";
        auto* child = G_VALUE_HOLDS_OBJECT(&event->any_data) ? ATSPI_ACCESSIBLE(g_value_get_object(&event->any_data)) : nullptr;
        words = child ? text_of(child) : "\"\"";
    }
    gchar* role = atspi_accessible_get_role_name(event->source, nullptr);
    long long const ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"ms\":%lld,\"kind\":\"%s\",\"role\":%s,\"live\":%s,\"text\":%s}\n", ms, kind.c_str(), json_string(role).c_str(),
        live_of(event->source).c_str(), words.c_str());
    std::fflush(stdout);
    g_free(role);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

gboolean on_input(GIOChannel*, GIOCondition, gpointer)
{
    atspi_event_quit();
    return G_SOURCE_REMOVE;
}

}

int main()
{
    if (atspi_init() < 0) {
        std::fprintf(stderr, "live_listener: no accessibility bus\n");
        return 1;
    }
    AtspiEventListener* listener = atspi_event_listener_new(on_event, nullptr, nullptr);
    GError* error = nullptr;
    for (char const* type : { "object:text-changed:insert", "object:children-changed:add" }) {
        if (!atspi_event_listener_register(listener, type, &error)) {
            std::fprintf(stderr, "live_listener: %s\n", error ? error->message : type);
            return 1;
        }
    }
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    atspi_event_main();
    g_io_channel_unref(input);
    g_object_unref(listener);
    return 0;
}
