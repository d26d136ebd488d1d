#include "platform/secret_service_credentials.hpp"

#include <libsecret/secret.h>

#include "quorvel/c_ptr.hpp"

namespace quorvel::platform {

namespace {

SecretSchema const* schema()
{
    static SecretSchema const value = {
        "com.quorvel.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "entry", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Errors about reaching the service (no bus, no daemon, locked and not unlockable) mean the store could
// not be opened; the rest are failures of the operation itself.
bool is_open_failure(GError const* error)
{
    return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR
        || (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
}

using ErrorPtr = CPtr<GError, g_error_free>;

}

Result<std::optional<std::string>> SecretServiceCredentials::get(std::string const& entry)
{
    GError* raw_error = nullptr;
    gchar* secret = secret_password_lookup_sync(
        schema(), nullptr, &raw_error, "service", CREDENTIAL_SERVICE, "entry", entry.c_str(), nullptr);
    ErrorPtr error { raw_error };
    if (error)
        return fail(ErrorKind::Storage, is_open_failure(error.get()) ? CREDENTIAL_OPEN_FAILED : CREDENTIAL_READ_FAILED);
    if (!secret)
        return std::optional<std::string> {};
    std::string value(secret);
    secret_password_free(secret); // Wipes the service's copy.
    return std::optional<std::string> { std::move(value) };
}

Result<void> SecretServiceCredentials::set(std::string const& entry, std::string const& secret)
{
    GError* raw_error = nullptr;
    auto label = std::string("Quorvel ") + entry;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
        nullptr, &raw_error, "service", CREDENTIAL_SERVICE, "entry", entry.c_str(), nullptr);
    ErrorPtr error { raw_error };
    if (error)
        return fail(ErrorKind::Storage, is_open_failure(error.get()) ? CREDENTIAL_OPEN_FAILED : CREDENTIAL_SAVE_FAILED);
    if (!stored)
        return fail(ErrorKind::Storage, CREDENTIAL_SAVE_FAILED);
    return {};
}

Result<void> SecretServiceCredentials::remove(std::string const& entry)
{
    GError* raw_error = nullptr;
    // FALSE without an error means there was nothing to remove, which counts as removed.
    secret_password_clear_sync(schema(), nullptr, &raw_error, "service", CREDENTIAL_SERVICE, "entry", entry.c_str(), nullptr);
    ErrorPtr error { raw_error };
    if (error)
        return fail(ErrorKind::Storage, is_open_failure(error.get()) ? CREDENTIAL_OPEN_FAILED : CREDENTIAL_REMOVE_FAILED);
    return {};
}

}
