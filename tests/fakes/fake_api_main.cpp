// quorvel-fake-api: the tests' web API as a program, so a person can point the app at it.
//
//   quorvel-fake-api [--port N] [--access-lifetime SECONDS] [--keep-alive-streams SECONDS] [--scenario FILE] [--sessions] [--conversation]
//
// A scenario file scripts answers and run-event streams, for benchmarks and end-to-end runs:
//   {"answers": {"GET /v1/sessions": [{"status": 200, "body": <JSON>, "delay_ms": 0, "repeat": 50}]},
//    "streams": [[{"data": "id: 1\nevent: ...\ndata: {...}\n\n", "delay_ms": 20}]],
//    "billing": {"plan": {"name": "Studio"}, "session": {"used_percent": 100, "resets_at": "..."}, "over_limit": "session"},
//    "runs": [[{"event": "assistant_delta", "data": {"text": "Hi"}, "delay_ms": 100}, {"hold": "gate"}, ...]]}
// Answers of a route are used in order (each `repeat` times); then the route answers as usual. "billing" sets the
// plan and usage (see fake_billing.hpp; null is an account without billing); "POST /fake/billing" changes them later.
// "POST /fake/scripted-answers" {"route", "status", "body", "delay_ms", "repeat"} queues more while the fake runs
// (loopback, no sign-in). "runs" are the scripts of the runs that messages start, in order (see
// tests/fakes/fake_conversation.hpp); their event streams come from the script, "streams" serve the runs the fake
// does not know.
//
// Prints the port it listens on (127.0.0.1 only) and serves until SIGINT or SIGTERM.
// The account "a@b.c" with the password "pw" exists; sign-up codes are "123456". The helper's link is served too,
// and answers can be set while it runs (POST /fake/answers). GET /fake/requests answers the requests received so
// far ({"method", "path", "body"}, the body parsed when it is JSON), for end-to-end runs that check what the
// application sent.
// --keep-alive-streams: the first run-event streams send one status event, then only keep-alives for that long.
// --sessions: each account keeps the sessions made through POST /v1/sessions (a new account has none).
// --conversation: chat sessions, their history and scripted runs ("runs"; see fake_conversation.hpp).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"
#include "fakes/fake_billing.hpp"
#include "fakes/fake_conversation.hpp"
#include "fakes/fake_executor_service.hpp"
#include "fakes/fake_sessions.hpp"
#include "fakes/fake_standing_answers.hpp"

namespace {

quorvel::fakes::ScriptedAnswer scripted_answer(nlohmann::json const& answer)
{
    quorvel::fakes::ScriptedAnswer scripted;
    scripted.status = answer.value("status", 200);
    scripted.body = answer.contains("body") ? answer["body"].dump() : std::string("{}");
    scripted.delay = std::chrono::milliseconds(answer.value("delay_ms", 0));
    return scripted;
}

// "POST /fake/scripted-answers" {"route": "GET /v1/...", "status", "body", "delay_ms", "repeat"}: queues answers while the
// fake runs, as a scenario's "answers" do at its start.
class AnswerControl : public quorvel::fakes::FakeRoutes {
public:
    explicit AnswerControl(quorvel::fakes::FakeApi& api)
        : m_api(api)
    {
    }

    std::optional<quorvel::fakes::ScriptedAnswer> answer_public(quorvel::fakes::CapturedRequest const& request) override
    {
        if (request.method != "POST" || request.path != "/fake/scripted-answers")
            return std::nullopt;
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("route") || !body["route"].is_string())
            return quorvel::fakes::ScriptedAnswer { 400, R"({"error":{"message":"Expected {\"route\": \"METHOD /path\", ...}.","code":"BAD_REQUEST","details":[]}})" };
        for (int n = body.value("repeat", 1); n > 0; --n)
            m_api.script(body["route"].get<std::string>(), scripted_answer(body));
        return quorvel::fakes::ScriptedAnswer { 200, "{}" };
    }

    std::optional<quorvel::fakes::ScriptedAnswer> answer(quorvel::fakes::FakeApi const&, quorvel::fakes::CapturedRequest const&, std::string const&) override
    {
        return std::nullopt;
    }

private:
    quorvel::fakes::FakeApi& m_api;
};

// What the application sent, for scripts that drive it from outside.
class RequestLog final : public quorvel::fakes::FakeRoutes {
public:
    explicit RequestLog(quorvel::fakes::FakeApi const& api)
        : m_api(api)
    {
    }

    std::optional<quorvel::fakes::ScriptedAnswer> answer_public(quorvel::fakes::CapturedRequest const& request) override
    {
        if (request.method != "GET" || request.path != "/fake/requests")
            return std::nullopt;
        auto list = nlohmann::json::array();
        for (auto const& captured : m_api.requests()) {
            auto body = nlohmann::json::parse(captured.body, nullptr, false);
            list.push_back({ { "method", captured.method }, { "path", captured.path },
                { "body", body.is_discarded() ? nlohmann::json(captured.body) : body } });
        }
        return quorvel::fakes::ScriptedAnswer { .status = 200, .body = list.dump() };
    }
    std::optional<quorvel::fakes::ScriptedAnswer> answer(
        quorvel::fakes::FakeApi const&, quorvel::fakes::CapturedRequest const& request, std::string const&) override
    {
        return answer_public(request);
    }

private:
    quorvel::fakes::FakeApi const& m_api;
};

bool load_scenario(quorvel::fakes::FakeApi& api, quorvel::fakes::FakeBilling& billing, quorvel::fakes::FakeConversation& conversation,
    std::string const& file)
{
    std::ifstream in { file };
    auto scenario = nlohmann::json::parse(in, nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object())
        return false;
    // Held here: iterating the items of a temporary would read it after it has gone.
    auto const routes = scenario.value("answers", nlohmann::json::object());
    auto const streams = scenario.value("streams", nlohmann::json::array());
    if (scenario.contains("billing")) {
        if (auto problem = billing.configure(scenario["billing"])) {
            std::fprintf(stderr, "quorvel-fake-api: %s\n", problem->c_str());
            return false;
        }
    }
    auto const runs = scenario.value("runs", nlohmann::json::array());
    for (auto const& run : runs)
        conversation.push_run(run);
    for (auto const& [route, answers] : routes.items()) {
        for (auto const& answer : answers) {
            auto scripted = scripted_answer(answer);
            for (int n = answer.value("repeat", 1); n > 0; --n)
                api.script(route, scripted);
        }
    }
    for (auto const& stream : streams) {
        std::vector<quorvel::fakes::SsePiece> pieces;
        for (auto const& piece : stream)
            pieces.push_back({ piece.value("data", std::string()), std::chrono::milliseconds(piece.value("delay_ms", 0)) });
        api.push_stream(std::move(pieces));
    }
    return true;
}

}

int main(int argc, char** argv)
{
    int port = 0;
    long lifetime = 3600;
    long keep_alive_seconds = 0;
    std::string scenario_file;
    bool sessions = false;
    bool conversations = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sessions") == 0) {
            sessions = true;
            continue;
        }
        if (std::strcmp(argv[i], "--conversation") == 0) {
            conversations = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        char const* name = argv[i];
        char const* value = argv[++i];
        if (std::strcmp(name, "--port") == 0)
            port = std::stoi(value);
        else if (std::strcmp(name, "--access-lifetime") == 0)
            lifetime = std::stol(value);
        else if (std::strcmp(name, "--keep-alive-streams") == 0)
            keep_alive_seconds = std::stol(value);
        else if (std::strcmp(name, "--scenario") == 0)
            scenario_file = value;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // Every server thread inherits the mask.

    quorvel::fakes::FakeApi api;
    api.set_access_lifetime(std::chrono::seconds(lifetime));
    for (int stream = 0; keep_alive_seconds > 0 && stream < 8; ++stream) {
        std::vector<quorvel::fakes::SsePiece> pieces { { "id: 1\nevent: status\ndata: {\"state\":\"running\"}\n\n" } };
        for (long tick = 0; tick < keep_alive_seconds * 4; ++tick)
            pieces.push_back({ ": keep-alive\n\n", std::chrono::milliseconds(250) });
        api.push_stream(std::move(pieces));
    }
    auto billing = std::make_shared<quorvel::fakes::FakeBilling>();
    auto conversation = std::make_shared<quorvel::fakes::FakeConversation>();
    if (!scenario_file.empty() && !load_scenario(api, *billing, *conversation, scenario_file)) {
        std::fprintf(stderr, "quorvel-fake-api: cannot read the scenario %s\n", scenario_file.c_str());
        return 1;
    }
    // The helper's link; operations are queued with POST /fake/executor/operations (see docs/helper.md).
    api.add_routes(std::make_shared<quorvel::fakes::FakeExecutorService>());
    api.add_routes(billing);
    // Answers set while running, with POST /fake/answers (see fake_standing_answers.hpp).
    api.add_routes(std::make_shared<quorvel::fakes::FakeStandingAnswers>(api));
    if (sessions)
        api.add_routes(std::make_shared<quorvel::fakes::FakeSessions>());
    // Chat sessions and their runs; controls under /fake/conversation/.
    if (conversations) {
        conversation->attach(api);
        api.add_routes(conversation);
    }
    api.add_routes(std::make_shared<AnswerControl>(api));
    api.add_routes(std::make_shared<RequestLog>(api));
    int chosen = api.start(port);
    if (chosen < 0) {
        std::fprintf(stderr, "quorvel-fake-api: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%d\n", chosen);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    api.stop();
    return 0;
}
