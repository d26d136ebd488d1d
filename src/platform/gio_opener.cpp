#include "platform/gio_opener.hpp"

#include <gio/gio.h>

#include "platform/own_environment.hpp"
#include "quorvel/c_ptr.hpp"

namespace quorvel::platform {

std::expected<void, std::string> open_with_default_app(std::string const& url_or_path)
{
    CPtr<gchar, g_free> uri;
    if (!url_or_path.empty() && url_or_path.front() == '/') {
        GError* error = nullptr;
        uri.reset(g_filename_to_uri(url_or_path.c_str(), nullptr, &error));
        if (!uri) {
            std::string message = error ? error->message : "not a file path";
            g_clear_error(&error);
            return std::unexpected(message);
        }
    } else {
        uri.reset(g_strdup(url_or_path.c_str()));
    }
    CPtr<GAppLaunchContext, g_object_unref> context { g_app_launch_context_new() };
    for (auto const& name : own_variables())
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), context.get(), &error)) {
        std::string message = error ? error->message : "no application";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

}
