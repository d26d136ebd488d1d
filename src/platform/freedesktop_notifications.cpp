#include "platform/freedesktop_notifications.hpp"

#include <gio/gio.h>

#include <string_view>

#include "config/launcher_entry.hpp"
#include "quorvel/c_ptr.hpp"

namespace quorvel::platform {

namespace {

constexpr char const* SERVICE_NAME = "org.freedesktop.Notifications";
constexpr char const* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr char const* INTERFACE_NAME = "org.freedesktop.Notifications";
// Asks the server to apply its own default display time.
constexpr gint32 DEFAULT_EXPIRY = -1;

std::string take_message(GError*& error, char const* fallback)
{
    if (!error)
        return fallback;
    // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ..." reads better without the remote error name.
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    g_clear_error(&error);
    return message;
}

// D-Bus texts are UTF-8 without NUL; GLib would abort on anything else.
bool is_bus_text(std::string_view text)
{
    return text.find('\0') == std::string_view::npos && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Whether the server reads markup in what it shows. An unanswered question counts as yes: escaped text shown
// as it is beats text that can change how a notification looks or what it links to.
bool reads_markup(GDBusConnection* connection, std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    CPtr<GVariant, g_variant_unref> reply { g_dbus_connection_call_sync(connection, SERVICE_NAME, OBJECT_PATH,
        INTERFACE_NAME, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(timeout.count()), nullptr, &error) };
    if (!reply) {
        g_clear_error(&error);
        return true;
    }
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply.get(), "(as)", &capabilities);
    bool markup = false;
    char const* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability))
        markup = markup || std::string_view(capability) == "body-markup";
    g_variant_iter_free(capabilities);
    return markup;
}

}

std::string escape_notification_markup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

FreedesktopNotifications::FreedesktopNotifications(std::string app_name, std::chrono::milliseconds timeout)
    : m_app_name(std::move(app_name))
    , m_timeout(timeout)
{
}

std::expected<void, std::string> FreedesktopNotifications::show(Notification const& notification)
{
    std::string title = notification.title;
    std::string body = notification.body.value_or(std::string {});
    if (!is_bus_text(title) || !is_bus_text(body))
        return std::unexpected(std::string("the text is not valid UTF-8 or holds a NUL character"));

    GError* error = nullptr;
    CPtr<gchar, g_free> address { g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error) };
    if (!address)
        return std::unexpected(take_message(error, "no session bus"));
    CPtr<GDBusConnection, g_object_unref> connection { g_dbus_connection_new_for_address_sync(address.get(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error) };
    if (!connection)
        return std::unexpected(take_message(error, "cannot connect to the session bus"));

    // Such servers would take a body holding "<a href=...>" or "<img src=...>" as markup. The title is always
    // plain text to them, so it is sent as it is: escaped, "R&D" would show as "R&amp;D".
    if (reads_markup(connection.get(), m_timeout))
        body = escape_notification_markup(body);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The server shows the launcher's name and icon for the app's notifications.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(config::DESKTOP_ENTRY_ID).c_str()));
    // Floating: the call below takes ownership of the parameters.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), guint32 { 0 }, "",
        title.c_str(), body.c_str(), &actions, &hints, DEFAULT_EXPIRY);
    CPtr<GVariant, g_variant_unref> reply { g_dbus_connection_call_sync(connection.get(), SERVICE_NAME, OBJECT_PATH,
        INTERFACE_NAME, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(m_timeout.count()), nullptr, &error) };
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply)
        return std::unexpected(take_message(error, "the notification service did not answer"));
    return {};
}

std::shared_ptr<NotificationService> desktop_notifications()
{
    static auto const service = std::make_shared<FreedesktopNotifications>();
    return service;
}

}
