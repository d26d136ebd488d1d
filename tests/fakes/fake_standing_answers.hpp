#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/fake_api.hpp"

namespace quorvel::fakes {

// Answers a test sets while the fake runs, each kept until it is replaced: for end-to-end runs that learn the
// ids their answers must name (a project folder's, a registered computer's) only after the fake has started.
// Set through the loopback route "POST /fake/answers":
//   {"answers": {"GET /v1/sessions": {"status": 200, "body": <JSON>, "delay_ms": 0}, "GET /v1/other": null},
//    "streams": [[{"data": "id: 1\nevent: ...\ndata: {...}\n\n", "delay_ms": 20}]]}
// A null answer removes the route's; streams are queued as the scenario file's are. Only signed-in requests
// get these answers.
class FakeStandingAnswers : public FakeRoutes {
public:
    explicit FakeStandingAnswers(FakeApi& api);

    std::optional<ScriptedAnswer> answer_public(CapturedRequest const& request) override;
    std::optional<ScriptedAnswer> answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id) override;

private:
    FakeApi& m_api;
    mutable std::mutex m_mutex;
    std::map<std::string, ScriptedAnswer> m_answers;
};

}
