#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/error.hpp"

typedef void CURL;

namespace quorvel {

// What every request of the web API client carries.
struct HttpClientSettings {
    std::optional<std::string> app_version; // sent as X-Quorvel-App-Version
    std::string user_agent;
    std::chrono::milliseconds connect_timeout { 10'000 };
    // The whole of one ordinary request, from connecting until the body is read.
    std::chrono::milliseconds request_timeout { 30'000 };
    // Refuse to send anything over plain http (redirects included): set when the API base is https.
    bool https_only { false };
};

inline constexpr std::string_view APP_VERSION_HEADER = "X-Quorvel-App-Version";

// The settings the app state builds from the package version and the API base URL. Fails when the version
// is not a valid header value.
[[nodiscard]] Result<HttpClientSettings> http_client_settings(std::string_view version, std::string_view api_base);

struct HttpResponse {
    long status {};
    std::string body;
    // The caller's callback stopped the transfer.
    bool stopped { false };
};

// Why a request got no (complete) answer, in the categories the API client maps to messages.
enum class TransportFailure {
    Timeout,
    Connect,
    Decode,
    Send,
    Other,
};

struct TransportError {
    TransportFailure kind { TransportFailure::Other };
    // From the immediate cause down; never holds headers or bodies.
    std::vector<std::string> causes;
    // The status of a response head that arrived before the failure; 0 when none did.
    long status {};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // "Name: value" lines.
    std::vector<std::string> headers;
    std::optional<std::string> body;
    // The whole request; none leaves only the connect time-out.
    std::optional<std::chrono::milliseconds> timeout;
    // Runs at the end of each response head with its status and declared length; false stops the transfer.
    std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
    // Receives the body piece by piece instead of collecting it; false stops the transfer.
    std::function<bool(std::string_view piece)> on_data;
    // Polled about once a second while waiting; false stops the transfer.
    std::function<bool()> keep_going;
};

// The web API's HTTP client: libcurl handles configured alike. Requests run on pool threads and block.
class HttpClient {
public:
    [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings);

    HttpClientSettings const& settings() const { return m_settings; }

    // Applies the shared settings to a fresh easy handle. Answers false when libcurl refuses one of them.
    bool configure(CURL* handle) const;

    // A plain GET; transport failures are network errors.
    [[nodiscard]] Result<HttpResponse> get(std::string const& url) const;

    // Sends one request with the shared settings and default headers; blocks until it ends.
    [[nodiscard]] std::expected<HttpResponse, TransportError> perform(HttpRequest const& request) const;

private:
    explicit HttpClient(HttpClientSettings settings);

    HttpClientSettings m_settings;
    std::string m_version_header;
};

}
