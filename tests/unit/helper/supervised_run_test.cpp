// The supervised run of the real helper program against the fake web API and its helper link. Blender is a
// fixture program here that records how it was started; the tests with the real Blender carry their own label.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fake_api.hpp"
#include "fakes/fake_executor_service.hpp"
#include "failing_service.hpp"
#include "helper/link_backoff.hpp"
#include "helper/operation_journal.hpp"
#include "helper/supervised_run.hpp"
#include "helper_child.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/http/http_client.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Answers --version like Blender and records every other start: its arguments, one per line, then its folder. A
// script that mentions QUORVEL_HANG keeps it running for a minute.
constexpr char const* FAKE_BLENDER = R"SH(#!/bin/sh
if [ "$1" = "--version" ]; then echo "Blender 4.2.0"; exit 0; fi
{ for a in "$@"; do echo "arg:$a"; done; echo "cwd:$(pwd)"; } >> "$FAKE_BLENDER_RECORD"
for a in "$@"; do script="$a"; done
while [ $# -gt 0 ]; do if [ "$1" = "--python" ]; then script="$2"; fi; shift; done
if grep -q QUORVEL_SCENE "$script"; then echo 'QUORVEL_SCENE {"scene":"Scene","objects":[{"name":"Cube"}]}'; fi
if grep -q QUORVEL_HANG "$script"; then exec sleep 60; fi
echo "ran fine"
)SH";

class SupervisedRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(api.start(), 0);
        api.add_routes(service);
        base = fs::canonical(temp.path());
        project = base / "My Project";
        fs::create_directories(project / "scenes");
        std::ofstream { project / "scenes/shot.blend" } << "BLENDER-v304";
        auto blender = base / "apps/blender-4.2.0-linux-x64/blender";
        fs::create_directories(blender.parent_path());
        std::ofstream { blender } << FAKE_BLENDER;
        fs::permissions(blender, fs::perms::owner_all);
        fs::create_directories(base / "home");
        fs::create_directories(base / "tmp");
        env = { "PATH=/usr/bin:/bin", "HOME=" + (base / "home").string(), "TMPDIR=" + (base / "tmp").string(),
            "VFX_BLENDER_EXE=" + blender.string(), "FAKE_BLENDER_RECORD=" + record().string() };
        auto [access, refresh] = api.issue_pair("acc-0");
        token = access;
        device = register_device(token);
    }

    fs::path record() const { return base / "blender-record.txt"; }
    std::string recorded()
    {
        std::ifstream in { record() };
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    std::string register_device(std::string const& access)
    {
        auto client = HttpClient::create({});
        HttpRequest request;
        request.method = "POST";
        request.url = api.base_url() + "/v1/devices";
        request.headers = { "Authorization: Bearer " + access, "Content-Type: application/json" };
        request.body = R"({"name":"Test PC"})";
        auto response = (*client)->perform_blocking(request);
        EXPECT_TRUE(response.has_value());
        return response ? Json::parse(response->body)["id"].get<std::string>() : std::string();
    }

    std::unique_ptr<testing::HelperChild> start(std::string policy = "ask", std::string scripts = "enabled")
    {
        auto child = std::make_unique<testing::HelperChild>(std::vector<std::string> { QUORVEL_EXECUTOR, "--control-stdio", "--api-url",
                                                               api.base_url(), "--user-id", "acc-0", "--device-id", device, "--workspace-id", "w1",
                                                               "--workspace", project.string(), "--approval-policy", policy, "--script-fallback", scripts },
            env, fs::path(QUORVEL_EXECUTOR).parent_path());
        EXPECT_TRUE(child->started());
        child->send(Json { { "access_token", token }, { "device_credential", "cred-" + device }, { "type", "auth" } }.dump());
        child->send(R"({"session_ids":[],"type":"allow_sessions"})");
        return child;
    }

    Json run_python(std::string const& id, std::string const& session, std::string const& script)
    {
        return { { "request_id", id }, { "operation", "blender.run_python" }, { "session_id", session }, { "arguments", { { "script", script } } } };
    }

    static void stop(testing::HelperChild& child)
    {
        child.send(R"({"type":"shutdown"})");
        EXPECT_TRUE(child.next_event("stopped", 5s).has_value());
        EXPECT_EQ(child.wait_exit(5s), 0);
    }

    fakes::FakeApi api;
    std::shared_ptr<fakes::FakeExecutorService> service = std::make_shared<fakes::FakeExecutorService>();
    quorvel::testing::TempDir temp;
    fs::path base;
    fs::path project;
    std::vector<std::string> env;
    std::string token;
    std::string device;
};

TEST_F(SupervisedRun, ConnectsAndRunsOnlyWhatTheArtistApproved)
{
    auto child = start();
    auto catalog = child->next_event("catalog");
    ASSERT_TRUE(catalog.has_value());
    auto const& apps = (*catalog)["applications"];
    ASSERT_EQ(apps.size(), 5u);
    EXPECT_EQ(apps[1]["name"], "blender");
    EXPECT_EQ(apps[1]["status"], "INSTALLED");
    EXPECT_EQ(apps[1]["version"], "4.2.0");
    EXPECT_EQ(apps[1]["available"], 2);
    EXPECT_EQ(apps[0]["status"], "UNAVAILABLE");
    auto connected = child->next_event("connected");
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ((*connected)["applications"], Json::array({ "blender" }));
    EXPECT_EQ((*connected)["operations"], 2);
    auto connection = service->wait_for_connection(5s);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->device_id, device);
    EXPECT_EQ(connection->hello["workspace_id"], "w1");

    // Denied: never run.
    std::string script = "import bpy\nprint('hello')\n";
    service->enqueue(run_python("r1", "s1", script));
    auto pending = child->next_event("approval_pending");
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ((*pending)["request_id"], "r1");
    EXPECT_EQ((*pending)["application"], "blender");
    EXPECT_EQ((*pending)["expires_in"], 300);
    ASSERT_EQ((*pending)["scripts"].size(), 1u);
    EXPECT_EQ((*pending)["scripts"][0]["source"], script);
    EXPECT_EQ((*pending)["scripts"][0]["sha256"], files::sha256_hex(script));
    // The card reads "Script that will run in <host>": the application's name, as the artist knows it.
    EXPECT_EQ((*pending)["scripts"][0]["host"], "Blender");
    child->send(R"({"approved":false,"for_session":true,"request_id":"r1","type":"approval"})");
    EXPECT_EQ(child->next_event("approval_resolved").value_or(Json())["request_id"], "r1");
    auto denied = service->wait_for_result("r1", 60s);
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ((*denied)["status"], "denied");
    // The code the conversation's timeline shows as declined.
    EXPECT_EQ((*denied)["error_code"], "approval_denied");
    EXPECT_EQ(recorded(), "");
    EXPECT_TRUE(service->started().empty());

    // Approved for the session: runs in the project folder, and the session's next script runs unasked.
    service->enqueue(run_python("r2", "s1", script));
    ASSERT_TRUE(child->next_event("approval_pending").has_value());
    child->send(R"({"approved":true,"for_session":true,"request_id":"r2","type":"approval"})");
    EXPECT_EQ(child->next_event("session_allowed").value_or(Json())["session_id"], "s1");
    EXPECT_EQ(child->next_event("request_started").value_or(Json())["request_id"], "r2");
    auto finished = child->next_event("request_finished");
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE((*finished)["error_code"].is_null());
    auto ran = service->wait_for_result("r2", 60s);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ((*ran)["status"], "succeeded");
    EXPECT_NE((*ran)["output"].get<std::string>().find("ran fine"), std::string::npos);
    // The service heard that it ran before its result came.
    EXPECT_EQ(service->started(), std::vector<std::string> { "r2" });
    auto lines = recorded();
    EXPECT_NE(lines.find("arg:--background\narg:--factory-startup\narg:--python-exit-code\narg:1\narg:--python\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("cwd:" + project.string() + "\n"), std::string::npos) << lines;
    // The script file was the helper's own, private and gone afterwards.
    EXPECT_NE(lines.find("arg:" + (base / "tmp").string() + "/quorvel-executor-"), std::string::npos);

    service->enqueue(run_python("r3", "s1", "print(3)\n"));
    EXPECT_EQ(child->next_event("request_started").value_or(Json())["request_id"], "r3");
    EXPECT_EQ(service->wait_for_result("r3", 60s).value_or(Json())["status"], "succeeded");

    // Inspecting needs no approval; a scene outside the project is refused before anything runs.
    service->enqueue({ { "request_id", "r4" }, { "operation", "blender.inspect_scene" }, { "arguments", { { "file", "../../etc/x.blend" } } } });
    auto outside = service->wait_for_result("r4", 60s);
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ((*outside)["error_code"], "outside_project");
    service->enqueue({ { "request_id", "r5" }, { "operation", "blender.inspect_scene" }, { "arguments", { { "file", "scenes/shot.blend" } } } });
    auto inspected = service->wait_for_result("r5", 60s);
    ASSERT_TRUE(inspected.has_value());
    EXPECT_EQ((*inspected)["result"]["objects"][0]["name"], "Cube");
    EXPECT_NE(recorded().find("arg:" + (project / "scenes/shot.blend").string()), std::string::npos);

    stop(*child);
    for (auto const& line : child->lines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("cred-" + device), std::string::npos) << line;
    }
}

TEST_F(SupervisedRun, ScriptsOffRefusesScriptsWithoutAsking)
{
    auto child = start("allow", "disabled");
    ASSERT_TRUE(child->next_event("connected").has_value());
    service->enqueue(run_python("r1", "s1", "print(1)\n"));
    auto refused = service->wait_for_result("r1", 60s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["error_code"], "scripts_disabled");
    EXPECT_EQ(recorded(), "");
    stop(*child);
    for (auto const& line : child->lines())
        EXPECT_EQ(line.find("approval_pending"), std::string::npos);
}

TEST_F(SupervisedRun, AllowPolicyRunsWithoutAsking)
{
    auto child = start("allow", "enabled");
    service->enqueue(run_python("r1", "", "print(1)\n"));
    EXPECT_EQ(service->wait_for_result("r1", 60s).value_or(Json())["status"], "succeeded");
    stop(*child);
    for (auto const& line : child->lines())
        EXPECT_EQ(line.find("approval_pending"), std::string::npos);
}

TEST_F(SupervisedRun, AnOperationCutShortByTheHelpersDeathIsReportedUncertainAtItsNextStart)
{
    auto first = start("allow", "enabled");
    ASSERT_TRUE(first->next_event("connected").has_value());
    service->enqueue(run_python("r1", "s1", "# QUORVEL_HANG\n"));
    EXPECT_EQ(first->next_event("request_started").value_or(Json())["request_id"], "r1");
    first->signal(SIGKILL);
    ASSERT_TRUE(first->wait_exit(10s).has_value());
    EXPECT_FALSE(service->wait_for_result("r1", 100ms).has_value());

    // The next start in the same folder tells the service that nobody knows how r1 ended; one that finished is
    // not reported again.
    auto second = start("allow", "enabled");
    auto unknown = service->wait_for_result("r1", 30s);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ((*unknown)["status"], "failed");
    EXPECT_EQ((*unknown)["error_code"], "outcome_unknown");
    service->enqueue(run_python("r2", "s1", "print(2)\n"));
    EXPECT_EQ(service->wait_for_result("r2", 60s).value_or(Json())["status"], "succeeded");
    // Operations are handled one at a time: once r3's result is in, the helper has long had the answer to r2's.
    // (r3's own answer may still be on its way when the shutdown cuts it off; then r3 is reported again.)
    service->enqueue(run_python("r3", "s1", "print(3)\n"));
    EXPECT_EQ(service->wait_for_result("r3", 60s).value_or(Json())["status"], "succeeded");
    // Give its next long poll time to reach the service, so the third start also shows that a poll left open by
    // an ended helper takes nothing meant for the next one.
    std::this_thread::sleep_for(1s);
    stop(*second);

    // Unfinished operations are reported before the first poll, so they are in once r4's result is.
    auto third = start("allow", "enabled");
    ASSERT_TRUE(third->next_event("connected").has_value());
    service->enqueue(run_python("r4", "s1", "print(4)\n"));
    EXPECT_EQ(service->wait_for_result("r4", 60s).value_or(Json())["status"], "succeeded");
    stop(*third);
    EXPECT_EQ(service->wait_for_results("r1", 1, 0ms).value_or(std::vector<Json>()).size(), 1u);
    EXPECT_EQ(service->wait_for_results("r2", 1, 0ms).value_or(std::vector<Json>()).size(), 1u);
}

TEST_F(SupervisedRun, OperationsLeftUnreportedDoNotHoldUpANewOne)
{
    // An earlier run left 3,000 ids (within the size the journal is read to); a new operation waits already.
    auto journal = OperationJournal::open(base / "home/.local/state/quorvel-executor", "acc-0", "w1");
    ASSERT_TRUE(journal.has_value());
    auto ids = Json::array();
    for (int i = 0; i < 3000; ++i)
        ids.push_back("old-" + std::to_string(i));
    std::ofstream { journal->path() } << Json { { "unfinished", ids } }.dump();
    service->enqueue({ { "request_id", "new-1" }, { "operation", "blender.inspect_scene" }, { "arguments", Json::object() } });

    auto child = start("allow", "enabled");
    ASSERT_TRUE(service->wait_for_result("new-1", 60s).has_value());
    // The last kept id is reported last: then all of them are in.
    ASSERT_TRUE(service->wait_for_result("old-2999", 60s).has_value());
    stop(*child);
    auto order = service->result_order();
    auto position = std::ranges::find(order, "new-1") - order.begin();
    // One old report at most went out before the new operation was answered.
    EXPECT_LE(position, 1) << "old reports before the new operation";
    // Only the most recent ids are kept and reported, each once.
    EXPECT_EQ(order.size(), MAX_JOURNAL_IDS + 1);
    EXPECT_EQ(std::ranges::count(order, "old-2900"), 1);
    EXPECT_EQ(std::ranges::count(order, "old-2899"), 0);
    // Each settled report left the journal; the shutdown may cut off the last one's removal.
    auto left = journal->unfinished();
    EXPECT_TRUE(left.empty() || left == std::vector<std::string> { "old-2999" }) << left.size() << " left";
}

TEST_F(SupervisedRun, ARefusedTokenIsRenewedAndTheLinkComesBack)
{
    auto child = start();
    ASSERT_TRUE(child->next_event("connected").has_value());
    service->set_poll_status(401);
    auto disconnected = child->next_event("disconnected");
    ASSERT_TRUE(disconnected.has_value());
    EXPECT_EQ((*disconnected)["detail"], "Rotating access token");
    ASSERT_TRUE(child->next_event("token_required").has_value());
    service->set_poll_status(0);
    auto [fresh, refresh] = api.issue_pair("acc-0");
    child->send(Json { { "access_token", fresh }, { "type", "auth" } }.dump());
    ASSERT_TRUE(child->next_event("connected").has_value());
    EXPECT_EQ(service->connections().size(), 2u);

    // A token about to run out is renewed before it is refused.
    api.set_access_lifetime(30s);
    auto [short_lived, unused] = api.issue_pair("acc-0");
    child->send(Json { { "access_token", short_lived }, { "type", "auth" } }.dump());
    EXPECT_TRUE(child->next_event("token_required", 30s).has_value());
    stop(*child);
}

bool is_connect(fakes::CapturedRequest const& request)
{
    return request.method == "POST" && request.path == "/v1/executor/connections";
}

// What `requests()` holds once 10 s have passed since `first`, without what came later.
template <typename Requests>
std::vector<fakes::CapturedRequest> first_ten_seconds(Requests requests, std::chrono::steady_clock::time_point first)
{
    std::this_thread::sleep_until(first + 10s);
    auto list = requests();
    std::erase_if(list, [&](auto const& request) { return request.at > first + 10s; });
    return list;
}

// The helper against a service that takes its connects and fails every poll (or fails the connects): each way
// a service in trouble answers. Before, a failed poll went straight back to connect, 7,780 to 12,815 requests in
// 10 s.
class AFailingService : public SupervisedRun, public ::testing::WithParamInterface<testing::FailingService> {
protected:
    // The requests of the helper's link, in the order they came.
    std::vector<fakes::CapturedRequest> link_requests()
    {
        std::vector<fakes::CapturedRequest> list;
        for (auto& request : api.requests())
            if (request.path.starts_with("/v1/executor/"))
                list.push_back(std::move(request));
        return list;
    }
};

TEST_P(AFailingService, IsAskedAgainOnlyAfterAGrowingPause)
{
    auto const& failing = GetParam();
    constexpr int FAILED_CONNECTS = 5;
    if (failing.connects)
        for (int i = 0; i < FAILED_CONNECTS; ++i)
            api.script("POST /v1/executor/connections", failing.answer);
    else
        service->fail_polls(failing.answer);
    auto child = start("allow", "enabled");
    ASSERT_TRUE(child->next_event("connecting").has_value());
    std::chrono::steady_clock::time_point first;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        if (auto requests = link_requests(); !requests.empty()) {
            first = requests.front().at;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(first, std::chrono::steady_clock::time_point {}) << "the helper never connected";
    // The helper keeps trying: a second connect comes, however long a busy machine makes it take.
    EXPECT_TRUE(quorvel::testing::eventually([&] { return std::ranges::count_if(link_requests(), is_connect) >= 2; }, 120s))
        << "the helper must keep trying";
    // A busy machine only makes fewer requests: the first 10 s hold no more than these.
    auto requests = first_ten_seconds([&] { return link_requests(); }, first);
    EXPECT_LE(requests.size(), 20u) << "requests in 10 s";
    for (std::size_t i = 1; i < requests.size(); ++i)
        if (is_connect(requests[i]))
            EXPECT_GE(requests[i].at - requests[i - 1].at, failing.least_pause) << "connect " << i << " came too soon";
    auto lines = child->lines();
    auto disconnects = std::ranges::count_if(lines, [](auto const& line) { return line.find(R"("event":"disconnected")") != std::string::npos; });
    EXPECT_LE(disconnects, 20);
    // A connection whose polls all fail never counts as connected, so the app's status does not flap.
    EXPECT_EQ(std::ranges::count_if(lines, [](auto const& line) { return line.find(R"("event":"connected")") != std::string::npos; }), 0);

    // Once the service answers again, the link comes back by itself.
    service->fail_polls(std::nullopt);
    EXPECT_TRUE(child->next_event("connected", 60s).has_value());
    stop(*child);
}

INSTANTIATE_TEST_SUITE_P(Each, AFailingService, ::testing::ValuesIn(testing::failing_services()), testing::failing_service_name);

// A service whose quick polls (the first of a connection) go well and whose long ones fail at once: before, the
// quick poll reset the pauses, so the helper went round connect, quick poll, long poll about once a second for
// ever, and reported itself connected and disconnected at each turn.
TEST_F(SupervisedRun, AServiceWhoseLongPollsFailIsAskedAgainOnlyAfterAGrowingPause)
{
    auto link_requests = [&] {
        auto list = api.requests();
        std::erase_if(list, [](auto const& request) { return !request.path.starts_with("/v1/executor/"); });
        return list;
    };
    service->fail_long_polls(testing::service_error(500));
    auto child = start("allow", "enabled");
    ASSERT_TRUE(child->next_event("connected", 60s).has_value());
    auto first = link_requests().front().at;
    // The helper keeps trying: a second connect comes, however long a busy machine makes it take.
    EXPECT_TRUE(quorvel::testing::eventually([&] { return std::ranges::count_if(link_requests(), is_connect) >= 2; }, 120s))
        << "the helper must keep trying";
    // A busy machine only makes fewer requests: the first 10 s hold no more than these.
    auto requests = first_ten_seconds(link_requests, first);
    EXPECT_LE(requests.size(), 20u) << "requests in 10 s";
    EXPECT_LE(std::ranges::count_if(requests, is_connect), 6) << "connects in 10 s";

    // Once long polls go well again, the link stays up.
    service->fail_long_polls(std::nullopt);
    auto settled = link_requests().size();
    ASSERT_TRUE(child->next_event("connected", 70s).has_value());
    std::this_thread::sleep_for(3s);
    auto later = link_requests();
    EXPECT_LE(later.size() - settled, 8u) << "a working link only polls";
    stop(*child);
}

TEST(LinkBackoff, GrowsToItsCeilingWithJitterAndStartsAgainAfterASuccess)
{
    using std::chrono::milliseconds;
    double fraction = 0;
    LinkBackoff backoff { [&] { return fraction; } };
    // Drawn between half of each step and all of it.
    std::vector<milliseconds> lowest, highest;
    for (int i = 0; i < 9; ++i)
        lowest.push_back(backoff.failed());
    backoff.succeeded();
    fraction = 0.999999;
    for (int i = 0; i < 9; ++i)
        highest.push_back(backoff.failed());
    EXPECT_EQ(lowest, (std::vector<milliseconds> { 500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s }));
    std::vector<milliseconds> const steps { 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s };
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_NEAR(highest[i].count(), steps[i].count(), 1) << "failure " << i + 1;

    // A Retry-After holds the next attempt back at least that long, spread over a fifth more, and no longer than
    // its ceiling; the step still counts.
    backoff.succeeded();
    fraction = 0;
    EXPECT_EQ(backoff.failed(std::chrono::seconds(7)), 7s);
    EXPECT_EQ(backoff.failed(std::chrono::seconds(0)), 1s);
    fraction = 0.999999;
    EXPECT_NEAR(backoff.failed(std::chrono::seconds(10)).count(), 12'000, 1);
    EXPECT_NEAR(backoff.failed(std::chrono::seconds(86'400)).count(), 360'000, 1);
    EXPECT_NEAR(backoff.failed(std::chrono::seconds::max()).count(), 360'000, 1);
}

TEST(LinkBackoff, RetryAfterReadsSecondsAndDates)
{
    // Wed, 21 Oct 2015 07:28:00 GMT
    auto now = std::chrono::system_clock::from_time_t(1445412480) - 30s;
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> wait;
    };
    std::vector<Case> const cases {
        { "120", 120s },
        { " 7\t", 7s },
        { "0", 0s },
        { "Wed, 21 Oct 2015 07:28:00 GMT", 30s },
        { "Wednesday, 21-Oct-15 07:28:00 GMT", 30s },
        { "Wed Oct 21 07:28:00 2015", 30s },
        { "Tue, 20 Oct 2015 07:28:00 GMT", 0s },
        { "99999999999999999999999", std::chrono::seconds::max() },
        { "18446744073709551616", std::chrono::seconds::max() },
        { "9223372036854775807", std::chrono::seconds::max() },
        // Dates further off than the ceiling wait the ceiling, also those past what the clock's nanoseconds hold.
        { "Wed, 21 Oct 2015 07:32:29 GMT", 299s },
        { "Wed, 21 Oct 2015 07:32:31 GMT", 300s },
        { "Sat, 01 Jan 2262 00:00:00 GMT", 300s },
        { "Mon, 01 Jan 2263 00:00:00 GMT", 300s },
        { "Tue, 01 Jan 2999 00:00:00 GMT", 300s },
        { "Fri, 31 Dec 9999 23:59:59 GMT", 300s },
        { "", std::nullopt },
        { "-5", std::nullopt },
        { "1.5", std::nullopt },
        { "soon", std::nullopt },
    };
    for (auto const& item : cases)
        EXPECT_EQ(retry_after_wait(item.value, now), item.wait) << item.value;
}

TEST_F(SupervisedRun, AComputerTheServiceDoesNotKnowIsReportedRejected)
{
    device = "dev-unknown";
    auto child = start();
    auto disconnected = child->next_event("disconnected");
    ASSERT_TRUE(disconnected.has_value());
    EXPECT_EQ((*disconnected)["outcome"], "rejected");
    EXPECT_TRUE(service->connections().empty());
    stop(*child);
}

TEST_F(SupervisedRun, RefusesToRunFromAFolderOthersCanWrite)
{
    auto open_folder = base / "open";
    fs::create_directories(open_folder);
    ::chmod(open_folder.c_str(), 0777);
    fs::copy_file(QUORVEL_EXECUTOR, open_folder / "quorvel-executor");
    testing::HelperChild child({ (open_folder / "quorvel-executor").string(), "--control-stdio", "--api-url", api.base_url(), "--user-id",
                                   "acc-0", "--device-id", device, "--workspace-id", "w1", "--workspace", project.string(),
                                   "--approval-policy", "ask", "--script-fallback", "enabled" },
        env, base);
    auto fatal = child.next_event("fatal");
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ((*fatal)["code"], "unsafe_location");
    EXPECT_EQ(child.wait_exit(5s), 3);
}

TEST(SupervisedArguments, OnlyTheFullSetIsAccepted)
{
    std::vector<std::string> good { "--control-stdio", "--api-url", "http://127.0.0.1:1", "--user-id", "u", "--device-id", "d",
        "--workspace-id", "w", "--workspace", "/p q", "--approval-policy", "allow", "--script-fallback", "disabled" };
    auto parsed = parse_supervised_arguments(good);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->workspace, "/p q");
    EXPECT_FALSE(parsed->ask_approval);
    EXPECT_FALSE(parsed->scripts_enabled);
    auto changed = [&](std::size_t index, std::string value) {
        auto args = good;
        args[index] = std::move(value);
        return parse_supervised_arguments(args).has_value();
    };
    EXPECT_FALSE(changed(12, "sometimes"));
    EXPECT_FALSE(changed(14, "on"));
    EXPECT_FALSE(changed(2, "file:///etc/passwd"));
    EXPECT_FALSE(changed(3, "--api-url"));
    auto missing = good;
    missing.pop_back();
    EXPECT_FALSE(parse_supervised_arguments(missing).has_value());
}

TEST(SupervisedArguments, TokenExpiryIsReadFromThePayload)
{
    EXPECT_EQ(token_expiry(fakes::FakeApi::make_token({ { "exp", 1893456000 } })), 1893456000);
    EXPECT_EQ(token_expiry("not-a-token"), std::nullopt);
    EXPECT_EQ(token_expiry(fakes::FakeApi::make_token({ { "sub", "x" } })), std::nullopt);
}

}
}
