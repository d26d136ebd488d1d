#pragma once

#include <gio/gio.h>

#include <string>

namespace quorvel::testing {

// Asks the bus for `name` as a fake service's own. Answers what went wrong ("" when the name is ours); a failed
// call leaves its reason in `error`. Flag 4: fail rather than queue when someone else owns the name.
inline std::string request_bus_name(GDBusConnection* connection, char const* name, GError** error)
{
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
    if (!reply)
        return {};
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    return outcome == 1 ? std::string {} : std::string { "the name is owned by someone else" };
}

}
