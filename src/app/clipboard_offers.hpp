#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/state/app_handle.hpp"

// What the clipboard offers, told to the page by target names only (never its content). A page must decide at once,
// inside its paste event, whether a paste attaches or types text; reading the web view's clipboard for that makes the
// web view ask the owner for several targets, and an owner that answers every target with its image (xclip does)
// then sends the whole image again each time, for seconds, while the page waits.

namespace quorvel {

inline constexpr char const* CLIPBOARD_OFFERS_EVENT = "quorvel://clipboard-offers";

// {"offers": [names]} or {"offers": null} while a new owner's offers are read, or when nobody answered.
nlohmann::ordered_json clipboard_offers_payload(std::optional<std::vector<std::string>> const& offers);

// Reads the offers now and tells every page listening.
void announce_clipboard_offers(AppHandle& app);

// Once per app: whenever the clipboard gets a new owner the pages hear null at once, then the new offers.
void watch_clipboard_offers(AppHandle& app);

}
