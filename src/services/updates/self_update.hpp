#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvel/endpoints.hpp"

namespace quorvel {

// True once start-up has registered the self-updater; never reset. The update commands read it.
extern std::atomic<bool> SELF_UPDATE_ENABLED;

inline constexpr std::string_view UPDATE_ENDPOINT_PATH = "/v1/app/update/{{target}}/{{arch}}/{{current_version}}";

// Decides self-update before any window exists: on only for an https endpoint and a non-blank public key.
// When on, sets SELF_UPDATE_ENABLED and answers the updater's configuration entry
// {"pubkey", "endpoints": [endpoint]}; when off, answers nothing and logs nothing.
std::optional<nlohmann::ordered_json> decide_self_update(
    std::string_view public_key, EnvironmentLookup const& environment = process_environment);

}
