#include "platform/portal_global_shortcut.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "log/logging.hpp"

namespace quorvel::platform {

namespace {

    constexpr char const* PORTAL_NAME = "org.freedesktop.portal.Desktop";
    constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
    constexpr char const* SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
    constexpr char const* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
    constexpr char const* SESSION_INTERFACE = "org.freedesktop.portal.Session";
    // The portal may wait for the artist in a dialog; its answer comes later as a Response signal.
    constexpr int CALL_TIMEOUT_MS = 30'000;

    std::string error_text(GError* error)
    {
        if (!error)
            return "no answer";
        if (g_dbus_error_is_remote_error(error))
            g_dbus_error_strip_remote_error(error);
        return error->message;
    }

    std::string trigger_description(GVariant* shortcuts)
    {
        // a(sa{sv}): the first shortcut's "trigger_description", as the desktop words it.
        if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))
            || g_variant_n_children(shortcuts) == 0)
            return {};
        GVariant* first = g_variant_get_child_value(shortcuts, 0);
        GVariant* properties = g_variant_get_child_value(first, 1);
        char const* text = nullptr;
        std::string description;
        if (g_variant_lookup(properties, "trigger_description", "&s", &text) && text)
            description = text;
        g_variant_unref(properties);
        g_variant_unref(first);
        return description;
    }

}

std::string portal_trigger(Accelerator accelerator)
{
    std::string trigger;
    auto add = [&](std::string_view part) {
        if (!trigger.empty())
            trigger += '+';
        trigger += part;
    };
    if (accelerator.modifiers & MODIFIER_CONTROL)
        add("CTRL");
    if (accelerator.modifiers & MODIFIER_ALT)
        add("ALT");
    if (accelerator.modifiers & MODIFIER_SHIFT)
        add("SHIFT");
    if (accelerator.modifiers & MODIFIER_SUPER)
        add("LOGO");
    char const* name = gdk_keyval_name(accelerator.keysym);
    add(name ? name : fmt::format("0x{:x}", accelerator.keysym));
    return trigger;
}

struct PortalGlobalShortcuts::State : std::enable_shared_from_this<PortalGlobalShortcuts::State> {
    std::string id;
    std::string description;
    GDBusConnection* connection = nullptr;
    bool connecting = false;
    guint signal_subscriptions[3] { 0, 0, 0 };
    guint response_subscription = 0;
    std::string session;
    std::optional<Accelerator> accelerator;
    ShortcutHandler handler;
    // Bumped by every registration and unregistration: answers to an older one are stale.
    unsigned generation = 0;
    unsigned tokens = 0;

    ~State()
    {
        if (!connection)
            return;
        drop_response_subscription();
        for (auto subscription : signal_subscriptions)
            if (subscription)
                g_dbus_connection_signal_unsubscribe(connection, subscription);
        close_session();
        g_object_unref(connection);
    }

    // What an asynchronous callback holds: the state if it still lives, and the registration it belongs to.
    struct Ticket {
        std::weak_ptr<State> state;
        unsigned generation;
    };
    Ticket* ticket() { return new Ticket { weak_from_this(), generation }; }

    void drop_response_subscription()
    {
        if (connection && response_subscription)
            g_dbus_connection_signal_unsubscribe(connection, response_subscription);
        response_subscription = 0;
    }

    void close_session()
    {
        if (!connection || session.empty())
            return;
        g_dbus_connection_call(connection, PORTAL_NAME, session.c_str(), SESSION_INTERFACE, "Close", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
        session.clear();
    }

    void fail(std::string const& reason)
    {
        drop_response_subscription();
        log::warn(log::QUICK_PANE,
            "Global shortcuts through the desktop portal are not available ({}): bind a key to `quorvel --quick-pane` "
            "in the desktop's keyboard settings",
            reason);
    }

    // The path the portal gives the request made with `token`, so its Response is subscribed before the call.
    std::string request_path(std::string const& token) const
    {
        char const* unique = g_dbus_connection_get_unique_name(connection);
        std::string sender = unique ? unique : "";
        if (!sender.empty() && sender.front() == ':')
            sender.erase(0, 1);
        for (auto& c : sender)
            if (c == '.')
                c = '_';
        return fmt::format("{}/request/{}/{}", PORTAL_PATH, sender, token);
    }

    using ResponseStep = void (*)(State&, guint32 code, GVariant* results);

    // Calls `method` with a fresh request token; `step` gets the request's Response for this registration.
    void call_with_response(char const* method, GVariant* (*parameters)(State&, char const* token), ResponseStep step)
    {
        drop_response_subscription();
        auto token = fmt::format("quorvel{}", ++tokens);
        struct Pending {
            Ticket ticket;
            ResponseStep step;
        };
        response_subscription = g_dbus_connection_signal_subscribe(
            connection, PORTAL_NAME, REQUEST_INTERFACE, "Response", request_path(token).c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters,
                 gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                auto state = pending->ticket.state.lock();
                if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
                    return;
                guint32 code = 0;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &code, &results);
                auto step = pending->step;
                bool current = pending->ticket.generation == state->generation;
                // One answer per request: the subscription (and `pending` with it) goes now.
                state->drop_response_subscription();
                if (current)
                    step(*state, code, results);
                else if (code == 0)
                    state->close_stale_session(results);
                g_variant_unref(results);
            },
            new Pending { Ticket { weak_from_this(), generation }, step },
            +[](gpointer data) { delete static_cast<Pending*>(data); });
        g_dbus_connection_call(
            connection, PORTAL_NAME, PORTAL_PATH, SHORTCUTS_INTERFACE, method, parameters(*this, token.c_str()),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Ticket> ticket { static_cast<Ticket*>(data) };
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                auto state = ticket->state.lock();
                if (reply)
                    g_variant_unref(reply);
                else if (state && ticket->generation == state->generation)
                    state->fail(error_text(error));
                g_clear_error(&error);
            },
            ticket());
    }

    // A session created for a registration that has since been replaced is closed at once.
    void close_stale_session(GVariant* results)
    {
        char const* handle = nullptr;
        if (connection && g_variant_lookup(results, "session_handle", "&s", &handle) && handle)
            g_dbus_connection_call(connection, PORTAL_NAME, handle, SESSION_INTERFACE, "Close", nullptr, nullptr,
                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
    }

    void create_session()
    {
        call_with_response(
            "CreateSession",
            +[](State& state, char const* token) {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
                auto session_token = fmt::format("quorvel_session{}", state.tokens);
                g_variant_builder_add(
                    &options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
                return g_variant_new("(a{sv})", &options);
            },
            +[](State& state, guint32 code, GVariant* results) {
                char const* handle = nullptr;
                if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle) || !handle) {
                    state.fail(fmt::format("the portal answered {} to a new shortcut session", code));
                    return;
                }
                state.session = handle;
                state.bind();
            });
    }

    void bind()
    {
        call_with_response(
            "BindShortcuts",
            +[](State& state, char const* token) {
                GVariantBuilder properties;
                g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(
                    &properties, "{sv}", "description", g_variant_new_string(state.description.c_str()));
                g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                    g_variant_new_string(portal_trigger(*state.accelerator).c_str()));
                GVariantBuilder shortcuts;
                g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
                g_variant_builder_add(&shortcuts, "(sa{sv})", state.id.c_str(), &properties);
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
                return g_variant_new("(oa(sa{sv})sa{sv})", state.session.c_str(), &shortcuts, "", &options);
            },
            +[](State& state, guint32 code, GVariant* results) {
                if (code != 0) {
                    state.fail(code == 1 ? std::string("the shortcut was not confirmed in the desktop's dialog")
                                         : fmt::format("the portal answered {} to binding the shortcut", code));
                    return;
                }
                GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
                auto trigger = trigger_description(shortcuts);
                if (shortcuts)
                    g_variant_unref(shortcuts);
                log::info(log::QUICK_PANE, "Quick pane shortcut bound through the desktop portal: {}",
                    trigger.empty() ? portal_trigger(*state.accelerator) : trigger);
            });
    }

    void on_signal(char const* name, GVariant* parameters)
    {
        std::string_view signal = name;
        if (signal == "ShortcutsChanged") {
            char const* session_handle = nullptr;
            GVariant* shortcuts = nullptr;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))")))
                return;
            g_variant_get(parameters, "(&o@a(sa{sv}))", &session_handle, &shortcuts);
            if (session == session_handle)
                log::info(log::QUICK_PANE, "The desktop's settings changed the quick pane shortcut to: {}",
                    trigger_description(shortcuts));
            g_variant_unref(shortcuts);
            return;
        }
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        char const* session_handle = nullptr;
        char const* shortcut = nullptr;
        guint64 timestamp = 0;
        g_variant_get(parameters, "(&o&st@a{sv})", &session_handle, &shortcut, &timestamp, nullptr);
        if (session.empty() || session != session_handle || id != shortcut || !handler)
            return;
        // A copy: the handler may replace the registration while it runs.
        auto run = handler;
        run(signal == "Activated" ? ShortcutState::Pressed : ShortcutState::Released);
    }

    void connected(GDBusConnection* bus)
    {
        connection = bus;
        char const* const names[] = { "Activated", "Deactivated", "ShortcutsChanged" };
        for (std::size_t index = 0; index < std::size(names); ++index) {
            signal_subscriptions[index] = g_dbus_connection_signal_subscribe(
                connection, PORTAL_NAME, SHORTCUTS_INTERFACE, names[index], PORTAL_PATH, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                +[](GDBusConnection*, char const*, char const*, char const*, char const* signal, GVariant* parameters,
                     gpointer data) {
                    if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock())
                        state->on_signal(signal, parameters);
                },
                new std::weak_ptr<State>(weak_from_this()),
                +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
        }
    }

    void start()
    {
        if (connection) {
            create_session();
            return;
        }
        if (connecting)
            return;
        connecting = true;
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Ticket> ticket { static_cast<Ticket*>(data) };
                GError* error = nullptr;
                GDBusConnection* bus = g_bus_get_finish(result, &error);
                auto state = ticket->state.lock();
                if (!state) {
                    if (bus)
                        g_object_unref(bus);
                    g_clear_error(&error);
                    return;
                }
                state->connecting = false;
                if (!bus) {
                    state->fail(error_text(error));
                    g_clear_error(&error);
                    return;
                }
                state->connected(bus);
                if (state->accelerator)
                    state->create_session();
            },
            ticket());
    }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(std::string id, std::string description)
    : m_state(std::make_shared<State>())
{
    m_state->id = std::move(id);
    m_state->description = std::move(description);
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

std::expected<void, std::string> PortalGlobalShortcuts::register_shortcut(
    Accelerator accelerator, ShortcutHandler handler)
{
    auto& state = *m_state;
    if (state.accelerator)
        return std::unexpected("another shortcut is registered through the desktop portal");
    state.accelerator = accelerator;
    state.handler = std::move(handler);
    ++state.generation;
    state.start();
    return {};
}

std::expected<void, std::string> PortalGlobalShortcuts::unregister_shortcut(Accelerator accelerator)
{
    auto& state = *m_state;
    if (!state.accelerator || *state.accelerator != accelerator)
        return std::unexpected("the shortcut is not registered");
    return unregister_all();
}

std::expected<void, std::string> PortalGlobalShortcuts::unregister_all()
{
    auto& state = *m_state;
    ++state.generation;
    state.drop_response_subscription();
    state.close_session();
    state.accelerator.reset();
    state.handler = nullptr;
    return {};
}

}
