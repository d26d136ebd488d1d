#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/url/whatwg_url.hpp"

namespace quorvel {

inline constexpr std::string_view DEFAULT_API_URL = "https://api.quorvel.com";
inline constexpr std::string_view DEFAULT_PORTAL_URL = "https://app.quorvel.com";

inline constexpr char const* API_URL_VARIABLE = "QUORVEL_API_URL";
inline constexpr char const* PORTAL_URL_VARIABLE = "QUORVEL_PORTAL_URL";

// Reads one environment variable; the process environment unless a test passes its own.
using EnvironmentLookup = std::function<std::optional<std::string>(char const* name)>;
std::optional<std::string> process_environment(char const* name);

// Whether plain http is allowed for a host, as the URL parser serializes it.
bool is_local_host(std::string_view host);

// Checks an endpoint so that a remote one is always reached over HTTPS. Errors are sentences naming the
// variable or the endpoint's label.
[[nodiscard]] std::expected<url::Url, std::string> validate_base_url(
    std::string_view text, std::string_view variable, std::string_view label);

// The API base URL from QUORVEL_API_URL or the built-in default, validated.
[[nodiscard]] std::expected<url::Url, std::string> api_base_url(EnvironmentLookup const& environment = process_environment);
// The portal URL from QUORVEL_PORTAL_URL or the built-in default, validated, without trailing '/'.
[[nodiscard]] std::expected<std::string, std::string> portal_url(EnvironmentLookup const& environment = process_environment);

// Every trailing '/' removed.
std::string trim_base_url(std::string_view url);
// The base without trailing '/' followed by the path, unchanged.
std::string api_url(std::string_view base, std::string_view path);

}
