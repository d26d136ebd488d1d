#include "quorvel/api/api_proxy.hpp"

#include <algorithm>

#include "quorvel/api/asset_preview.hpp"
#include "quorvel/auth/session_manager.hpp"

namespace quorvel {

namespace {

constexpr char const* PATH_NOT_ALLOWED = "Path not allowed";

bool is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_id_text(std::string_view text)
{
    return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
}

// The tests of the routes that have their own commands or live in the portal (steps 9 to 13).
std::optional<std::string> dedicated_route_refusal(std::string_view method, std::string_view path)
{
    if (method == "POST" && path == "/v1/devices")
        return "Device registration is handled by the desktop app";
    if (path.ends_with("/connect") || path.ends_with("/events"))
        return "Streaming endpoints have dedicated commands";
    if (path.starts_with("/v1/billing/")) {
        if (!((method == "GET" && path == "/v1/billing/summary") || (method == "POST" && path == "/v1/billing/extra-usage")))
            return "Billing is managed in the web portal";
    }
    if (path.starts_with("/v1/app/")) {
        if (!(method == "GET" && path == "/v1/app/status"))
            return "Updates are handled by the desktop app";
    }
    if (path == "/v1/releases" || path.starts_with("/v1/releases/"))
        return "Updates are handled by the desktop app";
    if (method == "POST" && path == "/account")
        return PATH_NOT_ALLOWED;
    return std::nullopt;
}

std::optional<std::string> assets_permission_refusal(std::string_view method, std::string_view path, std::string_view query)
{
    if (path.ends_with("/assets-permission") && !(method == "POST" && query.empty() && is_assets_permission_path(path)))
        return PATH_NOT_ALLOWED;
    return std::nullopt;
}

}

bool is_assets_permission_path(std::string_view path)
{
    constexpr std::string_view PREFIX = "/v1/runs/";
    constexpr std::string_view SUFFIX = "/assets-permission";
    if (path.size() < PREFIX.size() + SUFFIX.size() || !path.starts_with(PREFIX) || !path.ends_with(SUFFIX))
        return false;
    return is_id_text(path.substr(PREFIX.size(), path.size() - PREFIX.size() - SUFFIX.size()));
}

std::string_view api_path_tail(std::string_view path)
{
    return path.size() >= 4 ? path.substr(4) : std::string_view {};
}

bool is_api_path_text(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return is_alnum(c) || c == '/' || c == '_' || c == '-'; });
}

bool is_api_query_text(std::string_view text)
{
    return std::ranges::all_of(
        text, [](char c) { return is_alnum(c) || c == '%' || c == '&' || c == '-' || c == '.' || c == '=' || c == '_'; });
}

std::optional<std::string> proxy_refusal(std::string_view method, std::string_view path)
{
    if (method != "GET" && method != "POST" && method != "PATCH" && method != "DELETE")
        return "Method not allowed";
    if (method == "PATCH" || method == "DELETE") {
        constexpr std::string_view PREFIX = "/v1/sessions/";
        if (!path.starts_with(PREFIX) || !is_id_text(path.substr(PREFIX.size())))
            return PATH_NOT_ALLOWED;
        return std::nullopt;
    }
    auto question = path.find('?');
    auto part = path.substr(0, question);
    auto query = question == std::string_view::npos ? std::string_view {} : path.substr(question + 1);

    if (part == "/v1/assets" || part.starts_with("/v1/assets/")) {
        if (method == "GET" && is_asset_preview_path(part))
            return "Previews have a dedicated command";
        return PATH_NOT_ALLOWED;
    }
    // The same routes written with trailing '/' are the same routes to most servers: test both forms.
    auto bare = part;
    while (bare.size() > 4 && bare.ends_with('/'))
        bare.remove_suffix(1);
    if (auto refusal = assets_permission_refusal(method, part, query))
        return refusal;
    if (auto refusal = assets_permission_refusal(method, bare, query))
        return refusal;
    bool allowed_path = part == "/account"
        || (part.starts_with("/v1/") && part.size() <= 199 && is_api_path_text(api_path_tail(part)));
    if (!allowed_path)
        return PATH_NOT_ALLOWED;
    if (query.size() > 199 || !is_api_query_text(query))
        return PATH_NOT_ALLOWED;
    if (part.find("//") != std::string_view::npos)
        return PATH_NOT_ALLOWED;
    if (auto refusal = dedicated_route_refusal(method, part))
        return refusal;
    if (auto refusal = dedicated_route_refusal(method, bare))
        return refusal;
    return std::nullopt;
}

asio::awaitable<Result<nlohmann::json>> proxy_api_request(
    ApiContext& api, std::string method, std::string path, std::optional<nlohmann::json> body)
{
    if (auto refusal = proxy_refusal(method, path))
        co_return fail(ErrorKind::Validation, std::move(*refusal));
    std::optional<nlohmann::json> sent;
    if (body && !body->is_null())
        sent = std::move(body);
    co_return co_await api_send_authorized(api, std::move(method), std::move(path), std::move(sent));
}

}
