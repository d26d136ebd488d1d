#include "quorvel/api/api_client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/logging.hpp"
#include "quorvel/endpoints.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/redact/known_secrets.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

constexpr std::size_t TEXT_LIMIT = 300;
constexpr std::size_t DETAILS_LIMIT = 10;

// The first `limit` Unicode scalar values.
std::string cut(std::string const& text, std::size_t limit)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

}

nlohmann::json parse_body(std::string_view text)
{
    if (text.empty())
        return nullptr;
    // Depth-limited: a hostile answer nested a million deep would otherwise overflow the stack when copied. A
    // leading byte-order mark makes it no JSON, like any other stray byte.
    auto parsed = json::parse(text, json::ParseOptions { .byte_order_mark = json::ByteOrderMark::Refused });
    return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

asio::awaitable<Result<ApiResponse>> api_send(ApiContext& api, std::string_view method, std::string_view path,
    std::optional<std::string> const& bearer, std::optional<nlohmann::json> const& body, std::stop_token stop)
{
    HttpRequest request;
    request.method = std::string(method);
    request.url = api_url(api.base.href(), path);
    request.timeout = api.http->settings().request_timeout;
    request.max_body = API_ANSWER_LIMIT;
    request.stop = std::move(stop);
    request.headers.emplace_back("Accept: application/json");
    if (bearer)
        request.headers.push_back("Authorization: Bearer " + *bearer);
    if (body) {
        // nlohmann::json keeps object members sorted, so keys go out in ascending byte order.
        request.body = json::dump(*body);
        request.headers.emplace_back("Content-Type: application/json");
    }
    auto response = co_await api.http->perform(std::move(request));
    if (!response)
        co_return std::unexpected(api_transport_error(response.error()));
    co_return ApiResponse { static_cast<std::uint16_t>(response->status), parse_body(response->body) };
}

Result<nlohmann::json> api_expect_success(ApiResponse response)
{
    if (response.status >= 200 && response.status <= 299)
        return std::move(response.body);
    return std::unexpected(api_status_error(response.status, response.body));
}

QuorvelError api_status_error(std::uint16_t status, nlohmann::json const& body)
{
    nlohmann::json const* error = nullptr;
    if (body.is_object()) {
        if (auto it = body.find("error"); it != body.end())
            error = &*it;
    }
    ErrorKind kind = ErrorKind::Http;
    switch (status) {
    case 400:
    case 422:
        kind = ErrorKind::Validation;
        break;
    case 401:
        kind = ErrorKind::Unauthorized;
        break;
    case 404:
        kind = ErrorKind::NotFound;
        break;
    case 409:
        kind = ErrorKind::Conflict;
        break;
    case 429:
        kind = ErrorKind::RateLimited;
        break;
    default:
        break;
    }
    auto member = [&](char const* key) -> nlohmann::json const* {
        if (!error || !error->is_object())
            return nullptr;
        auto it = error->find(key);
        return it == error->end() ? nullptr : &*it;
    };
    // The service's words go to the page and the log: a token it echoes is hidden before the text is cut.
    auto text = [](nlohmann::json const& value) { return cut(hide_known_secrets(value.get_ref<std::string const&>()), TEXT_LIMIT); };
    QuorvelError result { kind, fmt::format("Request failed ({})", status) };
    if (auto const* message = member("message"); message && message->is_string())
        result.message = text(*message);
    if (auto const* code = member("code"); code && code->is_string())
        result.code = text(*code);
    if (auto const* details = member("details"); details && details->is_array()) {
        for (auto const& item : *details) {
            if (result.details.size() == DETAILS_LIMIT)
                break;
            if (item.is_string())
                result.details.push_back(text(item));
        }
    }
    result.status = status;
    return result;
}

QuorvelError api_transport_error(TransportError const& failure)
{
    auto logger = log::logger(API_ERROR_TARGET);
    if (logger->should_log(spdlog::level::warn)) {
        std::string causes = failure.causes.empty() ? std::string("no further detail") : fmt::format("{}", fmt::join(failure.causes, ": "));
        logger->warn("A request to the Quorvel API failed: {}", causes);
    }
    switch (failure.kind) {
    case TransportFailure::Timeout:
        return { ErrorKind::Network, "The Quorvel API did not respond in time." };
    case TransportFailure::Connect:
    case TransportFailure::Send:
        return { ErrorKind::Network, "Can't reach the Quorvel API." };
    case TransportFailure::Decode:
        return { ErrorKind::Internal, "The Quorvel API returned an unexpected response." };
    case TransportFailure::Other:
        break;
    }
    return { ErrorKind::Network, "Network error while talking to the Quorvel API." };
}

}
