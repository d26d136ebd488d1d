#include "quorvel/auth/credential_store.hpp"

namespace quorvel {

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string const& entry)
{
    if (fail_open)
        return fail(ErrorKind::Storage, CREDENTIAL_OPEN_FAILED);
    if (fail_get)
        return fail(ErrorKind::Storage, CREDENTIAL_READ_FAILED);
    std::lock_guard lock { m_mutex };
    auto it = m_entries.find(entry);
    if (it == m_entries.end())
        return std::optional<std::string> {};
    return std::optional<std::string> { it->second };
}

Result<void> MemoryCredentialStore::set(std::string const& entry, std::string const& secret)
{
    if (fail_open)
        return fail(ErrorKind::Storage, CREDENTIAL_OPEN_FAILED);
    if (fail_set)
        return fail(ErrorKind::Storage, CREDENTIAL_SAVE_FAILED);
    std::lock_guard lock { m_mutex };
    m_entries[entry] = secret;
    return {};
}

Result<void> MemoryCredentialStore::remove(std::string const& entry)
{
    if (fail_open)
        return fail(ErrorKind::Storage, CREDENTIAL_OPEN_FAILED);
    if (fail_remove)
        return fail(ErrorKind::Storage, CREDENTIAL_REMOVE_FAILED);
    std::lock_guard lock { m_mutex };
    m_entries.erase(entry);
    return {};
}

std::map<std::string, std::string> MemoryCredentialStore::entries()
{
    std::lock_guard lock { m_mutex };
    return m_entries;
}

}
