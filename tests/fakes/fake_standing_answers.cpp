#include "fakes/fake_standing_answers.hpp"

#include <thread>

namespace quorvel::fakes {

using Json = nlohmann::json;

namespace {

ScriptedAnswer bad_request(std::string const& message)
{
    Json body { { "error", { { "message", message }, { "code", "BAD_REQUEST" }, { "details", Json::array() } } } };
    return { 400, body.dump() };
}

}

FakeStandingAnswers::FakeStandingAnswers(FakeApi& api)
    : m_api(api)
{
}

std::optional<ScriptedAnswer> FakeStandingAnswers::answer_public(CapturedRequest const& request)
{
    if (request.method != "POST" || request.path != "/fake/answers")
        return std::nullopt;
    auto body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
        return bad_request("Expected {\"answers\": {...}, \"streams\": [...]}.");
    auto const answers = body.value("answers", Json::object());
    auto const streams = body.value("streams", Json::array());
    if (!answers.is_object() || !streams.is_array())
        return bad_request("\"answers\" is an object and \"streams\" a list.");
    {
        std::lock_guard lock { m_mutex };
        for (auto const& [route, answer] : answers.items()) {
            if (answer.is_null()) {
                m_answers.erase(route);
                continue;
            }
            if (!answer.is_object())
                return bad_request("Each answer is an object or null.");
            ScriptedAnswer standing;
            standing.status = answer.value("status", 200);
            standing.body = answer.contains("body") ? answer["body"].dump() : std::string("{}");
            standing.delay = std::chrono::milliseconds(answer.value("delay_ms", 0));
            m_answers[route] = std::move(standing);
        }
    }
    for (auto const& stream : streams) {
        std::vector<SsePiece> pieces;
        for (auto const& piece : stream)
            pieces.push_back({ piece.value("data", std::string()), std::chrono::milliseconds(piece.value("delay_ms", 0)) });
        m_api.push_stream(std::move(pieces));
    }
    return ScriptedAnswer { 200, "{}" };
}

std::optional<ScriptedAnswer> FakeStandingAnswers::answer(FakeApi const&, CapturedRequest const& request, std::string const&)
{
    std::optional<ScriptedAnswer> found;
    {
        std::lock_guard lock { m_mutex };
        if (auto it = m_answers.find(request.method + " " + request.path); it != m_answers.end())
            found = it->second;
    }
    if (found && found->delay.count() > 0)
        std::this_thread::sleep_for(found->delay);
    return found;
}

}
