#include "fakes/fake_executor_service.hpp"

#include <regex>

namespace quorvel::fakes {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

ScriptedAnswer json_answer(int status, Json const& body)
{
    return { status, body.dump() };
}

ScriptedAnswer error_answer(int status, std::string const& message, std::string const& code)
{
    return json_answer(status, { { "error", { { "message", message }, { "code", code }, { "details", Json::array() } } } });
}

int query_int(std::string const& query, std::string const& key, int fallback)
{
    std::smatch match;
    std::regex const pattern { "(?:^|&)" + key + "=(\\d{1,4})(?:&|$)" };
    return std::regex_search(query, match, pattern) ? std::stoi(match[1].str()) : fallback;
}

}

void FakeExecutorService::enqueue(Json operation, std::string device_id)
{
    std::lock_guard lock { m_mutex };
    m_queue.push_back({ std::move(device_id), std::move(operation) });
    m_changed.notify_all();
}

std::vector<std::string> FakeExecutorService::result_order() const
{
    std::lock_guard lock { m_mutex };
    return m_result_order;
}

std::optional<Json> FakeExecutorService::wait_for_result(std::string const& request_id, std::chrono::milliseconds limit)
{
    std::unique_lock lock { m_mutex };
    if (!m_changed.wait_for(lock, limit, [&] { return m_results.contains(request_id); }))
        return std::nullopt;
    return m_results[request_id];
}

std::optional<std::vector<Json>> FakeExecutorService::wait_for_results(
    std::string const& request_id, std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock { m_mutex };
    if (!m_changed.wait_for(lock, limit, [&] { return m_result_history[request_id].size() >= count; }))
        return std::nullopt;
    return m_result_history[request_id];
}

std::optional<FakeExecutorService::Connection> FakeExecutorService::wait_for_connection(std::chrono::milliseconds limit)
{
    std::unique_lock lock { m_mutex };
    if (!m_changed.wait_for(lock, limit, [&] { return !m_connections.empty(); }))
        return std::nullopt;
    return m_connections.back();
}

std::vector<FakeExecutorService::Connection> FakeExecutorService::connections() const
{
    std::lock_guard lock { m_mutex };
    return m_connections;
}

std::vector<std::string> FakeExecutorService::started() const
{
    std::lock_guard lock { m_mutex };
    return m_started;
}

void FakeExecutorService::set_poll_status(int status)
{
    fail_polls(status == 0 ? std::nullopt : std::optional(error_answer(status, "Refused by the test.", "REFUSED")));
}

void FakeExecutorService::fail_polls(std::optional<ScriptedAnswer> answer)
{
    std::lock_guard lock { m_mutex };
    m_poll_failure = std::move(answer);
    m_changed.notify_all();
}

void FakeExecutorService::fail_long_polls(std::optional<ScriptedAnswer> answer)
{
    std::lock_guard lock { m_mutex };
    m_long_poll_failure = std::move(answer);
    m_changed.notify_all();
}

std::optional<ScriptedAnswer> FakeExecutorService::answer_public(CapturedRequest const& request)
{
    if (request.method == "POST" && request.path == "/fake/executor/operations") {
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("operation") || !body["operation"].is_object())
            return error_answer(400, "Expected {\"operation\": {...}, \"device_id\": \"...\"}.", "BAD_REQUEST");
        enqueue(body["operation"], body.value("device_id", ""));
        return json_answer(200, Json::object());
    }
    if (request.method == "GET" && request.path == "/fake/executor/results") {
        std::lock_guard lock { m_mutex };
        return json_answer(200, m_results);
    }
    if (request.method == "GET" && request.path == "/fake/executor/started") {
        std::lock_guard lock { m_mutex };
        return json_answer(200, m_started);
    }
    if (request.method == "GET" && request.path == "/fake/executor/connections") {
        std::lock_guard lock { m_mutex };
        auto list = Json::array();
        for (auto const& connection : m_connections)
            list.push_back({ { "id", connection.id }, { "device_id", connection.device_id }, { "hello", connection.hello } });
        return json_answer(200, list);
    }
    return std::nullopt;
}

std::optional<ScriptedAnswer> FakeExecutorService::answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id)
{
    static std::regex const OPERATIONS { "^/v1/executor/connections/([^/]+)/operations$" };
    static std::regex const RESULT { "^/v1/executor/connections/([^/]+)/operations/([^/]+)/result$" };
    static std::regex const STARTED { "^/v1/executor/connections/([^/]+)/operations/([^/]+)/started$" };
    if (!request.path.starts_with("/v1/executor/"))
        return std::nullopt;
    auto device_id = request.header("X-Device-Id");
    if (!api.device_credential_matches(account_id, device_id, request.header("X-Device-Credential")))
        return error_answer(403, "This computer is not registered.", "DEVICE_REJECTED");

    if (request.method == "POST" && request.path == "/v1/executor/connections") {
        auto hello = Json::parse(request.body, nullptr, false);
        if (!hello.is_object())
            return error_answer(400, "Expected a JSON object.", "BAD_REQUEST");
        std::lock_guard lock { m_mutex };
        Connection connection { "conn-" + std::to_string(++m_serial), account_id, device_id, hello };
        m_connections.push_back(connection);
        m_changed.notify_all();
        return json_answer(200, { { "connection_id", connection.id } });
    }
    std::smatch match;
    std::optional<Connection> connection;
    auto find = [&](std::string const& id) {
        std::lock_guard lock { m_mutex };
        for (auto const& candidate : m_connections)
            if (candidate.id == id && candidate.account_id == account_id && candidate.device_id == device_id)
                connection = candidate;
    };
    if (request.method == "GET" && std::regex_match(request.path, match, OPERATIONS)) {
        find(match[1].str());
        if (!connection)
            return error_answer(404, "Unknown connection.", "NOT_FOUND");
        return poll(api, *connection, std::min(query_int(request.query, "wait", 0), 30));
    }
    if (request.method == "POST" && std::regex_match(request.path, match, STARTED)) {
        find(match[1].str());
        if (!connection)
            return error_answer(404, "Unknown connection.", "NOT_FOUND");
        std::lock_guard lock { m_mutex };
        m_started.push_back(match[2].str());
        m_changed.notify_all();
        return json_answer(200, Json::object());
    }
    if (request.method == "POST" && std::regex_match(request.path, match, RESULT)) {
        find(match[1].str());
        if (!connection)
            return error_answer(404, "Unknown connection.", "NOT_FOUND");
        auto result = Json::parse(request.body, nullptr, false);
        if (!result.is_object())
            return error_answer(400, "Expected a JSON object.", "BAD_REQUEST");
        std::lock_guard lock { m_mutex };
        m_results[match[2].str()] = result;
        m_result_history[match[2].str()].push_back(result);
        m_result_order.push_back(match[2].str());
        m_changed.notify_all();
        return json_answer(200, Json::object());
    }
    return error_answer(404, "Not found.", "NOT_FOUND");
}

bool FakeExecutorService::superseded(Connection const& connection) const
{
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if (it->device_id == connection.device_id)
            return it->id != connection.id;
    return false;
}

ScriptedAnswer FakeExecutorService::poll(FakeApi const& api, Connection const& connection, int wait_seconds)
{
    std::unique_lock lock { m_mutex };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    auto operations = Json::array();
    while (true) {
        if (m_poll_failure)
            return *m_poll_failure;
        if (m_long_poll_failure && wait_seconds > 0)
            return *m_long_poll_failure;
        // A device has one live link: a poll left open by a helper that has since reconnected or ended must not
        // take operations meant for the new one and write them to a closed socket.
        if (superseded(connection))
            break;
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->device_id.empty() || it->device_id == connection.device_id) {
                operations.push_back(it->operation);
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
        if (!operations.empty() || api.is_stopping() || std::chrono::steady_clock::now() >= until)
            break;
        // Short waits so a stopping fake never keeps a long poll open.
        m_changed.wait_for(lock, 100ms);
    }
    return json_answer(200, { { "operations", operations } });
}

}
