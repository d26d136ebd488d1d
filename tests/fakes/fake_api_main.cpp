// quorvel-fake-api: the tests' web API as a program, so a person can point the app at it.
//
//   quorvel-fake-api [--port N] [--access-lifetime SECONDS] [--keep-alive-streams SECONDS] [--scenario FILE]
//
// A scenario file scripts answers and run-event streams, for benchmarks and end-to-end runs:
//   {"answers": {"GET /v1/sessions": [{"status": 200, "body": <JSON>, "delay_ms": 0, "repeat": 50}]},
//    "streams": [[{"data": "id: 1\nevent: ...\ndata: {...}\n\n", "delay_ms": 20}]]}
// Answers of a route are used in order (each `repeat` times); then the route answers as usual.
//
// Prints the port it listens on (127.0.0.1 only) and serves until SIGINT or SIGTERM.
// The account "a@b.c" with the password "pw" exists; sign-up codes are "123456". The helper's link is served too.
// GET /fake/requests answers the requests received so far ({"method", "path", "body"}, the body parsed when it is
// JSON), for end-to-end runs that check what the application sent.
// --keep-alive-streams: the first run-event streams send one status event, then only keep-alives for that long.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"
#include "fakes/fake_executor_service.hpp"

namespace {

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

bool load_scenario(quorvel::fakes::FakeApi& api, std::string const& file)
{
    std::ifstream in { file };
    auto scenario = nlohmann::json::parse(in, nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object())
        return false;
    // Held here: iterating the items of a temporary would read it after it has gone.
    auto const routes = scenario.value("answers", nlohmann::json::object());
    auto const streams = scenario.value("streams", nlohmann::json::array());
    for (auto const& [route, answers] : routes.items()) {
        for (auto const& answer : answers) {
            quorvel::fakes::ScriptedAnswer scripted;
            scripted.status = answer.value("status", 200);
            scripted.body = answer.contains("body") ? answer["body"].dump() : std::string("{}");
            scripted.delay = std::chrono::milliseconds(answer.value("delay_ms", 0));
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
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--access-lifetime") == 0)
            lifetime = std::stol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep-alive-streams") == 0)
            keep_alive_seconds = std::stol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--scenario") == 0)
            scenario_file = argv[i + 1];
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
    if (!scenario_file.empty() && !load_scenario(api, scenario_file)) {
        std::fprintf(stderr, "quorvel-fake-api: cannot read the scenario %s\n", scenario_file.c_str());
        return 1;
    }
    // The helper's link; operations are queued with POST /fake/executor/operations (see docs/helper.md).
    api.add_routes(std::make_shared<quorvel::fakes::FakeExecutorService>());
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
