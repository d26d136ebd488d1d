#include "shell/page_bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include <gio/gunixfdlist.h>

#include "log/logging.hpp"
#include "platform/xdg_paths.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    constexpr char const* BYTES_MESSAGE = "quorvel-page-bytes";
    constexpr char const* READY_MESSAGE = "quorvel-page-bytes-ready";
    constexpr char const* MODULE_FILE = "libquorvel-page-bytes.so";

    // A handle the page cannot guess: an integer a JavaScript number holds exactly.
    double new_handle()
    {
        static std::mt19937_64 generator { std::random_device {}() };
        std::uniform_int_distribution<std::uint64_t> pick { 1, (std::uint64_t { 1 } << 53) - 1 };
        return static_cast<double>(pick(generator));
    }

    struct Sending {
        double handle;
        std::move_only_function<void(std::optional<double>)> done;
    };

    void on_sent(GObject* source, GAsyncResult* result, gpointer data) noexcept
    {
        std::unique_ptr<Sending> sending { static_cast<Sending*>(data) };
        GError* error = nullptr;
        auto* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool taken = false;
        if (answer) {
            auto* parameters = webkit_user_message_get_parameters(answer);
            taken = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)
                && g_variant_get_boolean(parameters);
            g_object_unref(answer);
        } else {
            log::warn(log::CORE, "The page did not take a preview file: {}", error ? error->message : "no answer");
        }
        g_clear_error(&error);
        sending->done(taken ? std::optional<double>(sending->handle) : std::nullopt);
    }

}

void enable_page_bytes(WebKitWebContext* context)
{
    auto resources = platform::resources_dir();
    if (!resources)
        return;
    auto folder = *resources / "web-extensions";
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / MODULE_FILE, error))
        webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

void follow_page_bytes(ShellWindow& window)
{
    g_signal_connect(window.view, "user-message-received",
        G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept -> gboolean {
            if (g_strcmp0(webkit_user_message_get_name(message), READY_MESSAGE) != 0)
                return FALSE;
            auto* window = static_cast<ShellWindow*>(data);
            // Once per window: the installed layout check reads this line.
            if (!window->page_bytes)
                log::info(log::CORE, "The page bytes module is loaded in the web process");
            window->page_bytes = true;
            return TRUE;
        }),
        &window);
    // A new web process makes a new page, which says again whether it has the module.
    g_signal_connect(window.view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept {
            static_cast<ShellWindow*>(data)->page_bytes = false;
        }),
        &window);
}

void send_page_bytes(
    WebKitWebView* view, artifacts::PreviewFile file, std::move_only_function<void(std::optional<double>)> done)
{
    GError* error = nullptr;
    auto* fds = g_unix_fd_list_new();
    // The list holds its own copy of the descriptor; the file's own closes with `file`.
    if (g_unix_fd_list_append(fds, file.fd.get(), &error) < 0) {
        log::warn(log::CORE, "A preview file could not be passed on: {}", error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(fds);
        done(std::nullopt);
        return;
    }
    auto handle = new_handle();
    auto* message = webkit_user_message_new_with_fd_list(
        BYTES_MESSAGE, g_variant_new("(dt)", handle, static_cast<guint64>(file.size)), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view, message, nullptr, on_sent, new Sending { handle, std::move(done) });
}

}
