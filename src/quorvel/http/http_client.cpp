#include "quorvel/http/http_client.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "quorvel/c_ptr.hpp"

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

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) noexcept
{
    // Nothing may unwind through curl; a short count makes it stop with CURLE_WRITE_ERROR.
    try {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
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

bool HttpClient::configure(CURL* handle) const
{
    bool ok = true;
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    // Requests run on pool threads; signal-based DNS time-outs are not thread-safe.
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(handle, CURLOPT_USERAGENT, m_settings.user_agent.c_str()));
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connect_timeout.count())));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L));
    char const* protocols = m_settings.https_only ? "https" : "http,https";
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
    return ok;
}

Result<HttpResponse> HttpClient::get(std::string const& url) const
{
    CPtr<CURL, curl_easy_cleanup> handle { curl_easy_init() };
    if (!handle || !configure(handle.get()))
        return fail(ErrorKind::Internal, "Can't initialise the network client.");
    CPtr<curl_slist, curl_slist_free_all> headers;
    if (!m_version_header.empty())
        headers.reset(curl_slist_append(nullptr, m_version_header.c_str()));
    HttpResponse response;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &response.body);
    if (CURLcode code = curl_easy_perform(handle.get()); code != CURLE_OK)
        return fail(ErrorKind::Network, curl_easy_strerror(code));
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}

namespace quorvel {

namespace {

struct Transfer {
    HttpRequest const* request;
    CURL* handle;
    HttpResponse* response;
    bool header_block_open { false };
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            transfer->header_block_open = true;
        } else if (transfer->header_block_open && (line == "\r\n" || line == "\n")) {
            transfer->header_block_open = false;
            long status = 0;
            curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
            // Interim and redirect heads are not the answer.
            if (status >= 200 && !(status >= 300 && status < 400) && transfer->request->on_head) {
                curl_off_t length = -1;
                curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                std::optional<std::uint64_t> declared;
                if (length >= 0)
                    declared = static_cast<std::uint64_t>(length);
                if (!transfer->request->on_head(status, declared)) {
                    transfer->response->stopped = true;
                    return 0;
                }
            }
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto* transfer = static_cast<Transfer*>(user);
    try {
        std::string_view piece(data, size * count);
        if (transfer->request->on_data) {
            if (!transfer->request->on_data(piece)) {
                transfer->response->stopped = true;
                return 0;
            }
        } else {
            transfer->response->body.append(piece);
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto* transfer = static_cast<Transfer*>(user);
    try {
        if (transfer->request->keep_going && !transfer->request->keep_going()) {
            transfer->response->stopped = true;
            return 1;
        }
        return 0;
    } catch (...) {
        return 1;
    }
}

TransportFailure classify(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportFailure::Connect;
    case CURLE_BAD_CONTENT_ENCODING:
        return TransportFailure::Decode;
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return TransportFailure::Send;
    default:
        return TransportFailure::Other;
    }
}

}

std::expected<HttpResponse, TransportError> HttpClient::perform(HttpRequest const& request) const
{
    CPtr<CURL, curl_easy_cleanup> owned { curl_easy_init() };
    if (!owned || !configure(owned.get()))
        return std::unexpected(TransportError { TransportFailure::Other, { "the network client could not be set up" }, 0 });
    CURL* handle = owned.get();
    HttpResponse response;
    Transfer transfer { &request, handle, &response };

    CPtr<curl_slist, curl_slist_free_all> headers;
    auto add_header = [&](std::string const& line) {
        if (auto* grown = curl_slist_append(headers.get(), line.c_str())) {
            headers.release();
            headers.reset(grown);
        }
    };
    if (!m_version_header.empty())
        add_header(m_version_header);
    for (auto const& line : request.headers)
        add_header(line);
    // curl would add "Expect: 100-continue" for larger bodies; the API never asks for it.
    add_header("Expect:");

    char error_text[CURL_ERROR_SIZE] {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET")
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST" || request.method == "PATCH" || request.method == "PUT") {
        // An explicit empty body, so servers do not wait for one that never comes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t { 0 });
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (request.keep_going) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    }
    if (request.timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

    CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.stopped)
        return response;
    if (code != CURLE_OK) {
        TransportError failure { classify(code), {}, response.status };
        if (error_text[0])
            failure.causes.emplace_back(error_text);
        failure.causes.emplace_back(curl_easy_strerror(code));
        return std::unexpected(std::move(failure));
    }
    return response;
}

}
