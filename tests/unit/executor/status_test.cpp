// How control events change the helper status snapshot, and how changes are announced.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/headless_app.hpp"
#include "services/executor/status.hpp"
#include "quorvel/executor/helper_log.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/redact/known_secrets.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

constexpr double NOW = 1'700'000'000'000.0;

ControlEvent event(std::string_view json)
{
    auto parsed = parse_helper_line(std::string(CONTROL_PREFIX) + std::string(json));
    EXPECT_TRUE(parsed.has_value()) << json;
    return parsed.value_or(ControlEvent { control::Unknown {} });
}

ControlFollowUp feed(ExecutorSnapshot& snapshot, std::string_view json, double now = NOW)
{
    return apply_control_event(snapshot, event(json), now);
}

std::string pending(std::string_view id, double expires_in = 60)
{
    return fmt::format(R"({{"event":"approval_pending","request_id":"{}","operation":"op","description":"d",)"
                       R"("arguments":"{{}}","expires_in":{}}})",
        id, expires_in);
}

std::vector<std::string> pending_ids(ExecutorSnapshot const& snapshot)
{
    std::vector<std::string> ids;
    for (auto const& approval : snapshot.pending_approvals)
        ids.push_back(approval.request_id);
    return ids;
}

TEST(ExecutorStatus, StateMoves)
{
    struct Case {
        char const* name;
        std::vector<std::string> events;
        ExecutorState state;
    };
    Case const cases[] = {
        { "starting", { R"({"event":"starting"})" }, ExecutorState::Starting },
        { "catalog loading", { R"({"event":"catalog_loading"})" }, ExecutorState::LoadingCatalog },
        { "catalog leaves the state", { R"({"event":"catalog_loading"})", R"(["catalog","d",1,[]])" },
            ExecutorState::LoadingCatalog },
        { "first attempt", { R"(["connecting",1])" }, ExecutorState::Connecting },
        { "second attempt", { R"(["connecting",2])" }, ExecutorState::Reconnecting },
        { "first attempt after a connection", { R"(["connected",[],1])", R"(["connecting",1])" },
            ExecutorState::Reconnecting },
        { "disconnected", { R"(["connected",[],1])", R"(["disconnected","closed",""])" }, ExecutorState::Reconnecting },
        { "fatal", { R"(["connected",[],1])", R"(["fatal","c","m"])" }, ExecutorState::Error },
        { "stopped leaves the state", { R"(["connected",[],1])", R"(["stopped"])" }, ExecutorState::Connected },
        { "unknown leaves the state", { R"(["connected",[],1])", R"(["whatever"])" }, ExecutorState::Connected },
        { "events set the state whatever it was", { R"(["fatal","c","m"])", R"(["starting"])" }, ExecutorState::Starting },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = empty_executor_snapshot();
        for (auto const& e : c.events)
            feed(snapshot, e);
        EXPECT_EQ(snapshot.state, c.state);
    }
}

TEST(ExecutorStatus, FollowUps)
{
    using Kind = ControlFollowUp::Kind;
    auto snapshot = empty_executor_snapshot();
    EXPECT_EQ(feed(snapshot, R"(["token_required"])").kind, Kind::RefreshToken);
    auto session = feed(snapshot, R"(["session_allowed","chat-1"])");
    EXPECT_EQ(session.kind, Kind::SaveSessionApproval);
    EXPECT_EQ(session.session_id, "chat-1");
    EXPECT_EQ(feed(snapshot, R"(["fatal","bad","Broken"])").kind, Kind::Fatal);
    EXPECT_EQ(snapshot.last_error, (ExecutorIssue { "bad", "Broken" }));
    EXPECT_EQ(feed(snapshot, R"(["warning","w"])").kind, Kind::Nothing);
    EXPECT_EQ(feed(snapshot, R"(["starting"])").kind, Kind::Nothing);
}

TEST(ExecutorStatus, ConnectedClearsProblemsButKeepsTheLastDisconnect)
{
    auto snapshot = empty_executor_snapshot();
    feed(snapshot, R"(["disconnected","unreachable","x"])");
    feed(snapshot, R"(["fatal","c","m"])");
    snapshot.restarts = 3;
    feed(snapshot, R"(["connected",["maya","nuke"],12])", NOW + 5);
    EXPECT_EQ(snapshot.state, ExecutorState::Connected);
    EXPECT_EQ(snapshot.last_error, std::nullopt);
    EXPECT_EQ(snapshot.restarts, 0u);
    EXPECT_EQ(snapshot.last_disconnect, "Can't reach the Quorvel API");
    EXPECT_EQ(snapshot.connected_applications, (std::vector<std::string> { "maya", "nuke" }));
    EXPECT_EQ(snapshot.advertised_operations, 12u);
    EXPECT_EQ(snapshot.connected_at_ms, NOW + 5);
}

TEST(ExecutorStatus, TheHelpersTextNeverCarriesASecretTheAppHolds)
{
    // A device credential of a shape no redaction pattern knows.
    std::string const credential = "cred-app.held1";
    remember_secret(credential);
    auto snapshot = empty_executor_snapshot();
    feed(snapshot, R"(["disconnected","closed","refused cred-app.held1 again"])");
    EXPECT_EQ(snapshot.last_disconnect, "refused [redacted] again");
    feed(snapshot, R"(["fatal","c","raw cred-app.held1"])");
    ASSERT_TRUE(snapshot.last_error.has_value());
    EXPECT_EQ(snapshot.last_error->message, "raw [redacted]");
    HelperLog log;
    record_log_line(log, STREAM_STDERR, "device " + credential);
    EXPECT_EQ(log.copy().back().text, "device [redacted]");
}

TEST(ExecutorStatus, DisconnectLine)
{
    struct Case {
        std::string outcome;
        std::string detail;
        std::string line;
    };
    std::string long_detail;
    for (int i = 0; i < 100; ++i)
        long_detail += "\xC3\xA9"; // two bytes each
    long_detail += std::string(100, 'x');
    Case const cases[] = {
        { "rejected", "anything", "Quorvel's service didn't accept this computer" },
        { "unreachable", "", "Can't reach the Quorvel API" },
        { "Rejected", "", "Connection closed" }, // outcomes are case-sensitive
        { "closed", "", "Connection closed" },
        { "closed", "Rotating access token", "Renewing the connection" },
        { "closed", "rotating access token", "rotating access token" },
        { "closed", "Server went away", "Server went away" },
        // 160 characters: 100 two-byte ones and 60 ASCII, never a split character.
        { "closed", long_detail, long_detail.substr(0, 200) + std::string(60, 'x') },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.outcome + "/" + c.detail);
        EXPECT_EQ(disconnect_line(c.outcome, c.detail), c.line);
    }
}

TEST(ExecutorStatus, PendingApprovals)
{
    auto snapshot = empty_executor_snapshot();
    feed(snapshot, pending("a"));
    feed(snapshot, pending("b"));
    // The same id again: one entry, moved to the end with the new expiry.
    feed(snapshot, pending("a", 10), NOW + 1);
    EXPECT_EQ(pending_ids(snapshot), (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(snapshot.pending_approvals.back().expires_at_ms, NOW + 1 + 10'000);

    feed(snapshot, R"(["approval_resolved","zzz"])"); // unknown: nothing
    EXPECT_EQ(pending_ids(snapshot).size(), 2u);
    feed(snapshot, R"(["approval_resolved","b"])");
    EXPECT_EQ(pending_ids(snapshot), (std::vector<std::string> { "a" }));

    // Expired entries stay until something removes them.
    feed(snapshot, R"(["starting"])", NOW + 1e9);
    EXPECT_EQ(pending_ids(snapshot).size(), 1u);

    for (auto remover : { R"(["stopped"])", R"(["disconnected","closed",""])" }) {
        feed(snapshot, pending("c"));
        feed(snapshot, remover);
        EXPECT_TRUE(snapshot.pending_approvals.empty()) << remover;
    }

    // An expiry past the largest number is not finite and reaches the page as null.
    feed(snapshot, pending("huge", 1e308));
    EXPECT_TRUE(std::isinf(snapshot.pending_approvals.back().expires_at_ms));
    auto json = json::dump(encode(snapshot));
    EXPECT_NE(json.find(R"("expires_at_ms":null)"), std::string::npos) << json;
}

TEST(ExecutorStatus, RecentRequests)
{
    auto snapshot = empty_executor_snapshot();
    for (int i = 0; i < 31; ++i)
        feed(snapshot, fmt::format(R"(["request_started","r{}","op"])", i), NOW + i);
    ASSERT_EQ(snapshot.recent_requests.size(), 30u);
    EXPECT_EQ(snapshot.recent_requests.front().request_id, "r30");
    EXPECT_EQ(snapshot.recent_requests.back().request_id, "r1");

    // Two entries with one id: only the newer is finished; a later finish without a code clears the code.
    feed(snapshot, R"(["request_started","dup","op"])", 1);
    feed(snapshot, R"(["request_started","dup","op"])", 2);
    feed(snapshot, R"(["request_finished","dup","E1"])", 3);
    EXPECT_EQ(snapshot.recent_requests[0].finished_at_ms, 3.0);
    EXPECT_EQ(snapshot.recent_requests[0].error_code, "E1");
    EXPECT_EQ(snapshot.recent_requests[1].finished_at_ms, std::nullopt);
    feed(snapshot, R"({"event":"request_finished","request_id":"dup"})", 4);
    EXPECT_EQ(snapshot.recent_requests[0].error_code, std::nullopt);
    EXPECT_EQ(snapshot.recent_requests[0].finished_at_ms, 4.0);

    auto before = snapshot;
    feed(snapshot, R"(["request_finished","nobody",null])");
    EXPECT_EQ(snapshot, before);
}

TEST(ExecutorStatus, JsonFormKeepsFieldOrder)
{
    auto snapshot = empty_executor_snapshot();
    snapshot.started_at_ms = 5;
    EXPECT_EQ(json::dump(encode(snapshot)),
        R"({"state":"stopped","workspace_id":null,"device_id":null,"runtime":null,"catalog_digest":null,)"
        R"("declared_operations":0,"advertised_operations":0,"applications":[],"connected_applications":[],)"
        R"("last_error":null,"last_disconnect":null,"pending_approvals":[],"recent_requests":[],"restarts":0,)"
        R"("started_at_ms":5.0,"connected_at_ms":null})");
}

TEST(ExecutorStatus, ListenerLogsChangesAndEmitsEveryPublish)
{
    std::vector<std::string> payloads;
    HeadlessApp::Hooks hooks;
    hooks.on_event = [&](std::string_view name, nlohmann::ordered_json const& payload) {
        if (name == EXECUTOR_STATUS_EVENT)
            payloads.push_back(json::dump(payload));
    };
    auto app = std::make_shared<HeadlessApp>(std::move(hooks));
    auto listener = make_status_listener(app);
    testing::CapturedLog log;

    auto snapshot = empty_executor_snapshot();
    snapshot.state = ExecutorState::Reconnecting;
    snapshot.last_error = ExecutorIssue { "executor_restarting", "first" };
    listener(snapshot);
    snapshot.last_error->message = "second"; // the message is not part of the status text
    snapshot.restarts = 2;
    listener(snapshot);
    snapshot.state = ExecutorState::Connected;
    snapshot.last_error.reset();
    listener(snapshot);

    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_NE(payloads[1].find(R"("restarts":2)"), std::string::npos);
    std::vector<std::string> status_lines;
    for (auto const& text : log.lines()) {
        if (text.find("This computer's helper: ") != std::string::npos)
            status_lines.push_back(text.substr(text.find("This computer's helper: ")));
    }
    EXPECT_EQ(status_lines,
        (std::vector<std::string> { "This computer's helper: Reconnecting (last problem: executor_restarting)",
            "This computer's helper: Connected" }));
}

}
}
