// The baseline of the start-up benchmark: a bare GTK window with one web view that loads the same embedded
// page through the same kind of custom scheme, and nothing else. Prints "first-load" on standard error when
// the page has loaded, and the same start-up lines as the app when QUORVEL_REPORT_FIRST_LOAD is set.

#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/asset_table.hpp"
#include "shell/startup_report.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) noexcept
{
    auto const* raw = webkit_uri_scheme_request_get_path(request);
    std::string path = raw && std::string_view(raw) != "/" ? raw : "/index.html";
    auto asset = quorvel::shell::lookup_asset(path);
    std::string body = asset ? asset->body : std::string("Not found");
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(
        headers, "Content-Type", asset ? std::string(asset->content_type).c_str() : "text/plain");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    auto* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "quorvel", serve, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quorvel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvel");
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    auto* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (g_getenv("QUORVEL_REPORT_FIRST_LOAD"))
        quorvel::shell::install_startup_report(view, content);
    else
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
            static bool reported = false;
            if (event == WEBKIT_LOAD_FINISHED && !reported) {
                reported = true;
                std::fputs("first-load\n", stderr);
            }
        }),
            nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "quorvel://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
