#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::shell {

struct Asset {
    std::string body;
    std::string_view content_type;
};

// Exact-path lookup ("/index.html", "/assets/x.js"); no disk fallback; nullopt for an unknown path.
std::optional<Asset> lookup_asset(std::string_view path);
std::span<std::string_view const> asset_paths();

// The page scripts' hashes ("'sha256-…'"), sorted, for the CSP.
std::span<std::string_view const> script_hashes();

std::string_view content_type_for(std::string_view path);

}
