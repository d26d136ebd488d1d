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
