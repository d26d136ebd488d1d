#include "fakes/fake_file_manager.hpp"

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
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

}

struct FakeFileManager::State {
    std::mutex mutex;
    std::vector<ShowItemsCall> calls;
    std::optional<std::string> refusal;
    bool hanging = false;
    std::vector<GDBusMethodInvocation*> held;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

namespace {

using State = FakeFileManager::State;

void handle_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* state = static_cast<State*>(data);
    if (std::string_view(method) != "ShowItems") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", method);
        return;
    }
    ShowItemsCall call;
    GVariantIter* uris;
    char const* startup_id;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    char const* uri;
    while (g_variant_iter_next(uris, "&s", &uri))
        call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup_id;

    std::lock_guard lock { state->mutex };
    state->calls.push_back(std::move(call));
    if (state->hanging) {
        state->held.push_back(invocation);
        return;
    }
    if (state->refusal) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.Failed", state->refusal->c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers every held call; on the server's thread, under the lock.
void answer_all_held(State* state, char const* refusal)
{
    for (auto* invocation : std::exchange(state->held, {})) {
        if (refusal)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", refusal);
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }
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
            connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, state, nullptr, &error);
    }
    if (registration) {
        problem = request_bus_name(connection, "org.freedesktop.FileManager1", &error);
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
        answer_all_held(state, "stopped");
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

std::unique_ptr<FakeFileManager> FakeFileManager::start(std::string& error)
{
    auto state = std::make_shared<State>();
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<std::string> ready;
    auto problem = ready.get_future();
    state->thread = std::thread(serve, state.get(), std::move(ready));
    std::unique_ptr<FakeFileManager> server { new FakeFileManager(state) };
    error = problem.get();
    if (!error.empty())
        return nullptr; // The destructor has joined the thread.
    return server;
}

FakeFileManager::FakeFileManager(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

FakeFileManager::~FakeFileManager()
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

void FakeFileManager::hang()
{
    std::lock_guard lock { m_state->mutex };
    m_state->hanging = true;
}

void FakeFileManager::answer_held()
{
    // On the server's thread, which owns the invocations.
    GSource* answer = g_idle_source_new();
    g_source_set_callback(
        answer, [](gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            std::lock_guard lock { state->mutex };
            state->hanging = false;
            answer_all_held(state, state->refusal ? state->refusal->c_str() : nullptr);
            return G_SOURCE_REMOVE;
        },
        m_state.get(), nullptr);
    g_source_attach(answer, m_state->context);
    g_source_unref(answer);
}

std::size_t FakeFileManager::held() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->held.size();
}

void FakeFileManager::refuse(std::string message)
{
    std::lock_guard lock { m_state->mutex };
    m_state->refusal = std::move(message);
}

std::vector<ShowItemsCall> FakeFileManager::calls() const
{
    std::lock_guard lock { m_state->mutex };
    return m_state->calls;
}

}
