#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "quorvel/error.hpp"

typedef void CURL;

namespace quorvel {

namespace http_detail {
    struct Transfer;
}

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
    // No body data came within the request's idle limit.
    bool idle { false };
    // The answer's Retry-After header, as sent: how long a busy service asks to be left alone.
    std::optional<std::string> retry_after;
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
    // Stopped through the request's stop token or by cancel_all_transfers.
    bool cancelled { false };
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // "Name: value" lines.
    std::vector<std::string> headers;
    std::optional<std::string> body;
    // The whole request; none leaves only the connect time-out.
    std::optional<std::chrono::milliseconds> timeout;
    // A collected body longer than this fails the request (a decoding failure); none collects any size.
    std::optional<std::size_t> max_body;
    // After a success head, a gap this long without body data ends the transfer with `idle` set.
    std::optional<std::chrono::milliseconds> idle_limit;
    // Aborts the transfer at once when stop is requested.
    std::stop_token stop;
    // The callbacks run on the network loop's thread, between the start and the end of `perform`; they
    // must not block.
    // Runs at the end of each response head with its status and declared length; false stops the transfer.
    std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
    // Receives the body piece by piece instead of collecting it; false stops the transfer.
    std::function<bool(std::string_view piece)> on_data;
};

using HttpOutcome = std::expected<HttpResponse, TransportError>;

// Aborts every transfer in flight (they end as cancelled); `refuse_new` also fails every later one at once,
// for the end of the process.
void cancel_all_transfers(bool refuse_new = false);

// The web API's HTTP client: libcurl easy handles configured alike, run by the one network loop (a curl
// multi handle driven by Asio). No thread waits on a transfer.
class HttpClient {
public:
    [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings);

    HttpClientSettings const& settings() const { return m_settings; }

    // Applies the shared settings to a fresh easy handle. Answers false when libcurl refuses one of them.
    bool configure(CURL* handle) const;

    // A plain GET; transport failures are network errors.
    [[nodiscard]] asio::awaitable<Result<HttpResponse>> get(std::string url) const;

    // Sends one request with the shared settings and default headers; completes on the awaiting
    // coroutine's executor when the transfer ends.
    [[nodiscard]] asio::awaitable<HttpOutcome> perform(HttpRequest request) const;

    // The same for code that runs on a thread of its own (the helper program's service link, tests); the
    // calling thread waits for the transfer.
    [[nodiscard]] HttpOutcome perform_blocking(HttpRequest request) const;

private:
    explicit HttpClient(HttpClientSettings settings);
    // A configured easy handle for the request; null when curl refuses the settings.
    std::unique_ptr<http_detail::Transfer> prepare(HttpRequest request) const;

    HttpClientSettings m_settings;
    std::string m_version_header;
};

}
