#pragma once

// The ways a web service in trouble answers the helper, for the tests that count how often it is asked again.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"

namespace quorvel::helper::testing {

struct FailingService {
    std::string name;
    fakes::ScriptedAnswer answer;
    // The connects fail instead of the polls (which then never come).
    bool connects { false };
    // The least time between a failed exchange and the next connect: what the service asked for.
    std::chrono::milliseconds least_pause { 0 };
};

inline fakes::ScriptedAnswer service_error(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    auto body = nlohmann::json { { "error",
        { { "message", "Failing on purpose." }, { "code", "FAILING" }, { "details", nlohmann::json::array() } } } };
    return { .status = status, .body = body.dump(), .headers = std::move(headers) };
}

inline std::vector<FailingService> failing_services()
{
    using namespace std::chrono_literals;
    return {
        { "PollsAnswer500", service_error(500) },
        { "PollsAnswer404", service_error(404) },
        { "PollsAnswer429", service_error(429) },
        { "PollsAnswer503", service_error(503) },
        { "PollsAnswer429RetryAfter4", service_error(429, { { "Retry-After", "4" } }), false, 4s },
        { "PollsAnswer503RetryAfter3", service_error(503, { { "Retry-After", "3" } }), false, 3s },
        { "PollsAreCutAfterTheirHead", { .status = 200, .body = R"({"operations":[]})", .cut = true } },
        { "PollsAnswerNoList", { .status = 200, .body = R"({"ops":1})" } },
        { "ConnectsAnswer503RetryAfter4", service_error(503, { { "Retry-After", "4" } }), true, 4s },
    };
}

inline std::string failing_service_name(::testing::TestParamInfo<FailingService> const& info)
{
    return info.param.name;
}

}
