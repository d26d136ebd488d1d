#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvel/process_caps.hpp"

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

// The one-shot "media prepare" run holds itself to these before it opens the file: past the image bounds above, a
// decoder (video, PDF, 3D model) fed a hostile file ends this run, not the machine's memory. The largest image
// taken (100 megapixels, 400 MB decoded, once more if turned upright) and real models fit well inside; the CPU
// time stays under the app's 180 s deadline.
inline constexpr ProcessCaps MEDIA_PREPARE_CAPS { .address_space_allowance = 3ull * 1024 * 1024 * 1024,
    .cpu = std::chrono::seconds(170) };

nlohmann::json prepare_media(std::string const& workspace, std::string const& id, MediaLimits const& limits = {});

}
