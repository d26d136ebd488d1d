#pragma once

#include <string_view>

#include "config/version.hpp"

namespace quorvel::config {

inline constexpr std::string_view PRODUCT_NAME = "Quorvel";
inline constexpr std::string_view IDENTIFIER = "com.quorvel.desktop";
inline constexpr std::string_view VERSION = QUORVEL_VERSION;
// The platform name the update service knows this build by.
inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";

// Update packages are accepted only when signed by the key that pairs with this one
// (the base64 form of a minisign public-key file). A public key: shipping it is safe.
inline constexpr std::string_view UPDATER_PUBKEY
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDMxNEQ5RUExOEJFRDJENwpSV1RYMHI0WTZ0a1VROUdoR01ZZFR2RTRTUSttbXkw"
      "S0hlVHdnVC9WTUdudDdkdGNvMXpYcGROdAo=";

}
