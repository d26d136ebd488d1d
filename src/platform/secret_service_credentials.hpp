#pragma once

#include "quorvel/auth/credential_store.hpp"

namespace quorvel::platform {

// The desktop's Secret Service (libsecret): one item per entry, found by the attributes service and entry.
// There is no plain-file fallback: without a Secret Service every operation fails with a storage error.
class SecretServiceCredentials final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string const& entry) override;
    Result<void> set(std::string const& entry, std::string const& secret) override;
    Result<void> remove(std::string const& entry) override;
};

}
