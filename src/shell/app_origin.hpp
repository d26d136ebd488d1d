#pragma once

#include <string>
#include <string_view>

namespace quorvel::shell {

// The page origin every window loads and the bridge answers.
inline constexpr std::string_view APP_SCHEME = "quorvel";
inline constexpr std::string_view APP_ORIGIN = "quorvel://localhost";

// True for a URI of the app origin: the origin followed by its path, so "quorvel://localhost.evil/" never matches.
bool is_app_origin(std::string_view uri);
// The address of a page of the embedded web interface ("index.html" → "quorvel://localhost/index.html").
std::string page_uri(std::string_view page);

}
