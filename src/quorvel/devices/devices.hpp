#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

inline constexpr std::string_view DEVICES_TARGET = "quorvel_lib::quorvel::devices";

// This computer's device record for one endpoint and account; the credential never reaches the page.
struct StoredDevice {
    std::string device_id;
    std::string credential;
    std::string name;

    bool operator==(StoredDevice const&) const = default;
};

struct EnsuredDevice {
    LocalDevice local;
    StoredDevice stored;
};

// Controls dropped, white space trimmed, at most 80 characters, "Quorvel computer" when nothing is left.
std::string clean_device_name(std::string_view name);
std::string encode_stored_device(StoredDevice const& device);
// None for anything but an object with the three members as strings, each once.
std::optional<StoredDevice> parse_stored_device(std::string_view text);

// Reuses the stored record while the API still lists it, otherwise registers this computer. Overlapping
// calls wait for each other (their tasks, not their threads).
[[nodiscard]] asio::awaitable<Result<EnsuredDevice>> ensure_device(ApiContext& api, std::string account_id, std::string name);

}
