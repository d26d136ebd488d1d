// The app supervising the real helper program against a web service in trouble: how often the service is asked
// and how much the app logs meanwhile. Before, 38 polls a second reached the service and the app's log grew
// 97 KiB in 15 s, a status line for every retry.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app_supervision.hpp"
#include "failing_service.hpp"

namespace quorvel::app_supervision {
namespace {

    class AppAndAFailingService : public SupervisedByApp,
                                  public ::testing::WithParamInterface<helper::testing::FailingService> { };

    TEST_P(AppAndAFailingService, PollsRarelyAndLogsEachStatusOnce)
    {
        auto const& failing = GetParam();
        if (failing.connects)
            for (int i = 0; i < 10; ++i)
                server.script("POST /v1/executor/connections", failing.answer);
        else
            service->fail_polls(failing.answer);
        quorvel::testing::CapturedLog log;
        call("executor_start", { { "deviceName", "Test PC" } });
        // The window opens at the helper's first connect: its start (a scan of the computer) is not the point here.
        auto link_requests = [&] {
            auto requests = server.requests();
            std::erase_if(requests, [](auto const& request) { return !request.path.starts_with("/v1/executor/"); });
            return requests;
        };
        ASSERT_TRUE(eventually([&] { return !link_requests().empty(); }, 120s)) << "the helper never connected";
        auto first = link_requests().front().at;
        std::this_thread::sleep_until(first + 15s);

        auto requests = link_requests();
        std::erase_if(requests, [&](auto const& request) { return request.at > first + 15s; });
        auto polls = std::ranges::count_if(requests, [](auto const& request) {
            return request.method == "GET" && request.path.starts_with("/v1/executor/connections/")
                && request.path.ends_with("/operations");
        });
        auto connects = std::ranges::count_if(requests,
            [](auto const& request) { return request.method == "POST" && request.path == "/v1/executor/connections"; });
        EXPECT_LE(polls, 30);
        EXPECT_GE(connects, 2) << "the helper must keep trying";
        auto lines = log.lines();
        std::size_t bytes = 0;
        for (auto const& line : lines)
            bytes += line.size() + 1;
        EXPECT_LE(bytes, 64u * 1024u);
        auto logged = [&](std::string_view text) {
            return std::ranges::count_if(lines, [&](auto const& line) { return line.ends_with(text); });
        };
        EXPECT_EQ(logged("This computer's helper: Reconnecting"), 1);
        EXPECT_EQ(logged("This computer's helper: Connected"), 0);
        EXPECT_EQ(status().state, ExecutorState::Reconnecting);
    }

    INSTANTIATE_TEST_SUITE_P(Each, AppAndAFailingService, ::testing::ValuesIn(helper::testing::failing_services()),
        helper::testing::failing_service_name);

}
}
