#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "quorvel/api/api_client.hpp"
#include "quorvel/stream/run_events.hpp"
#include "support/api_fixture.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using fakes::SsePiece;
using testing::ApiFixture;

constexpr char const* RUN = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Collected {
    std::vector<SseFrame> frames;
    Result<StreamEnd> outcome { StreamEnd::Closed };
};

Collected run(ApiFixture& fixture, std::optional<std::string> last = std::nullopt, std::stop_token cancel = {},
    std::string run_id = RUN)
{
    Collected collected;
    collected.outcome = testing::awaited(stream_run_events(*fixture.api, run_id, last,
        [&](SseFrame const& frame) {
            collected.frames.push_back(frame);
            return true;
        },
        cancel, RunStreamOptions { .idle_limit = 600ms }));
    return collected;
}

TEST(RunIds, AcceptedForms)
{
    struct Case {
        std::string id;
        bool valid;
    };
    Case const cases[] = {
        { RUN, true },
        { "0F8FAD5B-D9CB-469F-A165-70867728950E", true },
        { "{0f8fad5b-d9cb-469f-a165-70867728950e}", true },
        { "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "0f8fad5bd9cb469fa16570867728950e", true },
        { "0f8fad5b-d9cb-469f-a165-70867728950", false },
        { "0f8fad5b-d9cb-469f-a165_70867728950e", false },
        { "0f8fad5g-d9cb-469f-a165-70867728950e", false },
        { "{0f8fad5bd9cb469fa16570867728950e}", false },
        { "../x", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_valid_run_id(c.id), c.valid) << c.id;
    EXPECT_EQ(usable_last_event_id("12"), "12");
    EXPECT_EQ(usable_last_event_id(std::string(32, '9')), std::string(32, '9'));
    EXPECT_FALSE(usable_last_event_id(std::string(33, '9')).has_value());
    EXPECT_FALSE(usable_last_event_id("1a").has_value());
    EXPECT_FALSE(usable_last_event_id("").has_value());
}

TEST(RunEvents, Outcomes)
{
    ApiFixture fixture;
    fixture.sign_in();

    auto closed = run(fixture);
    ASSERT_TRUE(closed.outcome.has_value());
    EXPECT_EQ(*closed.outcome, StreamEnd::Closed);
    ASSERT_EQ(closed.frames.size(), 2u);
    EXPECT_EQ(closed.frames[1], (SseFrame { "2", "message", "hello\nworld" }));
    auto sent = fixture.server.requests().back();
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_FALSE(sent.has_header("Last-Event-ID"));

    fixture.server.push_stream({ { "data: a\n\n" }, { "", 5s } });
    auto idle = run(fixture);
    EXPECT_EQ(*idle.outcome, StreamEnd::Idle);
    EXPECT_EQ(idle.frames.size(), 1u);

    fixture.server.push_stream({ { "data: a\n\n" }, { "data: b\n\n", 0ms, true } });
    auto interrupted = run(fixture);
    EXPECT_EQ(*interrupted.outcome, StreamEnd::Interrupted);

    // Keep-alive comments move the idle deadline.
    fixture.server.push_stream({ { ": ka\n" }, { ": ka\n", 200ms }, { ": ka\n", 200ms }, { ": ka\n", 200ms }, { "data: z\n\n", 200ms } });
    auto kept = run(fixture);
    EXPECT_EQ(*kept.outcome, StreamEnd::Closed);
    EXPECT_EQ(kept.frames.size(), 1u);

    fixture.server.push_stream({ { std::string(1'048'577, 'x') } });
    auto huge = run(fixture);
    ASSERT_FALSE(huge.outcome.has_value());
    EXPECT_EQ(huge.outcome.error().kind, ErrorKind::Http);
    EXPECT_EQ(huge.outcome.error().message, "Event stream line exceeds 1 MiB");
    EXPECT_FALSE(huge.outcome.error().status.has_value());

    std::stop_source cancel;
    fixture.server.push_stream({ { "data: a\n\n" }, { "", 5s } });
    auto pending = std::async(std::launch::async, [&] { return run(fixture, std::nullopt, cancel.get_token()); });
    std::this_thread::sleep_for(100ms);
    cancel.request_stop();
    EXPECT_EQ(*pending.get().outcome, StreamEnd::Cancelled);
}

TEST(RunEvents, ResumeHeaderOnlyForDigits)
{
    ApiFixture fixture;
    fixture.sign_in();
    struct Case {
        std::optional<std::string> last;
        std::optional<std::string> sent;
    };
    Case const cases[] = { { "12", "12" }, { "1a", std::nullopt }, { std::string(33, '1'), std::nullopt } };
    for (auto const& c : cases) {
        auto result = run(fixture, c.last);
        ASSERT_TRUE(result.outcome.has_value());
        auto request = fixture.server.requests().back();
        if (c.sent)
            EXPECT_EQ(request.header("Last-Event-ID"), *c.sent);
        else
            EXPECT_FALSE(request.has_header("Last-Event-ID"));
        // The stream's own id starts empty whatever was resumed.
        EXPECT_EQ(result.frames.front().id, "1");
    }
}

TEST(RunEvents, RenewsOnceOnUnauthorized)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto path = std::string("/v1/runs/") + RUN + "/events";
    fixture.server.script("GET " + path, { .status = 401, .body = "{}" });
    auto renewed = run(fixture);
    EXPECT_EQ(*renewed.outcome, StreamEnd::Closed);
    EXPECT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);

    fixture.server.script("GET " + path, { .status = 401, .body = "{}" });
    fixture.server.script("GET " + path, { .status = 401, .body = R"({"error":{"message":"Nope."}})" });
    auto refused = run(fixture);
    ASSERT_FALSE(refused.outcome.has_value());
    EXPECT_EQ(refused.outcome.error().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(refused.outcome.error().status, 401);
    EXPECT_EQ(refused.outcome.error().message, "Nope.");
    // The stream neither ends the session nor raises the event.
    EXPECT_TRUE(fixture.api->session.lock()->access.has_value());
    EXPECT_EQ(*fixture.expired, 0);
}

TEST(RunEvents, AnErrorBodyIsReadUpTo1MiB)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto path = std::string("/v1/runs/") + RUN + "/events";
    auto body = [](std::size_t padding) {
        return nlohmann::json { { "pad", std::string(padding, 'p') }, { "error", { { "message", "Busy." }, { "code", "BUSY" } } } }
            .dump();
    };
    fixture.server.script("GET " + path, { .status = 503, .body = body(1000) });
    auto small = run(fixture);
    ASSERT_FALSE(small.outcome.has_value());
    EXPECT_EQ(small.outcome.error().status, 503);
    EXPECT_EQ(small.outcome.error().message, "Busy.");
    EXPECT_EQ(small.outcome.error().code, "BUSY");

    // Past 1 MiB the body is cut, so it no longer parses: the status's own error remains.
    fixture.server.script("GET " + path, { .status = 503, .body = body(1'048'576) });
    auto large = run(fixture);
    ASSERT_FALSE(large.outcome.has_value());
    auto const plain = api_status_error(503, nullptr);
    EXPECT_EQ(large.outcome.error().status, 503);
    EXPECT_EQ(large.outcome.error().message, plain.message);
    EXPECT_EQ(large.outcome.error().code, plain.code);
}

TEST(RunEvents, CancelWhileWaitingForARenewalAnswersCancelledAtOnce)
{
    auto const path = std::string("/v1/runs/") + RUN + "/events";
    struct Case {
        char const* name;
        // The token is inside the renewal margin, so the stream renews before it sends anything.
        bool token_expiring;
        // The stream's first answer is 401, so it renews before its second request.
        bool first_unauthorized;
        std::size_t stream_requests;
    };
    Case const cases[] = {
        { "waiting for the token", true, false, 0 },
        { "renewing after a 401", false, true, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ApiFixture fixture;
        fixture.sign_in(c.token_expiring ? 30 : 3600);
        if (c.first_unauthorized)
            fixture.server.script("GET " + path, { .status = 401, .body = "{}" });
        // A slow renewal that ends in an error: the cancelled stream must not wait for it nor answer it.
        fixture.server.script("POST /auth/refresh", { .status = 500, .body = "{}", .delay = 3s });
        std::stop_source cancel;
        auto pending = std::async(std::launch::async, [&] { return run(fixture, std::nullopt, cancel.get_token()); });
        for (int i = 0; i < 500 && fixture.server.count("POST", "/auth/refresh") == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);
        cancel.request_stop();
        auto result = pending.get();
        ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error().message;
        EXPECT_EQ(*result.outcome, StreamEnd::Cancelled);
        EXPECT_EQ(fixture.server.count("GET", path), c.stream_requests);
    }
}

TEST(RunEvents, DeliversAnEventLargerThanOneLineLimit)
{
    ApiFixture fixture;
    fixture.sign_in();
    // Three lines of almost 1 MiB each, written in pieces: one event of about 3 MiB.
    std::string line(1'000'000, 'y');
    fixture.server.push_stream(
        { { "data: " + line + "\n" }, { "data: " + line + "\n" }, { "data: " + line + "\n\n" } });
    auto large = run(fixture);
    ASSERT_TRUE(large.outcome.has_value()) << large.outcome.error().message;
    EXPECT_EQ(*large.outcome, StreamEnd::Closed);
    ASSERT_EQ(large.frames.size(), 1u);
    EXPECT_EQ(large.frames[0].data, line + "\n" + line + "\n" + line);
}

TEST(RunEvents, InvalidRunIdSendsNothing)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto result = run(fixture, std::nullopt, {}, "not-a-run");
    ASSERT_FALSE(result.outcome.has_value());
    EXPECT_EQ(result.outcome.error().message, "Invalid run ID.");
    EXPECT_TRUE(fixture.server.requests().empty());
}

TEST(RunEventsCommand, ReplacedStreamIsCancelledAndCleanUpKeepsTheNewer)
{
    fakes::FakeApi server;
    ASSERT_GT(server.start(), 0);
    testing::TestApp test { { "QUORVEL_API_URL", server.base_url() } };
    test.start();
    auto [access, refresh] = server.issue_pair("acc-0");
    test.state->api->session.lock()->access = AccessToken { access, unix_now() + 3600 };

    server.push_stream({ { "data: first\n\n" }, { "", 10s } });
    server.push_stream({ { "data: second\n\n" }, { "", 10s } });
    auto args = nlohmann::json { { "streamId", "s" }, { "runId", RUN }, { "lastEventId", nullptr }, { "channel", "__CHANNEL__:1" } };
    auto first = std::async(std::launch::async, [&] { return test.call("api_stream_run_events", args.dump()); });
    // A stream is running once its first event has reached its channel.
    auto delivered = [&](std::uint32_t id) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            {
                std::lock_guard lock { test.mutex };
                for (auto const& [channel, frame] : test.frames)
                    if (channel == id)
                        return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(delivered(1));
    args["channel"] = "__CHANNEL__:2";
    auto second = std::async(std::launch::async, [&] { return test.call("api_stream_run_events", args.dump()); });
    auto first_answer = first.get();
    EXPECT_EQ(first_answer.kind, testing::AnswerKind::Resolved);
    EXPECT_EQ(first_answer.text, "\"cancelled\"");
    // The newer stream is still registered and can be cancelled by id.
    ASSERT_TRUE(delivered(2));
    EXPECT_TRUE(test.state->run_streams.lock()->contains("s"));
    EXPECT_EQ(test.call("api_cancel_stream", R"({"streamId":"s"})").kind, testing::AnswerKind::Resolved);
    EXPECT_EQ(second.get().text, "\"cancelled\"");
    EXPECT_TRUE(test.state->run_streams.lock()->empty());
    std::lock_guard lock { test.mutex };
    auto frames_of = [&](std::uint32_t id) {
        std::vector<nlohmann::ordered_json> out;
        for (auto const& [channel, frame] : test.frames)
            if (channel == id)
                out.push_back(frame);
        return out;
    };
    ASSERT_FALSE(frames_of(1).empty());
    EXPECT_EQ(frames_of(1).front()["message"]["data"], "first");
    EXPECT_EQ(frames_of(1).back()["end"], true);
    EXPECT_EQ(frames_of(2).front()["message"]["data"], "second");
}

}
}
