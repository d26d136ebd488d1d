#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "services/state/quorvel.hpp"
#include "quorvel/api/api_client.hpp"
#include "quorvel/api/api_proxy.hpp"
#include "quorvel/stream/run_events.hpp"
#include "support/eventually.hpp"
#include "support/api_fixture.hpp"
#include "support/awaited.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ApiFixture;

constexpr char const* RUN = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string nested_arrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(HostileAnswers, AreValuesOrErrorsAndTheProcessLives)
{
    ApiFixture fixture;
    fixture.sign_in();
    struct Case {
        char const* name;
        fakes::ScriptedAnswer answer;
        // None: the call succeeds with a null body.
        std::optional<QuorvelError> error;
    };
    Case const cases[] = {
        { "200,000 nested arrays read as no JSON", { .status = 200, .body = nested_arrays(200'000) }, std::nullopt },
        { "nested arrays in an error answer", { .status = 500, .body = nested_arrays(200'000) },
            QuorvelError { ErrorKind::Http, "Request failed (500)" } },
        { "a body over 32 MiB", { .status = 200, .body = std::string(API_ANSWER_LIMIT + 1, ' ') },
            QuorvelError { ErrorKind::Internal, "The Quorvel API returned an unexpected response." } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.server.script("GET /v1/things", c.answer);
        auto answer = testing::awaited(proxy_api_request(*fixture.api, "GET", "/v1/things", std::nullopt));
        if (!c.error) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_TRUE(answer->is_null());
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().kind, c.error->kind);
            EXPECT_EQ(answer.error().message, c.error->message);
        }
    }
    // A body of exactly the limit is still read.
    fixture.server.script("GET /v1/things", { .status = 200, .body = std::string(API_ANSWER_LIMIT, ' ') });
    EXPECT_TRUE(testing::awaited(proxy_api_request(*fixture.api, "GET", "/v1/things", std::nullopt)).has_value());
}

TEST(Requests, ABodylessPostOrPatchCarriesNoContentType)
{
    ApiFixture fixture;
    for (auto method : { "POST", "PATCH" }) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(testing::awaited(api_send(*fixture.api, method, "/public/echo", std::nullopt, std::nullopt)).has_value());
        auto sent = fixture.server.requests().back();
        EXPECT_FALSE(sent.has_header("Content-Type")) << sent.header("Content-Type");
    }
    ASSERT_TRUE(testing::awaited(api_send(*fixture.api, "POST", "/public/echo", std::nullopt, nlohmann::json::object())).has_value());
    EXPECT_EQ(fixture.server.requests().back().header("Content-Type"), "application/json");
}

TEST(Requests, CancellingAllEndsAHangingRequestAtOnce)
{
    fakes::SilentListener silent;
    auto api = testing::make_api_context(silent.base_url(), std::make_shared<MemoryCredentialStore>(),
        std::make_shared<std::atomic<int>>(0));
    auto pending = std::async(std::launch::async,
        [&] { return testing::awaited(api_send(*api, "GET", "/account", std::nullopt, std::nullopt)); });
    ASSERT_TRUE(testing::eventually([&] { return silent.accepted() == 1; }));
    cancel_all_transfers();
    // The 30-second request time-out is far away: only the cancellation can end it this early.
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto answer = pending.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Network error while talking to the Quorvel API.");
    // A request whose stop was requested before it started ends at once too.
    EXPECT_FALSE(testing::awaited(api_send(*api, "GET", "/account", std::nullopt, std::nullopt, [] {
        std::stop_source stopped;
        stopped.request_stop();
        return stopped.get_token();
    }())).has_value());
}

TEST(RunEvents, HostileAndRefusedStreams)
{
    ApiFixture fixture;
    fixture.sign_in();
    auto run = [&](std::function<bool(SseFrame const&)> send) {
        return testing::awaited(
            stream_run_events(*fixture.api, RUN, std::nullopt, std::move(send), {}, RunStreamOptions { .idle_limit = 5s }));
    };

    // Cut in the middle of an event: the complete one arrives, the half one is dropped.
    fixture.server.push_stream({ { "data: a\n\ndata: par" }, { "", 0ms, true } });
    std::vector<SseFrame> frames;
    auto cut = run([&](SseFrame const& frame) {
        frames.push_back(frame);
        return true;
    });
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, StreamEnd::Interrupted);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, "a");

    // A page that no longer takes frames ends the stream as cancelled, long before the body ends.
    fixture.server.push_stream({ { "data: a\n\n" }, { "data: b\n\n", 10s } });
    auto refused = run([](SseFrame const&) { return false; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, StreamEnd::Cancelled);
}

TEST(RunEventsCommand, CancellingAStreamThatHearsNothingEndsItAtOnce)
{
    fakes::SilentListener silent;
    testing::TestApp test { { "QUORVEL_API_URL", silent.base_url() } };
    test.start();
    test.state->api->session.lock()->access = AccessToken { "token", unix_now() + 3600 };
    auto args = nlohmann::json { { "streamId", "quiet" }, { "runId", RUN }, { "lastEventId", nullptr }, { "channel", "__CHANNEL__:1" } };
    auto pending = std::async(std::launch::async, [&] { return test.call("api_stream_run_events", args.dump()); });
    ASSERT_TRUE(testing::eventually([&] { return test.state->run_streams.lock()->contains("quiet") && silent.accepted() == 1; }));
    EXPECT_EQ(test.call("api_cancel_stream", R"({"streamId":"quiet"})").kind, testing::AnswerKind::Resolved);
    auto answer = pending.get();
    EXPECT_EQ(answer.kind, testing::AnswerKind::Resolved);
    EXPECT_EQ(answer.text, "\"cancelled\"");
}

TEST(Dispatcher, ALocalCommandAnswersWhileTheNetworkHangs)
{
    fakes::SilentListener silent;
    testing::TestApp test { { "QUORVEL_API_URL", silent.base_url() } };
    test.start();
    test.state->api->session.lock()->access = AccessToken { "token", unix_now() + 3600 };
    test.state->api->session.lock()->account = Account { "acc-0", "a@b.c", "artist" };

    // Many more hanging requests and streams than the runtime has threads.
    std::vector<std::future<testing::CallResult>> hanging;
    for (int i = 0; i < 64; ++i)
        hanging.push_back(std::async(std::launch::async, [&] { return test.call("api_request", R"({"method":"GET","path":"/v1/things"})"); }));
    for (int i = 0; i < 16; ++i) {
        auto args = nlohmann::json { { "streamId", fmt::format("s{}", i) }, { "runId", RUN }, { "lastEventId", nullptr },
            { "channel", fmt::format("__CHANNEL__:{}", i + 1) } };
        hanging.push_back(std::async(std::launch::async, [&test, text = args.dump()] { return test.call("api_stream_run_events", text); }));
    }
    // Every request and stream is under way: each holds a connection the listener took.
    ASSERT_TRUE(testing::eventually([&] { return silent.accepted() >= 64 + 16; }));

    auto listed = test.call("workspace_list", "{}");
    EXPECT_EQ(listed.kind, testing::AnswerKind::Resolved) << listed.text;

    for (int i = 0; i < 16; ++i)
        test.call("api_cancel_stream", nlohmann::json { { "streamId", fmt::format("s{}", i) } }.dump());
    cancel_all_transfers();
    for (auto& call : hanging)
        EXPECT_NE(call.get().kind, testing::AnswerKind::NotHandled);
}

}
}
