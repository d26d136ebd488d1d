// Loaded by WebKit into each web process: hands the application's page the bytes of a preview file without
// copying them through a text answer. The application sends the page an open descriptor of a file it has already
// checked ("quorvel-page-bytes", with a handle and the file's size); this module reads it straight into an
// ArrayBuffer of the page, which the page's main frame takes once, by handle (`window.__QUORVEL_TAKE_BYTES__`).
// The module never opens a file itself and never chooses one: it only reads what it was handed.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr char const* BYTES_MESSAGE = "quorvel-page-bytes";
constexpr char const* READY_MESSAGE = "quorvel-page-bytes-ready";
constexpr char const* TAKE_FUNCTION = "__QUORVEL_TAKE_BYTES__";
// The preview's own limit; a larger size is refused unread.
constexpr std::uint64_t MAX_BYTES = 48ull * 1024 * 1024;
// Bytes a page never took (it went elsewhere meanwhile) are dropped once this many wait.
constexpr std::size_t MAX_WAITING = 4;

struct Waiting {
    guint64 page;
    double handle;
    JSCValue* buffer; // An ArrayBuffer of the page's main frame, holding the file's bytes.
};

// Web process main thread only: the messages, the page's calls and the frames' signals all come there.
std::deque<Waiting> g_waiting;
// Each page's main frame's script context, from its latest document.
std::map<guint64, JSCContext*> g_contexts;

// Drops what `page` was given and never took.
void drop_waiting(guint64 page)
{
    for (auto it = g_waiting.begin(); it != g_waiting.end();) {
        if (it->page == page) {
            g_object_unref(it->buffer);
            it = g_waiting.erase(it);
        } else {
            ++it;
        }
    }
}

// Reads exactly `size` bytes from the start of `fd`; a file that changed size since it was checked fails.
bool read_exactly(int fd, void* data, std::size_t size)
{
    std::size_t done = 0;
    auto* to = static_cast<char*>(data);
    while (done < size) {
        auto count = ::pread(fd, to + done, size - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    char extra;
    ssize_t more;
    do
        more = ::pread(fd, &extra, 1, static_cast<off_t>(size));
    while (more < 0 && errno == EINTR);
    return more == 0;
}

// An ArrayBuffer of `size` bytes made by the page's own engine (its memory is the engine's, as buffers must be),
// filled from `fd`; null when it cannot be made or read.
JSCValue* read_into_page(WebKitWebPage* page, int fd, std::size_t size)
{
    auto found = g_contexts.find(webkit_web_page_get_id(page));
    if (found == g_contexts.end())
        return nullptr;
    auto* context = found->second;
    auto* constructor = jsc_context_get_value(context, "ArrayBuffer");
    JSCValue* buffer = nullptr;
    if (jsc_value_is_constructor(constructor))
        buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    g_object_unref(constructor);
    if (!buffer)
        return nullptr;
    gsize length = 0;
    void* data = jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
    if (length != size || (size > 0 && !data) || !read_exactly(fd, data, size)) {
        g_object_unref(buffer);
        return nullptr;
    }
    return buffer;
}

void reply(WebKitUserMessage* message, bool ok)
{
    webkit_user_message_send_reply(message, webkit_user_message_new(BYTES_MESSAGE, g_variant_new_boolean(ok)));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept
{
    if (g_strcmp0(webkit_user_message_get_name(message), BYTES_MESSAGE) != 0)
        return FALSE;
    auto* parameters = webkit_user_message_get_parameters(message);
    auto* fds = webkit_user_message_get_fd_list(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(dt)")) || !fds
        || g_unix_fd_list_get_length(fds) != 1) {
        reply(message, false);
        return TRUE;
    }
    double handle = 0;
    guint64 size = 0;
    g_variant_get(parameters, "(dt)", &handle, &size);
    int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0 || size > MAX_BYTES) {
        if (fd >= 0)
            ::close(fd);
        reply(message, false);
        return TRUE;
    }
    auto* buffer = read_into_page(page, fd, static_cast<std::size_t>(size));
    ::close(fd);
    if (!buffer) {
        reply(message, false);
        return TRUE;
    }
    while (g_waiting.size() >= MAX_WAITING) {
        g_object_unref(g_waiting.front().buffer);
        g_waiting.pop_front();
    }
    g_waiting.push_back({ webkit_web_page_get_id(page), handle, buffer });
    reply(message, true);
    return TRUE;
}

// The page's call: the bytes waiting for it under `handle` as their ArrayBuffer, once, or undefined.
JSCValue* take_bytes(double handle, gpointer page) noexcept
{
    for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
        if (it->page == GPOINTER_TO_SIZE(page) && it->handle == handle) {
            auto* buffer = it->buffer;
            g_waiting.erase(it);
            return buffer;
        }
    }
    return jsc_value_new_undefined(jsc_context_get_current());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    // Only the main frame: frames inside the page get nothing. A new document drops what the old one never took.
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto const id = webkit_web_page_get_id(page);
    drop_waiting(id);
    auto* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* function = jsc_value_new_function(context, TAKE_FUNCTION, G_CALLBACK(take_bytes), GSIZE_TO_POINTER(id),
        nullptr, JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE);
    jsc_context_set_value(context, TAKE_FUNCTION, function);
    g_object_unref(function);
    auto [entry, added] = g_contexts.try_emplace(id, context);
    if (!added) {
        g_object_unref(entry->second);
        entry->second = context;
    }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    // Tells the application that this page can take bytes; it sends none before.
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(READY_MESSAGE, nullptr), nullptr, nullptr, nullptr);
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
