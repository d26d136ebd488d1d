#include "quorvel/api/asset_preview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quorvel/api/api_client.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/endpoints.hpp"

namespace quorvel {

namespace {

constexpr char const* TOO_LARGE = "The preview is too large.";

bool is_library_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_path_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}

std::optional<std::string> parse_asset_id(std::string_view id)
{
    auto colon = id.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto library = id.substr(0, colon);
    auto path = id.substr(colon + 1);
    if (library.empty() || library.size() > 32 || !std::ranges::all_of(library, is_library_char))
        return std::nullopt;
    if (path.empty() || path.size() > 160 || !std::ranges::all_of(path, is_path_char) || path.front() == '.'
        || path.find("..") != std::string_view::npos)
        return std::nullopt;
    return fmt::format("/v1/assets/{}%3A{}/preview", library, path);
}

bool is_asset_preview_path(std::string_view path)
{
    constexpr std::string_view PREFIX = "/v1/assets/";
    constexpr std::string_view SUFFIX = "/preview";
    if (path.size() < 19 || !path.starts_with(PREFIX) || !path.ends_with(SUFFIX))
        return false;
    auto middle = path.substr(PREFIX.size(), path.size() - PREFIX.size() - SUFFIX.size());
    auto escape = middle.find("%3A");
    if (escape == std::string_view::npos)
        return false;
    auto id = fmt::format("{}:{}", middle.substr(0, escape), middle.substr(escape + 3));
    auto rebuilt = parse_asset_id(id);
    return rebuilt && *rebuilt == path;
}

std::optional<std::string> sniff_image(std::string_view bytes)
{
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return "image/png";
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF")
        return "image/jpeg";
    if (bytes.size() >= 13 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

asio::awaitable<Result<PreviewResponse>> fetch_asset_preview(
    ApiContext& api, std::string path, std::optional<std::string> token, std::size_t limit)
{
    bool too_large = false;
    std::string bytes;
    HttpRequest request;
    request.url = api_url(api.base.href(), path);
    request.timeout = api.http->settings().request_timeout;
    request.headers.emplace_back("Accept: image/png, image/jpeg, image/webp, application/json");
    if (token)
        request.headers.push_back("Authorization: Bearer " + *token);
    request.on_head = [&](long, std::optional<std::uint64_t> length) {
        too_large = length && *length > limit;
        return !too_large;
    };
    request.on_data = [&](std::string_view piece) {
        if (bytes.size() + piece.size() > limit) {
            too_large = true;
            return false;
        }
        bytes.append(piece);
        return true;
    };
    auto response = co_await api.http->perform(std::move(request));
    if (too_large)
        co_return fail(ErrorKind::Validation, TOO_LARGE);
    if (!response)
        co_return std::unexpected(api_transport_error(response.error()));
    PreviewResponse preview;
    preview.status = static_cast<std::uint16_t>(response->status);
    if (preview.status >= 200 && preview.status <= 299)
        preview.bytes = std::move(bytes);
    else
        preview.body = parse_body(bytes);
    co_return preview;
}

asio::awaitable<Result<AssetPreview>> load_asset_preview(ApiContext& api, std::string asset_id)
{
    auto path = parse_asset_id(asset_id);
    if (!path)
        co_return fail(ErrorKind::Validation, "Not a library asset");
    auto token = co_await current_access_token(api);
    if (!token)
        co_return std::unexpected(std::move(token.error()));
    auto response = co_await fetch_asset_preview(api, *path, *token, PREVIEW_LIMIT);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    if (response->status == 401) {
        if (auto refreshed = co_await refresh_session(api, *token); !refreshed)
            co_return std::unexpected(std::move(refreshed.error()));
        auto renewed = session_access_token(api);
        if (!renewed)
            co_return std::unexpected(std::move(renewed.error()));
        response = co_await fetch_asset_preview(api, *path, *renewed, PREVIEW_LIMIT);
        if (!response)
            co_return std::unexpected(std::move(response.error()));
        if (response->status == 401) {
            co_await clear_session(api);
            if (api.on_session_expired)
                api.on_session_expired();
            co_return fail(ErrorKind::SessionExpired, SESSION_EXPIRED_MESSAGE);
        }
    }
    if (response->status < 200 || response->status > 299)
        co_return std::unexpected(api_status_error(response->status, response->body));
    auto media_type = sniff_image(response->bytes);
    if (!media_type)
        co_return fail(ErrorKind::Validation, "The preview is not an image.");
    co_return AssetPreview { *media_type, base64_encode(response->bytes) };
}

}
