#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvel/http/http_client.hpp"

// The helper's link to the web service: connect, long-poll for operations, post results. Every request carries
// the access token and the device credential; redirects are refused so neither reaches another host.

namespace quorvel::helper {

// The largest answer the helper reads from the service, as the app's own client; a longer one is refused from
// its declared length or as it arrives, and the request counts as unanswered.
inline constexpr std::size_t MAX_SERVICE_ANSWER = 32 * 1024 * 1024;
// The service's own words in an error are cut to this length before they are passed on.
inline constexpr std::size_t MAX_SERVICE_DETAIL = 1024;

struct LinkCredentials {
    std::string access_token;
    std::string device_credential;
};

enum class LinkOutcome {
    Ok,
    Unauthorized, // the access token was refused: a fresh one is needed
    Rejected,     // the service refused this computer
    Gone,         // the connection is unknown to the service: connect again
    Unreachable,  // no usable answer
    Stopped,
};

struct LinkAnswer {
    LinkOutcome outcome { LinkOutcome::Unreachable };
    long status { 0 };
    nlohmann::json body;
    std::string detail;
    // How long a busy service (429, 503) asked to be left alone; none when it did not say.
    std::optional<std::chrono::seconds> retry_after;
};

class ServiceLink {
public:
    // A stop requested on `stop` ends a request in flight at once.
    [[nodiscard]] static std::optional<ServiceLink> create(std::string api_url, std::string device_id, std::stop_token stop);

    LinkAnswer connect(LinkCredentials const& credentials, nlohmann::json const& hello);
    // Waits up to `wait_seconds` on the service's side for operations.
    LinkAnswer poll(LinkCredentials const& credentials, std::string const& connection_id, int wait_seconds);
    // Tells the service an operation is running now, so its step stops waiting for the artist.
    LinkAnswer post_started(LinkCredentials const& credentials, std::string const& connection_id, std::string const& request_id);
    LinkAnswer post_result(LinkCredentials const& credentials, std::string const& connection_id,
        std::string const& request_id, nlohmann::json const& result);

private:
    ServiceLink(std::shared_ptr<HttpClient> client, std::string api_url, std::string device_id, std::stop_token stop);
    LinkAnswer send(std::string method, std::string const& path, LinkCredentials const& credentials,
        std::optional<nlohmann::json> const& body, std::chrono::milliseconds timeout);

    std::shared_ptr<HttpClient> m_client;
    std::string m_api_url;
    std::string m_device_id;
    std::stop_token m_stop;
};

// Percent-encodes everything but unreserved characters, for one path segment or query value.
std::string url_component(std::string_view text);

}
