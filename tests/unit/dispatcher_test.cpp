#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "services/state/runtime.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::AnswerKind;
using testing::TestApp;

TEST(Dispatcher, OnlyExactNamesAreCommands)
{
    TestApp test;
    test.start();
    for (auto name : { "greet ", "Greet", " greet", "gree", "greetings", "no_such_command", "", "GET_DEFAULT_QUICK_PANE_SHORTCUT" })
        EXPECT_EQ(test.call(name, R"({"name":"x"})").kind, AnswerKind::NotHandled) << '"' << name << '"';
    EXPECT_EQ(test.call("greet", R"({"name":"x"})").kind, AnswerKind::Resolved);
}

TEST(Dispatcher, UnreadableArgumentsAreRefusedNamingKeyAndCommand)
{
    TestApp test;
    test.start();
    struct Case {
        std::string command;
        InvokePayload payload;
        std::string_view reason;
    };
    Case const cases[] = {
        { "greet", std::string(R"({})"), "invalid args `name` for command `greet`: command greet missing required key name" },
        { "greet", std::string(R"({"name":null})"), "invalid args `name` for command `greet`: invalid type: null, expected a string" },
        { "greet", std::string(R"({"name":5})"), "invalid args `name` for command `greet`: invalid type: integer, expected a string" },
        { "greet", std::string(R"([1])"), "invalid args `name` for command `greet`: invalid type: sequence, expected a JSON object of arguments" },
        { "greet", std::string(R"({"name":)"), "invalid args `name` for command `greet`: " },
        { "greet", std::string("{\"name\":\"\xc3\x28\"}"), "invalid args `name` for command `greet`: " }, // Invalid UTF-8.
        { "greet", RawBytes { { 1, 2, 3 } }, "invalid args `name` for command `greet`: expected a JSON object, but the arguments came as raw bytes" },
        { "auth_verify_email", std::string(R"({"registration_id":"r","code":"1"})"), "invalid args `registrationId` for command `auth_verify_email`: command auth_verify_email missing required key registrationId" },
        { "auth_verify_email", std::string(R"({"registrationId":"r"})"), "invalid args `code` for command `auth_verify_email`: command auth_verify_email missing required key code" },
        { "legal_open", std::string(R"({"document":"LICENSE"})"), "invalid args `document` for command `legal_open`: unknown variant `LICENSE`, expected one of `license`, `third_party_notices`" },
        { "legal_open", std::string(R"({"document":{"license":1}})"), "invalid args `document` for command `legal_open`: invalid type: map, expected a string" },
        { "workspace_set_scripts", std::string(R"({"id":"w","scripts":"yes"})"), "invalid args `scripts` for command `workspace_set_scripts`: invalid type: string, expected a boolean" },
        { "api_stream_run_events", std::string(R"({"streamId":"s","runId":"r","channel":"oops"})"), "invalid args `channel` for command `api_stream_run_events`: invalid type: string, expected a channel" },
        { "api_stream_run_events", std::string(R"({"streamId":"s","runId":"r","channel":"__CHANNEL__:-1"})"), "invalid args `channel` for command `api_stream_run_events`: " },
        { "save_preferences", std::string(R"({"preferences":{"language":null}})"), "invalid args `preferences` for command `save_preferences`: missing field `theme`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = test.call(c.command, c.payload);
        ASSERT_EQ(result.kind, AnswerKind::Refused) << result.text;
        EXPECT_TRUE(result.text.starts_with(c.reason)) << result.text;
    }
}

TEST(Dispatcher, ASynchronousCommandThatThrowsIsAnsweredAndTheAppRunsOn)
{
    // A throw out of a synchronous body is a bug: nothing may unwind into the toolkit's loop, so the call is refused
    // with a fixed text and the exception is logged, instead of ending the process.
    struct Answers final : InvokeResponder {
        std::vector<std::string> refused;
        int others { 0 };
        void resolve(std::string) override { ++others; }
        void reject(std::string) override { ++others; }
        void refuse(std::string const& message) override { refused.push_back(message); }
    };
    auto answers = std::make_shared<Answers>();
    testing::CapturedLog log;
    {
        InvokeCall call { "update_quick_pane_shortcut", std::string("{}"), CallAnswer { answers }, nullptr };
        run_sync(call, [](InvokeCall&) { throw std::logic_error("a broken invariant"); });
    }
    EXPECT_EQ(answers->refused, std::vector<std::string> { "The command failed unexpectedly." });
    EXPECT_EQ(answers->others, 0);
    EXPECT_TRUE(log.contains("Command update_quick_pane_shortcut failed unexpectedly: a broken invariant"));
}

TEST(Dispatcher, MissingAppStateIsRefused)
{
    TestApp test; // Not started: nothing is managed.
    auto result = test.call("connection_info", "{}");
    ASSERT_EQ(result.kind, AnswerKind::Refused);
    EXPECT_NE(result.text.find("`qo`"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("`connection_info`"), std::string::npos) << result.text;
    // Commands that take no state still work.
    EXPECT_EQ(test.call("get_default_quick_pane_shortcut", "{}").kind, AnswerKind::Resolved);
}

TEST(Dispatcher, OptionalArgumentsAndIgnoredKeys)
{
    TestApp test;
    test.start();
    // Missing or null nullable arguments reach the body: the answer is the body's, not a refusal.
    for (auto args : { R"({})", R"({"shortcut":null})", R"({"shortcut":"Ctrl+K"})" })
        EXPECT_EQ(test.call("update_quick_pane_shortcut", args).kind, AnswerKind::Rejected) << args;
    for (auto args : { R"({"title":"t"})", R"({"title":"t","body":null})" })
        EXPECT_EQ(test.call("send_native_notification", args).kind, AnswerKind::Resolved) << args;
    // Whatever comes with it, even raw bytes, a command that reads nothing answers.
    for (InvokePayload payload : { InvokePayload { std::string(R"({"x":1})") }, InvokePayload { RawBytes { { 0xff } } } }) {
        auto result = test.call("get_default_quick_pane_shortcut", std::move(payload));
        ASSERT_EQ(result.kind, AnswerKind::Resolved);
        EXPECT_EQ(result.text, R"("CommandOrControl+Shift+.")");
    }
    // A unit variant also reads as {"word": null}.
    auto legal = test.call("legal_open", R"({"document":{"license":null},"unused":[1,2]})");
    ASSERT_EQ(legal.kind, AnswerKind::Rejected);
    EXPECT_EQ(legal.json()["kind"], "not_found");
}

TEST(Dispatcher, AsyncCommandErrorsRejectWithAllFiveKeys)
{
    TestApp test;
    test.start();
    auto result = test.call("attachment_prepare", R"({"workspaceId":"w","id":"a"})");
    ASSERT_EQ(result.kind, AnswerKind::Rejected);
    EXPECT_EQ(result.text,
        R"({"code":null,"details":[],"kind":"session_expired","message":"Your session has expired. Sign in again.","status":null})");
}

TEST(Dispatcher, TextAndRecoveryErrorsRejectWithTheirOwnShapes)
{
    TestApp test;
    auto text_error = test.call("save_preferences", R"({"preferences":{"theme":"blue"}})");
    ASSERT_EQ(text_error.kind, AnswerKind::Rejected);
    EXPECT_EQ(text_error.text, R"("Invalid theme: must be 'light', 'dark', or 'system'")");
    auto recovery = test.call("load_emergency_data", R"({"filename":"x.json"})");
    ASSERT_EQ(recovery.kind, AnswerKind::Rejected);
    EXPECT_EQ(recovery.text, R"({"type":"FileNotFound"})");
}

TEST(Dispatcher, ConcurrentAsyncCallsAreEachAnsweredOnce)
{
    TestApp test;
    test.start();
    std::vector<std::thread> callers;
    std::atomic<int> rejected { 0 };
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            if (test.call("apps_list", "{}").kind == AnswerKind::Rejected)
                ++rejected;
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(rejected.load(), 8);
}

TEST(Dispatcher, ChannelArgumentEndsWhenTheCommandIsDone)
{
    TestApp test;
    test.start();
    auto result = test.call("api_stream_run_events", R"({"streamId":"s","runId":"r","channel":"__CHANNEL__:7"})");
    EXPECT_EQ(result.kind, AnswerKind::Rejected);
    std::lock_guard lock { test.mutex };
    ASSERT_EQ(test.frames.size(), 1u);
    EXPECT_EQ(test.frames[0].first, 7u);
    EXPECT_EQ(test.frames[0].second.dump(), R"({"index":0,"end":true})");
}

TEST(Dispatcher, NoneFormCommandsAnswerNullAndCancel)
{
    TestApp test;
    test.start();
    int cancelled = 0;
    test.state->run_streams.lock()->emplace("s1", [&] { ++cancelled; });
    auto result = test.call("api_cancel_stream", R"({"streamId":"s1"})");
    ASSERT_EQ(result.kind, AnswerKind::Resolved);
    EXPECT_EQ(result.text, "null");
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(test.state->run_streams.lock()->empty());
    EXPECT_EQ(test.call("api_cancel_stream", R"({"streamId":"s1"})").text, "null"); // Unknown id: nothing happens.
    EXPECT_EQ(cancelled, 1);
}

}
}
