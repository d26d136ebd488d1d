#include "quorvel/endpoints.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

std::string resolve_endpoint_text(EnvironmentLookup const& environment, char const* variable, std::string_view fallback)
{
    auto value = environment(variable);
    // A value that is not valid UTF-8 counts as unset.
    if (value && text::is_valid_utf8(*value))
        return *value;
    return std::string(fallback);
}

}

std::optional<std::string> process_environment(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool is_local_host(std::string_view host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

std::expected<url::Url, std::string> validate_base_url(
    std::string_view text, std::string_view variable, std::string_view label)
{
    auto trimmed = text::trim(text, text::is_white_space);
    auto parsed = url::parse(trimmed);
    if (!parsed)
        return std::unexpected(fmt::format("{} is not a valid URL", variable));
    if (!parsed->username.empty() || !parsed->password.empty())
        return std::unexpected(fmt::format("{} must not contain credentials", variable));
    if (parsed->query || parsed->fragment)
        return std::unexpected(fmt::format("{} must not contain a query or fragment", variable));
    if (parsed->scheme == "http") {
        if (!is_local_host(parsed->host.value_or("")))
            return std::unexpected(fmt::format("{} must use HTTPS when it is remote", label));
    } else if (parsed->scheme != "https") {
        return std::unexpected(fmt::format("{} must be http(s)", variable));
    }
    // Special URLs keep one '/' for an empty path.
    while (parsed->path.size() > 1 && parsed->path.ends_with('/'))
        parsed->path.pop_back();
    return std::move(*parsed);
}

std::expected<url::Url, std::string> api_base_url(EnvironmentLookup const& environment)
{
    auto text = resolve_endpoint_text(environment, API_URL_VARIABLE, DEFAULT_API_URL);
    return validate_base_url(text, API_URL_VARIABLE, "A Quorvel API");
}

std::expected<std::string, std::string> portal_url(EnvironmentLookup const& environment)
{
    auto text = resolve_endpoint_text(environment, PORTAL_URL_VARIABLE, DEFAULT_PORTAL_URL);
    auto validated = validate_base_url(text, PORTAL_URL_VARIABLE, "The Quorvel portal");
    if (!validated)
        return std::unexpected(std::move(validated.error()));
    return trim_base_url(validated->href());
}

std::string trim_base_url(std::string_view url)
{
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return std::string(url);
}

std::string api_url(std::string_view base, std::string_view path)
{
    return trim_base_url(base) + std::string(path);
}

}
