#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel/error.hpp"

namespace quorvel {

inline constexpr char const* CREDENTIAL_SERVICE = "com.quorvel.desktop";

inline constexpr char const* CREDENTIAL_OPEN_FAILED = "Can't open the system credential store.";
inline constexpr char const* CREDENTIAL_READ_FAILED = "Can't read Quorvel credentials from the system credential store.";
inline constexpr char const* CREDENTIAL_SAVE_FAILED = "Can't save credentials to the system credential store.";
inline constexpr char const* CREDENTIAL_REMOVE_FAILED = "Can't remove credentials from the system credential store.";

// The secrets kept across restarts, by entry name. Implementations hold no session state and are safe
// from any thread; every call reaches the store anew.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // None when the entry does not exist.
    [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string const& entry) = 0;
    // Creates or replaces the entry.
    [[nodiscard]] virtual Result<void> set(std::string const& entry, std::string const& secret) = 0;
    // A missing entry counts as removed.
    [[nodiscard]] virtual Result<void> remove(std::string const& entry) = 0;
};

// Keeps entries in memory; each operation can be made to fail, for tests.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string const& entry) override;
    Result<void> set(std::string const& entry, std::string const& secret) override;
    Result<void> remove(std::string const& entry) override;

    std::map<std::string, std::string> entries();

    std::atomic<bool> fail_open { false };
    std::atomic<bool> fail_get { false };
    std::atomic<bool> fail_set { false };
    std::atomic<bool> fail_remove { false };

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
};

}
