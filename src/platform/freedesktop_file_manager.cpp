#include "platform/freedesktop_file_manager.hpp"

#include <gio/gio.h>

#include "quorvel/c_ptr.hpp"

namespace quorvel::platform {

namespace {

constexpr char const* SERVICE_NAME = "org.freedesktop.FileManager1";
constexpr char const* OBJECT_PATH = "/org/freedesktop/FileManager1";
constexpr char const* INTERFACE_NAME = "org.freedesktop.FileManager1";

std::string take_message(GError*& error, char const* fallback)
{
    if (!error)
        return fallback;
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    g_clear_error(&error);
    return message;
}

}

FreedesktopFileManager::FreedesktopFileManager(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

std::expected<void, std::string> FreedesktopFileManager::show_items(std::vector<std::filesystem::path> const& items)
{
    GError* error = nullptr;
    // File URIs are what the interface takes; GLib escapes every byte a URI cannot carry as it is.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (auto const& item : items) {
        CPtr<gchar, g_free> uri { g_filename_to_uri(item.c_str(), nullptr, &error) };
        if (!uri) {
            g_variant_builder_clear(&uris);
            return std::unexpected(take_message(error, "not an absolute path"));
        }
        g_variant_builder_add(&uris, "s", uri.get());
    }

    CPtr<gchar, g_free> address { g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error) };
    if (!address) {
        g_variant_builder_clear(&uris);
        return std::unexpected(take_message(error, "no session bus"));
    }
    CPtr<GDBusConnection, g_object_unref> connection { g_dbus_connection_new_for_address_sync(address.get(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error) };
    if (!connection) {
        g_variant_builder_clear(&uris);
        return std::unexpected(take_message(error, "cannot connect to the session bus"));
    }
    // Floating: the call takes ownership. No start-up id: the window is not tied to a launch notification.
    GVariant* parameters = g_variant_new("(ass)", &uris, "");
    CPtr<GVariant, g_variant_unref> reply { g_dbus_connection_call_sync(connection.get(), SERVICE_NAME, OBJECT_PATH,
        INTERFACE_NAME, "ShowItems", parameters, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(m_timeout.count()), nullptr, &error) };
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply)
        return std::unexpected(take_message(error, "the file manager did not answer"));
    return {};
}

std::shared_ptr<FileManager> desktop_file_manager()
{
    static auto const service = std::make_shared<FreedesktopFileManager>();
    return service;
}

}
