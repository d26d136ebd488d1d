#include "fakes/fake_sessions.hpp"

#include <algorithm>
#include <regex>

namespace quorvel::fakes {

using Json = nlohmann::json;

namespace {

ScriptedAnswer json_answer(int status, Json const& body)
{
    return { status, body.dump() };
}

ScriptedAnswer not_found()
{
    return json_answer(404, { { "error", { { "message", "No such session." }, { "code", "NOT_FOUND" }, { "details", Json::array() } } } });
}

std::string text_of(Json const& body, char const* key)
{
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

Json id_or_null(Json const& body, char const* key)
{
    auto value = text_of(body, key);
    return value.empty() ? Json(nullptr) : Json(value);
}

}

std::optional<ScriptedAnswer> FakeSessions::answer(FakeApi const&, CapturedRequest const& request, std::string const& account_id)
{
    static std::regex const ONE { "^/v1/sessions/([A-Za-z0-9_-]{1,64})(/history)?$" };
    auto const& method = request.method;
    std::lock_guard lock { m_mutex };
    auto& sessions = m_sessions[account_id];
    if (request.path == "/v1/sessions") {
        if (method == "GET")
            return json_answer(200, sessions);
        if (method != "POST")
            return std::nullopt;
        auto body = Json::parse(request.body, nullptr, false);
        Json session { { "id", "ses-" + std::to_string(++m_serial) }, { "title", text_of(body, "title") },
            { "device_id", id_or_null(body, "device_id") }, { "workspace_id", id_or_null(body, "workspace_id") },
            { "created_at", iso_now() }, { "running", false } };
        sessions.insert(sessions.begin(), session);
        return json_answer(200, session);
    }
    std::smatch match;
    if (!std::regex_match(request.path, match, ONE))
        return std::nullopt;
    auto it = std::ranges::find_if(sessions, [&](Json const& s) { return s["id"] == match[1].str(); });
    if (it == sessions.end())
        return not_found();
    if (match[2].matched)
        return method == "GET" ? std::optional(json_answer(200, Json::array())) : std::nullopt;
    if (method == "GET")
        return json_answer(200, *it);
    if (method == "PATCH") {
        auto body = Json::parse(request.body, nullptr, false);
        (*it)["title"] = text_of(body, "title");
        return json_answer(200, *it);
    }
    if (method == "DELETE") {
        sessions.erase(it);
        return ScriptedAnswer { 204, "" };
    }
    return std::nullopt;
}

}
