#include "fakes/fake_conversation.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <regex>

namespace quorvel::fakes {

using Json = nlohmann::json;

namespace {

// Session ids as the web service gives them: lowercase hyphenated UUIDs (the native attachment commands refuse any
// other session id), numbered so that tests can name them.
std::string session_uuid(std::uint64_t serial)
{
    char text[37];
    std::snprintf(text, sizeof text, "5e551000-0000-4000-8000-%012llx", static_cast<unsigned long long>(serial));
    return text;
}

ScriptedAnswer json_answer(int status, Json const& body)
{
    return { status, body.dump() };
}

ScriptedAnswer error_answer(int status, std::string const& message, std::string const& code)
{
    return json_answer(status, { { "error", { { "message", message }, { "code", code }, { "details", Json::array() } } } });
}

Json parse_object(std::string const& body)
{
    auto parsed = Json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// The decimal event id a resumed stream names; anything else starts from the beginning.
std::size_t event_number(std::string const& id)
{
    std::size_t number = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    return error == std::errc() && end == id.data() + id.size() ? number : 0;
}

Json const& billing_summary()
{
    static Json const summary = [] {
        Json window { { "limited", false }, { "used_percent", 0 }, { "state", "idle" }, { "resets_at", nullptr } };
        return Json { { "enforced", false }, { "can_run", true }, { "blocked_reason", nullptr }, { "plan", nullptr },
            { "usage", { { "session", window }, { "week", window } } },
            { "extra_usage", { { "enabled", false }, { "balance", "0" }, { "expires_at", nullptr } } },
            { "starter_available", false } };
    }();
    return summary;
}

Json const& agent_models()
{
    static Json const models { { "models", { "quorvel-studio" } }, { "default_model", "quorvel-studio" },
        { "reasoning_levels", { "low", "medium", "high" } }, { "default_reasoning", "medium" },
        { "details",
            { { { "id", "quorvel-studio" }, { "label", "Quorvel Studio" }, { "maker", "Quorvel" }, { "reasoning", true },
                { "inputs", { "text", "image" } } } } } };
    return models;
}

}

void FakeConversation::push_run(Json steps)
{
    std::lock_guard lock { m_mutex };
    m_scripts.push_back(std::move(steps));
}

void FakeConversation::attach(FakeApi& api)
{
    api.set_stream_source([this](std::string const& run_id, std::string const& last_event_id) { return stream(run_id, last_event_id); });
}

void FakeConversation::open_gate(std::string const& gate)
{
    std::lock_guard lock { m_mutex };
    m_gates.insert(gate);
}

Json FakeConversation::session_json(Json const& session) const
{
    auto answer = session;
    answer["running"] = std::ranges::any_of(m_runs, [&](Run const& run) { return run.session_id == session["id"] && run.status == "running"; });
    return answer;
}

Json FakeConversation::run_json(Run const& run) const
{
    return { { "id", run.id }, { "session_id", run.session_id }, { "status", run.status }, { "outcome", nullptr },
        { "created_at", run.created_at }, { "finished_at", run.finished_at ? Json(*run.finished_at) : Json(nullptr) } };
}

Json FakeConversation::state() const
{
    std::lock_guard lock { m_mutex };
    Json runs = Json::array();
    for (auto const& run : m_runs)
        runs.push_back({ { "id", run.id }, { "session_id", run.session_id }, { "status", run.status }, { "message", run.message } });
    Json sessions = Json::array();
    for (auto const& session : m_sessions)
        sessions.push_back(session_json(session));
    return { { "sessions", sessions }, { "runs", runs }, { "library_answers", m_library_answers },
        { "gates", Json(std::vector<std::string>(m_gates.begin(), m_gates.end())) } };
}

std::optional<std::vector<SsePiece>> FakeConversation::stream(std::string const& run_id, std::string const& last_event_id)
{
    std::lock_guard lock { m_mutex };
    auto run = std::ranges::find(m_runs, run_id, &Run::id);
    if (run == m_runs.end())
        return std::nullopt;
    // A finished run is replayed at once; a running one plays its script with its pauses and gates.
    bool const live = run->status == "running";
    auto const after = event_number(last_event_id);
    std::vector<SsePiece> pieces;
    std::size_t number = 0;
    for (auto const& step : run->steps) {
        if (step.contains("hold")) {
            if (!live)
                continue;
            auto gate = step["hold"].get<std::string>();
            SsePiece held { ": released\n\n" };
            held.hold = [this, gate] {
                std::lock_guard lock { m_mutex };
                return m_gates.contains(gate);
            };
            pieces.push_back(std::move(held));
            continue;
        }
        ++number;
        if (number <= after)
            continue;
        auto event = step.value("event", std::string("message"));
        auto data = step.value("data", Json::object());
        Json envelope { { "version", 1 }, { "run_id", run_id }, { "data", data }, { "at", iso_now() } };
        SsePiece piece { "id: " + std::to_string(number) + "\nevent: " + event + "\ndata: " + envelope.dump() + "\n\n" };
        if (live) {
            piece.delay = std::chrono::milliseconds(step.value("delay_ms", 0));
            piece.on_sent = [this, run_id, event, data] { event_sent(run_id, event, data); };
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

void FakeConversation::event_sent(std::string const& run_id, std::string const& event, Json const& data)
{
    std::lock_guard lock { m_mutex };
    auto run = std::ranges::find(m_runs, run_id, &Run::id);
    if (run == m_runs.end() || run->status != "running")
        return;
    if (event == "assistant_delta" && data.contains("text") && data["text"].is_string())
        run->assistant_text += data["text"].get<std::string>();
    if (event == "run_finished") {
        run->status = data.value("status", std::string("completed"));
        run->finished_at = iso_now();
    }
}

std::optional<ScriptedAnswer> FakeConversation::answer_public(CapturedRequest const& request)
{
    static std::string const PREFIX = "/fake/conversation/";
    if (!request.path.starts_with(PREFIX))
        return std::nullopt;
    auto const what = request.path.substr(PREFIX.size());
    if (request.method == "POST" && what == "sessions") {
        auto body = parse_object(request.body);
        std::lock_guard lock { m_mutex };
        Json session { { "id", session_uuid(++m_serial) }, { "title", body.value("title", std::string("New session")) },
            { "device_id", body.contains("device_id") ? body["device_id"] : Json(nullptr) },
            { "workspace_id", body.value("workspace_id", std::string("remote-workspace")) }, { "created_at", body.value("created_at", iso_now()) } };
        m_sessions.push_back(session);
        return json_answer(200, session_json(session));
    }
    if (request.method == "POST" && what.starts_with("gates/") && what.size() > 6) {
        open_gate(what.substr(6));
        return json_answer(200, Json::object());
    }
    if (request.method == "GET" && what == "state")
        return json_answer(200, state());
    return error_answer(404, "No such control.", "NOT_FOUND");
}

std::optional<ScriptedAnswer> FakeConversation::answer(FakeApi const&, CapturedRequest const& request, std::string const&)
{
    static std::regex const SESSION { "^/v1/sessions/([^/]+)(/history|/messages)?$" };
    static std::regex const RUN { "^/v1/runs/([^/]+)(/cancel|/assets-permission)?$" };
    auto const& method = request.method;
    auto const& path = request.path;
    std::smatch match;
    std::lock_guard lock { m_mutex };

    if (method == "GET" && path == "/v1/agent/models")
        return json_answer(200, agent_models());
    if (method == "GET" && path == "/v1/billing/summary")
        return json_answer(200, billing_summary());
    if (path == "/v1/sessions") {
        if (method == "GET") {
            Json list = Json::array();
            for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
                list.push_back(session_json(*it));
            return json_answer(200, list);
        }
        if (method == "POST") {
            auto body = parse_object(request.body);
            Json session { { "id", session_uuid(++m_serial) }, { "title", body.value("title", std::string("New session")) },
                { "device_id", body.contains("device_id") ? body["device_id"] : Json(nullptr) },
                { "workspace_id", body.contains("workspace_id") && body["workspace_id"].is_string() ? body["workspace_id"] : Json("remote-workspace") },
                { "created_at", iso_now() } };
            m_sessions.push_back(session);
            return json_answer(200, session_json(session));
        }
    }
    if (std::regex_match(path, match, SESSION)) {
        auto const id = match[1].str();
        auto const tail = match[2].str();
        auto session = std::ranges::find_if(m_sessions, [&](Json const& s) { return s["id"] == id; });
        if (session == m_sessions.end())
            return error_answer(404, "Session not found", "NOT_FOUND");
        if (tail.empty() && method == "PATCH") {
            (*session)["title"] = parse_object(request.body).value("title", (*session)["title"].get<std::string>());
            return json_answer(200, session_json(*session));
        }
        if (tail.empty() && method == "DELETE") {
            m_sessions.erase(session);
            return ScriptedAnswer { 204, "" };
        }
        if (tail == "/history" && method == "GET") {
            Json history = Json::array();
            for (auto const& run : m_runs) {
                if (run.session_id != id)
                    continue;
                history.push_back({ { "run_id", run.id }, { "status", run.status }, { "outcome", nullptr },
                    { "user_message", run.message.value("message", std::string()) },
                    { "assistant_message", run.assistant_text.empty() ? Json(nullptr) : Json(run.assistant_text) },
                    { "attachments", run.attachments } });
            }
            return json_answer(200, history);
        }
        if (tail == "/messages" && method == "POST") {
            Run run;
            // Run ids are UUIDs, as the app checks them before it opens a stream.
            auto serial = std::to_string(++m_serial);
            run.id = "00000000-0000-4000-8000-" + std::string(12 - std::min<std::size_t>(12, serial.size()), '0') + serial;
            run.session_id = id;
            run.created_at = iso_now();
            run.message = parse_object(request.body);
            if (auto const sent = run.message.find("attachments"); sent != run.message.end() && sent->is_array()) {
                for (auto const& attachment : *sent) {
                    if (!attachment.is_object())
                        continue;
                    Json kept { { "ordinal", ++m_ordinals[id] }, { "meta", Json::object() } };
                    for (auto const* key : { "id", "name", "kind", "media_type", "bytes", "sha256", "meta" })
                        if (attachment.contains(key))
                            kept[key] = attachment[key];
                    run.attachments.push_back(std::move(kept));
                }
            }
            if (!m_scripts.empty()) {
                m_last_script = std::move(m_scripts.front());
                m_scripts.pop_front();
            }
            run.steps = m_last_script;
            if (run.steps.empty()) {
                run.status = "completed";
                run.finished_at = run.created_at;
            }
            m_runs.push_back(run);
            return json_answer(200, run_json(run));
        }
    }
    if (std::regex_match(path, match, RUN)) {
        auto const id = match[1].str();
        auto const tail = match[2].str();
        auto run = std::ranges::find(m_runs, id, &Run::id);
        if (run == m_runs.end())
            return error_answer(404, "Run not found", "NOT_FOUND");
        if (tail.empty() && method == "GET")
            return json_answer(200, run_json(*run));
        if (tail == "/cancel" && method == "POST") {
            if (run->status == "running") {
                run->status = "cancelled";
                run->finished_at = iso_now();
            }
            return json_answer(200, run_json(*run));
        }
        if (tail == "/assets-permission" && method == "POST") {
            auto body = parse_object(request.body);
            auto request_id = body.value("request_id", std::string());
            auto decision = body.value("decision", std::string());
            if (run->status != "running")
                return error_answer(409, "The run has ended.", "CONFLICT");
            if (request_id.empty() || (decision != "search" && decision != "build"))
                return error_answer(400, "A request id and a decision are needed.", "VALIDATION_ERROR");
            m_library_answers.push_back({ { "run_id", id }, { "request_id", request_id }, { "decision", decision } });
            m_gates.insert("assets:" + request_id);
            return json_answer(200, Json::object());
        }
    }
    return std::nullopt;
}

}
