#pragma once

#include <expected>
#include <string>

namespace quorvel::platform {

// Hands a URI ("https://…", "mailto:…") or an absolute file path to the desktop's default application
// through GIO. Nothing runs through a shell; returns once the request is handed over.
std::expected<void, std::string> open_with_default_app(std::string const& url_or_path);

}
