#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/error.hpp"

typedef void CURL;

namespace quorvel {

// What every request of the web API client carries.
struct HttpClientSettings {
    std::optional<std::string> app_version; // sent as X-Quorvel-App-Version
    std::string user_agent;
    std::chrono::milliseconds connect_timeout { 10'000 };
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

private:
    explicit HttpClient(HttpClientSettings settings);

    HttpClientSettings m_settings;
    std::string m_version_header;
};

}
