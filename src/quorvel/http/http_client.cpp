#include "quorvel/http/http_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <future>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "quorvel/c_ptr.hpp"
#include "quorvel/http/network_loop.hpp"

namespace quorvel {

namespace {

// A header value may hold tabs, spaces and visible characters, never line breaks or other controls.
bool is_valid_header_value(std::string_view value)
{
    return std::ranges::all_of(value, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool global_init()
{
    static bool const ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

}

Result<HttpClientSettings> http_client_settings(std::string_view version, std::string_view api_base)
{
    HttpClientSettings settings;
    auto trimmed = trim_ascii(version);
    if (!trimmed.empty()) {
        if (!is_valid_header_value(trimmed))
            return fail(ErrorKind::Internal, "Invalid app version.");
        settings.app_version = std::string(trimmed);
    }
    settings.user_agent = fmt::format("Quorvel-Desktop/{}", settings.app_version.value_or("0.1.0"));
    while (api_base.ends_with('/'))
        api_base.remove_suffix(1);
    settings.https_only = api_base.starts_with("https://");
    return settings;
}

HttpClient::HttpClient(HttpClientSettings settings)
    : m_settings(std::move(settings))
{
    if (m_settings.app_version)
        m_version_header = fmt::format("{}: {}", APP_VERSION_HEADER, *m_settings.app_version);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings)
{
    auto client = std::shared_ptr<HttpClient>(new HttpClient(std::move(settings)));
    CPtr<CURL, curl_easy_cleanup> probe { global_init() ? curl_easy_init() : nullptr };
    if (!probe || !client->configure(probe.get()))
        return fail(ErrorKind::Internal, "Can't initialise the network client.");
    return client;
}

namespace {

// Connections are opened close-on-exec: a program the app starts, or the release that replaces it after an update,
// must not inherit a connection to the service.
curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) noexcept
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}

bool HttpClient::configure(CURL* handle) const
{
    bool ok = true;
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    // Signal-based DNS time-outs are not thread-safe.
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket));
    set(curl_easy_setopt(handle, CURLOPT_USERAGENT, m_settings.user_agent.c_str()));
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connect_timeout.count())));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L));
    char const* protocols = m_settings.https_only ? "https" : "http,https";
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
    return ok;
}

namespace {

// Completes an Asio operation from the network loop: the outcome goes to the waiting coroutine's executor,
// whose work is kept counted meanwhile.
template<typename Handler>
std::function<void(HttpOutcome)> completion(Handler handler)
{
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared, work](HttpOutcome outcome) {
        asio::post(work, [shared, outcome = std::move(outcome)]() mutable { std::move(*shared)(std::move(outcome)); });
    };
}

}

std::unique_ptr<http_detail::Transfer> HttpClient::prepare(HttpRequest request) const
{
    auto transfer = std::make_unique<http_detail::Transfer>();
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy || !configure(transfer->easy.get()))
        return nullptr;
    transfer->request = std::move(request);
    auto const& req = transfer->request;
    CURL* handle = transfer->easy.get();

    auto add_header = [&](std::string const& line) {
        if (auto* grown = curl_slist_append(transfer->headers.get(), line.c_str())) {
            (void)transfer->headers.release();
            transfer->headers.reset(grown);
        }
    };
    if (!m_version_header.empty())
        add_header(m_version_header);
    for (auto const& line : req.headers)
        add_header(line);
    // curl would add "Expect: 100-continue" for larger bodies; the API never asks for it.
    add_header("Expect:");

    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer->error_text.data());
    curl_easy_setopt(handle, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "GET")
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (req.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, req.body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    } else if (req.method == "POST" || req.method == "PATCH" || req.method == "PUT") {
        // An explicit empty body, so servers do not wait for one that never comes; without a body there is
        // no content type (curl would add a form type of its own).
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t { 0 });
        add_header("Content-Type:");
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers.get());
    if (req.timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
    return transfer;
}

asio::awaitable<HttpOutcome> HttpClient::perform(HttpRequest request) const
{
    auto transfer = prepare(std::move(request));
    if (!transfer)
        co_return std::unexpected(TransportError { TransportFailure::Other, { "the network client could not be set up" }, 0 });
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpOutcome)>(
        [&transfer](auto handler) {
            transfer->done = completion(std::move(handler));
            http_detail::start_transfer(std::move(transfer));
        },
        asio::use_awaitable);
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url) const
{
    HttpRequest request;
    request.url = std::move(url);
    auto outcome = co_await perform(std::move(request));
    if (!outcome)
        co_return fail(ErrorKind::Network, outcome.error().causes.empty() ? "network error" : outcome.error().causes.back());
    co_return std::move(*outcome);
}

HttpOutcome HttpClient::perform_blocking(HttpRequest request) const
{
    auto transfer = prepare(std::move(request));
    if (!transfer)
        return std::unexpected(TransportError { TransportFailure::Other, { "the network client could not be set up" }, 0 });
    std::promise<HttpOutcome> promise;
    auto result = promise.get_future();
    transfer->done = [&promise](HttpOutcome outcome) { promise.set_value(std::move(outcome)); };
    http_detail::start_transfer(std::move(transfer));
    return result.get();
}

void cancel_all_transfers(bool refuse_new)
{
    http_detail::cancel_all(refuse_new);
}

}
