#include "fakes/fake_shortcuts_portal.hpp"

#include "fakes/bus_name.hpp"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace quorvel::testing {

namespace {

    constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
    constexpr char const* INTERFACE = "org.freedesktop.portal.GlobalShortcuts";

    constexpr char const* INTROSPECTION = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/> <arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/> <arg type="a(sa{sv})" direction="in"/> <arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/> <arg type="o" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/> <arg type="a{sv}" direction="in"/> <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

}

struct FakeShortcutsPortal::State {
    mutable std::mutex mutex;
    std::vector<BoundShortcut> bound;
    std::vector<std::string> sessions;
    std::vector<std::string> closed;
    std::uint32_t bind_code = 0;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

namespace {

    using State = FakeShortcutsPortal::State;

    std::string request_path(GDBusMethodInvocation* invocation, GVariant* options)
    {
        std::string sender = g_dbus_method_invocation_get_sender(invocation);
        if (!sender.empty() && sender.front() == ':')
            sender.erase(0, 1);
        for (auto& c : sender)
            if (c == '.')
                c = '_';
        char const* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        return fmt::format("{}/request/{}/{}", PORTAL_PATH, sender, token);
    }

    void respond(State* state, std::string const& request, std::uint32_t code, GVariant* results)
    {
        g_dbus_connection_emit_signal(state->connection, nullptr, request.c_str(), "org.freedesktop.portal.Request",
            "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    void handle_session_call(GDBusConnection*, char const*, char const* path, char const*, char const*, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        {
            std::lock_guard lock { state->mutex };
            state->closed.emplace_back(path);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void handle_call(GDBusConnection* connection, char const*, char const*, char const*, char const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        std::string const name = method;
        if (name == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            auto request = request_path(invocation, options);
            char const* session_token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            std::string sender = g_dbus_method_invocation_get_sender(invocation);
            for (auto& c : sender)
                if (c == '.' || c == ':')
                    c = '_';
            auto session = fmt::format("{}/session/{}/{}", PORTAL_PATH, sender, session_token);
            g_variant_unref(options);
            static GDBusInterfaceVTable const session_vtable { handle_session_call, nullptr, nullptr, {} };
            auto registration = g_dbus_connection_register_object(
                connection, session.c_str(), state->node->interfaces[1], &session_vtable, state, nullptr, nullptr);
            {
                std::lock_guard lock { state->mutex };
                state->sessions.push_back(session);
                if (registration)
                    state->registrations.push_back(registration);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
            respond(state, request, 0, g_variant_builder_end(&results));
            return;
        }
        if (name == "BindShortcuts") {
            char const* session = nullptr;
            GVariant* shortcuts = nullptr;
            char const* parent = nullptr;
            GVariant* options = nullptr;
            g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
            auto request = request_path(invocation, options);
            GVariantBuilder answered;
            g_variant_builder_init(&answered, G_VARIANT_TYPE("a(sa{sv})"));
            std::uint32_t code;
            {
                std::lock_guard lock { state->mutex };
                code = state->bind_code;
                for (gsize i = 0; i < g_variant_n_children(shortcuts); ++i) {
                    char const* id = nullptr;
                    GVariant* properties = nullptr;
                    g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &properties);
                    BoundShortcut bound { session, id, {}, {} };
                    char const* text = nullptr;
                    if (g_variant_lookup(properties, "description", "&s", &text))
                        bound.description = text;
                    if (g_variant_lookup(properties, "preferred_trigger", "&s", &text))
                        bound.preferred_trigger = text;
                    GVariantBuilder described;
                    g_variant_builder_init(&described, G_VARIANT_TYPE("a{sv}"));
                    g_variant_builder_add(
                        &described, "{sv}", "description", g_variant_new_string(bound.description.c_str()));
                    auto words = fmt::format("Press {}", bound.preferred_trigger);
                    g_variant_builder_add(
                        &described, "{sv}", "trigger_description", g_variant_new_string(words.c_str()));
                    g_variant_builder_add(&answered, "(sa{sv})", id, &described);
                    state->bound.push_back(std::move(bound));
                    g_variant_unref(properties);
                }
            }
            g_variant_unref(shortcuts);
            g_variant_unref(options);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&answered));
            respond(state, request, code, g_variant_builder_end(&results));
            return;
        }
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.NotSupported", "not in the fake");
    }

    GVariant* get_property(GDBusConnection*, char const*, char const*, char const*, char const*, GError**, gpointer)
    {
        return g_variant_new_uint32(1);
    }

    void serve(State* state, std::promise<std::string> ready)
    {
        g_main_context_push_thread_default(state->context);
        GError* error = nullptr;
        std::string problem;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        state->connection = address ? g_dbus_connection_new_for_address_sync(address,
                                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                nullptr, nullptr, &error)
                                    : nullptr;
        g_free(address);
        state->node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        if (state->connection) {
            static GDBusInterfaceVTable const vtable { handle_call, get_property, nullptr, {} };
            auto registration = g_dbus_connection_register_object(
                state->connection, PORTAL_PATH, state->node->interfaces[0], &vtable, state, nullptr, &error);
            if (registration)
                state->registrations.push_back(registration);
        }
        if (!error) {
            problem = request_bus_name(state->connection, "org.freedesktop.portal.Desktop", &error);
        }
        if (error) {
            problem = error->message;
            g_clear_error(&error);
        }
        ready.set_value(problem);
        if (problem.empty())
            g_main_loop_run(state->loop);

        if (state->connection) {
            for (auto registration : state->registrations)
                g_dbus_connection_unregister_object(state->connection, registration);
            g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
            g_object_unref(state->connection);
        }
        g_dbus_node_info_unref(state->node);
        while (g_main_context_iteration(state->context, FALSE)) { }
        g_main_context_pop_thread_default(state->context);
    }

}

std::unique_ptr<FakeShortcutsPortal> FakeShortcutsPortal::start(std::string& error)
{
    auto state = std::make_shared<State>();
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<std::string> ready;
    auto problem = ready.get_future();
    state->thread = std::thread(serve, state.get(), std::move(ready));
    std::unique_ptr<FakeShortcutsPortal> portal { new FakeShortcutsPortal(state) };
    error = problem.get();
    if (!error.empty())
        return nullptr;
    return portal;
}

FakeShortcutsPortal::FakeShortcutsPortal(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

FakeShortcutsPortal::~FakeShortcutsPortal()
{
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_state->loop, nullptr);
    g_source_attach(quit, m_state->context);
    g_source_unref(quit);
    if (m_state->thread.joinable())
        m_state->thread.join();
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

std::vector<BoundShortcut> FakeShortcutsPortal::bound() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->bound;
}

std::vector<std::string> FakeShortcutsPortal::sessions() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->sessions;
}

std::vector<std::string> FakeShortcutsPortal::closed_sessions() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->closed;
}

void FakeShortcutsPortal::answer_bind_with(std::uint32_t code)
{
    std::lock_guard lock { m_state->mutex };
    m_state->bind_code = code;
}

void FakeShortcutsPortal::press(std::string const& id)
{
    auto sessions = this->sessions();
    if (sessions.empty())
        return;
    for (char const* signal : { "Activated", "Deactivated" }) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_dbus_connection_emit_signal(m_state->connection, nullptr, PORTAL_PATH, INTERFACE, signal,
            g_variant_new("(osta{sv})", sessions.back().c_str(), id.c_str(), guint64 { 1000 }, &options), nullptr);
    }
}

void FakeShortcutsPortal::change_trigger(std::string const& id, std::string const& trigger)
{
    auto sessions = this->sessions();
    if (sessions.empty())
        return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &properties);
    g_dbus_connection_emit_signal(m_state->connection, nullptr, PORTAL_PATH, INTERFACE, "ShortcutsChanged",
        g_variant_new("(oa(sa{sv}))", sessions.back().c_str(), &shortcuts), nullptr);
}

}
