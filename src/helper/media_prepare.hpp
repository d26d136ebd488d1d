#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// `media prepare --workspace P --id ID`: open an imported attachment, describe it and write its thumbnail into
// the attachment's derived folder. Answers {"status": "ready", "meta": {...}} or {"status": "failed",
// "message": "..."}. Nothing is written outside the project's attachment store.

namespace quorvel::helper {

// Images larger than this are refused before their pixels are decoded: a small file can claim a picture that
// would take gigabytes to hold.
struct MediaLimits {
    std::uint32_t max_side { 65'535 };
    std::uint64_t max_pixels { 100'000'000 };
};

nlohmann::json prepare_media(std::string const& workspace, std::string const& id, MediaLimits const& limits = {});

}
