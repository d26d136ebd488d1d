#include "fakes/fake_notification_server.hpp"

#include "fakes/bus_name.hpp"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quorvel::testing {

namespace {

constexpr char const* INTROSPECTION = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/> <arg type="u" direction="in"/> <arg type="s" direction="in"/>
      <arg type="s" direction="in"/> <arg type="s" direction="in"/> <arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/> <arg type="i" direction="in"/> <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/> <arg type="s" direction="out"/> <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

}

struct FakeNotificationServer::State {
    std::mutex mutex;
    std::vector<ReceivedNotification> received;
    std::optional<std::string> refusal;
    std::vector<std::string> capabilities { "body" };
    std::uint32_t next_id = 1;
    bool hanging = false;
    std::vector<GDBusMethodInvocation*> held;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

namespace {

using State = FakeNotificationServer::State;

void handle_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* state = static_cast<State*>(data);
    std::string const name = method;
    if (name == "GetCapabilities") {
        GVariantBuilder capabilities;
        g_variant_builder_init(&capabilities, G_VARIANT_TYPE("as"));
        {
            std::lock_guard lock { state->mutex };
            for (auto const& capability : state->capabilities)
                g_variant_builder_add(&capabilities, "s", capability.c_str());
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &capabilities));
        return;
    }
    if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "quorvel-tests", "1", "1.2"));
        return;
    }
    if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }

    ReceivedNotification received;
    char const *app_name, *icon, *summary, *body;
    GVariantIter* actions;
    GVariantIter* hints;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &received.replaces_id, &icon, &summary, &body,
        &actions, &hints, &received.expire_timeout);
    received.app_name = app_name;
    received.app_icon = icon;
    received.summary = summary;
    received.body = body;
    char const* action;
    while (g_variant_iter_next(actions, "&s", &action))
        received.actions.emplace_back(action);
    char const* hint;
    GVariant* value;
    while (g_variant_iter_next(hints, "{&sv}", &hint, &value)) {
        received.hint_names.emplace_back(hint);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            received.string_hints[hint] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);

    std::lock_guard lock { state->mutex };
    state->received.push_back(std::move(received));
    if (state->hanging) {
        state->held.push_back(invocation);
        return;
    }
    if (state->refusal) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.Notifications.Error.Refused", state->refusal->c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
}

// Runs on the server's thread: connects, registers the object, owns the name, then serves until quit.
void serve(State* state, std::promise<std::string> ready)
{
    g_main_context_push_thread_default(state->context);
    GError* error = nullptr;
    std::string problem;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection = address
        ? g_dbus_connection_new_for_address_sync(address,
              static_cast<GDBusConnectionFlags>(
                  G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, &error)
        : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    guint registration = 0;
    if (connection) {
        static GDBusInterfaceVTable const vtable { handle_call, nullptr, nullptr, {} };
        registration = g_dbus_connection_register_object(
            connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, state, nullptr, &error);
    }
    if (registration) {
        problem = request_bus_name(connection, "org.freedesktop.Notifications", &error);
    }
    if (error) {
        problem = error->message;
        g_clear_error(&error);
    }
    ready.set_value(problem);
    if (problem.empty())
        g_main_loop_run(state->loop);

    {
        std::lock_guard lock { state->mutex };
        for (auto* invocation : std::exchange(state->held, {}))
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply", "stopped");
    }
    if (registration)
        g_dbus_connection_unregister_object(connection, registration);
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    // Lets pending callbacks of the closed connection run before the context goes.
    while (g_main_context_iteration(state->context, FALSE)) { }
    g_main_context_pop_thread_default(state->context);
}

}

std::unique_ptr<FakeNotificationServer> FakeNotificationServer::start(std::string& error)
{
    auto state = std::make_shared<State>();
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<std::string> ready;
    auto problem = ready.get_future();
    state->thread = std::thread(serve, state.get(), std::move(ready));
    std::unique_ptr<FakeNotificationServer> server { new FakeNotificationServer(state) };
    error = problem.get();
    if (!error.empty())
        return nullptr; // The destructor has joined the thread.
    return server;
}

FakeNotificationServer::FakeNotificationServer(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

FakeNotificationServer::~FakeNotificationServer()
{
    // Queued on the server's context, so a loop that has not started running yet still sees it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) -> gboolean {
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

void FakeNotificationServer::refuse(std::string message)
{
    std::lock_guard lock { m_state->mutex };
    m_state->refusal = std::move(message);
}

void FakeNotificationServer::hang()
{
    std::lock_guard lock { m_state->mutex };
    m_state->hanging = true;
}

std::size_t FakeNotificationServer::held() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->held.size();
}

void FakeNotificationServer::announce(std::vector<std::string> capabilities)
{
    std::lock_guard lock { m_state->mutex };
    m_state->capabilities = std::move(capabilities);
}

std::vector<ReceivedNotification> FakeNotificationServer::received() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->received;
}

}
