#include <cstring>

#include "log/logging.hpp"
#include "config/app_config.hpp"
#include "assets/asset_table.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    void finish(WebKitURISchemeRequest* request, int status, char const* reason, std::string body,
        std::string_view content_type)
    {
        auto* bytes = g_bytes_new(body.data(), body.size());
        auto* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, status, reason);
        webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Also as a header: the headers below replace what set_content_type() recorded.
        soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", config::content_security_policy().c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers); // Takes the headers.
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Pages come only from the embedded asset table, by exact path: nothing is read from disk.
    void serve(WebKitURISchemeRequest* request, gpointer) noexcept
    {
        try {
            auto* uri = webkit_uri_scheme_request_get_uri(request);
            auto const* raw_path = webkit_uri_scheme_request_get_path(request);
            std::string_view path = raw_path ? raw_path : "";
            if (!is_app_origin(uri)) {
                finish(request, 404, "Not Found", "Not found", "text/plain");
                return;
            }
            std::string request_path = path.empty() || path == "/" ? "/index.html" : std::string(path);
            auto asset = lookup_asset(request_path);
            if (!asset) {
                finish(request, 404, "Not Found", "Not found", "text/plain");
                return;
            }
            finish(request, 200, "OK", std::move(asset->body), asset->content_type);
        } catch (std::exception const& e) {
            log::error(log::CORE, "Serving a page failed: {}", e.what());
            auto* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    }

}

void register_app_scheme(WebKitWebContext* context)
{
    std::string scheme { APP_SCHEME };
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}
