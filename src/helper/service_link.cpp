#include "helper/service_link.hpp"

#include "config/version.hpp"
#include "helper/link_backoff.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/redact/known_secrets.hpp"

namespace quorvel::helper {

std::string url_component(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

std::optional<ServiceLink> ServiceLink::create(std::string api_url, std::string device_id, std::stop_token stop)
{
    HttpClientSettings settings;
    settings.user_agent = std::string("quorvel-executor/") + QUORVEL_VERSION;
    settings.https_only = api_url.starts_with("https:");
    auto client = HttpClient::create(settings);
    if (!client)
        return std::nullopt;
    while (api_url.ends_with('/'))
        api_url.pop_back();
    return ServiceLink(*client, std::move(api_url), std::move(device_id), std::move(stop));
}

ServiceLink::ServiceLink(std::shared_ptr<HttpClient> client, std::string api_url, std::string device_id, std::stop_token stop)
    : m_client(std::move(client))
    , m_api_url(std::move(api_url))
    , m_device_id(std::move(device_id))
    , m_stop(std::move(stop))
{
}

LinkAnswer ServiceLink::send(std::string method, std::string const& path, LinkCredentials const& credentials,
    std::optional<nlohmann::json> const& body, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = m_api_url + path;
    request.headers = { "Authorization: Bearer " + credentials.access_token, "X-Device-Id: " + m_device_id,
        "X-Device-Credential: " + credentials.device_credential, "Accept: application/json" };
    if (body) {
        request.headers.push_back("Content-Type: application/json");
        request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    request.timeout = timeout;
    request.max_body = MAX_SERVICE_ANSWER;
    // A redirect would carry the credentials elsewhere: the transfer stops at its head instead.
    request.on_head = [](long status, std::optional<std::uint64_t>) { return status < 300 || status >= 400; };
    request.stop = m_stop;
    auto response = m_client->perform_blocking(std::move(request));
    LinkAnswer answer;
    if (!response) {
        answer.detail = response.error().causes.empty() ? "No answer" : response.error().causes.front();
        if (response.error().status >= 300 && response.error().status < 400)
            answer.detail = "The service answered with a redirect";
        answer.outcome = m_stop.stop_requested() ? LinkOutcome::Stopped : LinkOutcome::Unreachable;
        return answer;
    }
    answer.status = response->status;
    if (response->stopped) {
        answer.outcome = response->status >= 300 && response->status < 400 ? LinkOutcome::Unreachable : LinkOutcome::Stopped;
        answer.detail = "The service answered with a redirect";
        return answer;
    }
    auto parsed = json::parse(response->body);
    answer.body = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
    if (answer.body.is_object() && answer.body.contains("error") && answer.body["error"].is_object()) {
        auto const& error = answer.body["error"];
        // Hidden before the cut, which could leave part of a credential that the whole text would show.
        if (error.contains("message") && error["message"].is_string())
            answer.detail = hide_secrets(error["message"].get_ref<std::string const&>(), credentials.access_token,
                credentials.device_credential)
                                .substr(0, MAX_SERVICE_DETAIL);
    }
    if (response->status == 401)
        answer.outcome = LinkOutcome::Unauthorized;
    else if (response->status == 403)
        answer.outcome = LinkOutcome::Rejected;
    else if (response->status == 404 || response->status == 410)
        answer.outcome = LinkOutcome::Gone;
    else if (response->status >= 200 && response->status < 300)
        answer.outcome = LinkOutcome::Ok;
    else {
        answer.outcome = LinkOutcome::Unreachable;
        if (answer.detail.empty())
            answer.detail = "The service answered " + std::to_string(response->status);
    }
    if ((response->status == 429 || response->status == 503) && response->retry_after)
        answer.retry_after = retry_after_wait(*response->retry_after, std::chrono::system_clock::now());
    return answer;
}

LinkAnswer ServiceLink::connect(LinkCredentials const& credentials, nlohmann::json const& hello)
{
    return send("POST", "/v1/executor/connections", credentials, hello, std::chrono::seconds(30));
}

LinkAnswer ServiceLink::poll(LinkCredentials const& credentials, std::string const& connection_id, int wait_seconds)
{
    return send("GET", "/v1/executor/connections/" + url_component(connection_id) + "/operations?wait=" + std::to_string(wait_seconds),
        credentials, std::nullopt, std::chrono::seconds(wait_seconds + 30));
}

LinkAnswer ServiceLink::post_started(LinkCredentials const& credentials, std::string const& connection_id, std::string const& request_id)
{
    // A short limit: the operation waits for this answer before it runs.
    return send("POST", "/v1/executor/connections/" + url_component(connection_id) + "/operations/" + url_component(request_id) + "/started",
        credentials, nlohmann::json::object(), std::chrono::seconds(10));
}

LinkAnswer ServiceLink::post_result(LinkCredentials const& credentials, std::string const& connection_id,
    std::string const& request_id, nlohmann::json const& result)
{
    return send("POST", "/v1/executor/connections/" + url_component(connection_id) + "/operations/" + url_component(request_id) + "/result",
        credentials, result, std::chrono::seconds(30));
}

}
