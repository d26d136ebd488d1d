#include "services/updates/self_update.hpp"

#include "quorvel/text/utf8.hpp"

namespace quorvel {

std::atomic<bool> SELF_UPDATE_ENABLED { false };

std::optional<nlohmann::ordered_json> decide_self_update(std::string_view public_key, EnvironmentLookup const& environment)
{
    auto base = api_base_url(environment);
    if (!base)
        return std::nullopt;
    auto key = text::trim(public_key, text::is_white_space);
    if (key.empty())
        return std::nullopt;
    auto endpoint = api_url(base->href(), UPDATE_ENDPOINT_PATH);
    // Byte-wise on purpose: only the exact lower-case scheme counts.
    if (!endpoint.starts_with("https://"))
        return std::nullopt;
    nlohmann::ordered_json entry;
    entry["pubkey"] = std::string(key);
    entry["endpoints"] = nlohmann::ordered_json::array({ endpoint });
    SELF_UPDATE_ENABLED.store(true, std::memory_order_seq_cst);
    return entry;
}

}
