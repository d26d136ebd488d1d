#pragma once

#include <string>

#include <nlohmann/json.hpp>

// `media prepare --workspace P --id ID`: open an imported attachment, describe it and write its thumbnail into
// the attachment's derived folder. Answers {"status": "ready", "meta": {...}} or {"status": "failed",
// "message": "..."}. Nothing is written outside the project's attachment store.

namespace quorvel::helper {

nlohmann::json prepare_media(std::string const& workspace, std::string const& id);

}
