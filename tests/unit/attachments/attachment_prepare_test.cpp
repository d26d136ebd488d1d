// Preparing attachments with the media engine, against the fake helper installed where the application looks for
// the helper. Each test writes the helper's "media prepare" runs into its scenario file.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "quorvel/api/asset_preview.hpp"
#include "services/attachments/preparation.hpp"
#include "quorvel/base64.hpp"
#include "support/test_app.hpp"
#include "unit/attachments/attachment_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AnswerKind;
using testing::TempDir;
using testing::TestApp;
using Json = nlohmann::json;
using Pair = std::pair<std::string, std::string>;

constexpr char const* WORKSPACE = "ws-1";
constexpr char const* ID = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";
constexpr char const* OTHER_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

Json out(std::string text)
{
    return Json { { "out", std::move(text) } };
}
Json steps(std::vector<Json> list)
{
    return Json { { "steps", std::move(list) } };
}

class AttachmentPrepare : public ::testing::Test {
protected:
    AttachmentPrepare()
        : helper_dir(test.data.path() / "resources" / "executor")
    {
    }

    void SetUp() override
    {
        fs::create_directories(helper_dir);
        fs::create_symlink(QUORVEL_FAKE_HELPER, helper_dir / "quorvel-executor");
        test.start();
        test.state->api->session.lock()->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
        Workspace workspace;
        workspace.id = WORKSPACE;
        workspace.path = project.path().string();
        workspace.user_id = "u1";
        test.state->workspace_store.lock()->workspaces.push_back(workspace);
        root = project.path() / ".vfx" / "attachments";
        entry = testing::stored_entry(root, ID, "\x89PNG\r\n\x1a\npixels");
        testing::stored_entry(root, OTHER_ID, "other bytes", "txt");
    }

    // The "media prepare" run, or a list of runs by start number.
    void prepare_runs(Json runs)
    {
        std::ofstream { helper_dir / "scenario.json" } << Json { { "modes", { { "media_prepare", std::move(runs) } } } }.dump();
    }

    std::vector<Json> records(std::string_view kind) const
    {
        std::vector<Json> entries;
        std::ifstream in { helper_dir / "record.jsonl" };
        for (std::string line; std::getline(in, line);) {
            auto record = Json::parse(line, nullptr, false);
            if (!record.is_discarded() && record["event"] == kind)
                entries.push_back(std::move(record));
        }
        return entries;
    }
    // Waits (generously: the machine may be loaded) until the helper has been started `count` times.
    bool started(std::size_t count) const
    {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (records("start").size() >= count)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    testing::CallResult prepare(std::string const& id = ID, std::string const& workspace = WORKSPACE)
    {
        return test.call("attachment_prepare", Json { { "workspaceId", workspace }, { "id", id } }.dump());
    }
    Json prepared(std::string const& id = ID)
    {
        auto result = prepare(id);
        EXPECT_EQ(result.kind, AnswerKind::Resolved) << result.text;
        return result.kind == AnswerKind::Resolved ? result.json() : Json();
    }
    std::vector<Json> prepared_events()
    {
        std::lock_guard lock { test.mutex };
        std::vector<Json> payloads;
        for (auto const& [name, payload] : test.events) {
            if (name == ATTACHMENT_PREPARED_EVENT)
                payloads.push_back(Json::parse(payload.dump()));
        }
        return payloads;
    }
    bool nothing_registered() { return test.state->attachment_preparations.lock()->empty(); }

    TempDir project;
    TestApp test;
    fs::path helper_dir;
    fs::path root;
    Entry entry;
};

Json record_of(std::string status, Json message, Json meta)
{
    return Json { { "id", ID }, { "status", std::move(status) }, { "message", std::move(message) }, { "meta", std::move(meta) } };
}

TEST_F(AttachmentPrepare, TheOutcomeIsTheLastJsonLineOfTheHelper)
{
    auto const ready = R"({"status":"ready","meta":{"width":640,"height":480,"codec":"png"}})";
    Json const meta { { "width", 640 }, { "height", 480 }, { "codec", "png" } };
    auto const unreadable = record_of("failed", PREPARE_UNREADABLE, nullptr);
    struct Case {
        std::string name;
        std::vector<Json> steps;
        Json expected;
    };
    std::vector<Case> const cases {
        { "ready with meta", { out(ready) }, record_of("ready", nullptr, meta) },
        { "ready without meta", { out(R"({"status":"ready"})") }, record_of("ready", nullptr, nullptr) },
        { "ready with other keys and white space", { out(R"(  {"status":"ready","meta":[1,2],"x":true}	)") },
            record_of("ready", nullptr, { 1, 2 }) },
        { "status in the wrong case", { out(R"({"status":"Ready","meta":{}})") }, unreadable },
        { "failed with its message", { out(R"({"status":"failed","message":"Unsupported format."})"), Json { { "exit", 1 } } },
            record_of("failed", "Unsupported format.", nullptr) },
        { "an empty message is kept", { out(R"({"status":"failed","message":""})") }, record_of("failed", "", nullptr) },
        { "a number message", { out(R"({"status":"failed","message":5})") }, unreadable },
        { "no status", { out(R"({"meta":{"width":1}})") }, unreadable },
        { "a bare number", { out("42") }, unreadable },
        { "log lines around the answer", { out("opening file.png"), out(ready), out("done") }, record_of("ready", nullptr, meta) },
        { "the later of two answers", { out(ready), out(R"({"status":"failed","message":"second"})") },
            record_of("failed", "second", nullptr) },
        { "broken JSON after the answer is skipped", { out(ready), out(R"({"status":"failed",)") },
            record_of("ready", nullptr, meta) },
        { "a failing exit after ready", { out(ready), Json { { "exit", 3 } } }, record_of("ready", nullptr, meta) },
        { "lines ending in CR LF", { Json { { "out_hex", "7b22737461747573223a227265616479227d0d0a" } } },
            record_of("ready", nullptr, nullptr) },
        { "no output", {}, record_of("failed", PREPARE_NO_RESULT, nullptr) },
        { "blank lines only", { out(""), out("   "), out("\t") }, record_of("failed", PREPARE_NO_RESULT, nullptr) },
        { "killed by a signal after its answer", { out(ready), Json { { "kill_self", SIGKILL } } },
            record_of("ready", nullptr, meta) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock { test.mutex };
            test.events.clear();
        }
        prepare_runs(steps(c.steps));
        EXPECT_EQ(prepared(), c.expected);
        EXPECT_EQ(prepared_events(), std::vector<Json> { c.expected }) << "the event carries the answer";
        EXPECT_TRUE(nothing_registered());
    }
}

TEST_F(AttachmentPrepare, TheHelperGetsItsArgumentsAndNoStandardInputOrErrorAndMayWriteTheThumbnail)
{
    // A talkative helper: its standard error goes nowhere, so it cannot stall on a full pipe.
    prepare_runs(steps({ Json { { "thumb", true } }, Json { { "flood_err", 20'000 } }, out(R"({"status":"ready","meta":{}})") }));
    EXPECT_EQ(test.call("attachment_thumbnail", Json { { "workspaceId", WORKSPACE }, { "id", ID } }.dump()).kind,
        AnswerKind::Rejected)
        << "no thumbnail before the preparation";

    EXPECT_EQ(prepared()["status"], "ready");
    auto starts = records("start");
    ASSERT_EQ(starts.size(), 1u);
    auto const& start = starts[0];
    EXPECT_EQ(std::vector<std::string>(start["argv"].begin() + 1, start["argv"].end()),
        (std::vector<std::string> { "media", "prepare", "--workspace", project.path().string(), "--id", ID }));
    EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), fs::canonical(helper_dir));
    EXPECT_EQ(start["stdin"], "null");
    EXPECT_EQ(start["stderr"], "null");
    EXPECT_EQ(start["env"]["PYTHONUTF8"], "1");
    EXPECT_EQ(start["env"]["PYTHONDONTWRITEBYTECODE"], "1");
    EXPECT_FALSE(start["env"].contains("PYTHONUNBUFFERED"));

    auto thumbnail = test.call("attachment_thumbnail", Json { { "workspaceId", WORKSPACE }, { "id", ID } }.dump());
    ASSERT_EQ(thumbnail.kind, AnswerKind::Resolved) << thumbnail.text;
    EXPECT_EQ(thumbnail.json(), base64_encode("\x89PNG\r\n\x1a\npixels"));
    auto listed = test.call("attachment_list", Json { { "workspaceId", WORKSPACE }, { "sessionId", entry.session_id } }.dump());
    ASSERT_EQ(listed.kind, AnswerKind::Resolved);
    for (auto const& attachment : listed.json())
        EXPECT_EQ(attachment["has_thumbnail"], attachment["id"] == ID) << attachment["id"];
}

TEST_F(AttachmentPrepare, AHelperThatDoesNotEndIsStoppedAtTheDeadline)
{
    test.state->preparation_deadline = 1500ms;
    prepare_runs(steps({ out("working"), Json { { "sleep_ms", 120'000 } }, out(R"({"status":"ready"})") }));
    // Answered at the deadline: the helper itself would sleep far longer than the call is waited for.
    EXPECT_EQ(prepared(), record_of("failed", PREPARE_TOO_SLOW, nullptr));
    auto starts = records("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(::kill(starts[0]["pid"].get<pid_t>(), 0), 0) << "the helper was ended";
    EXPECT_EQ(prepared_events().size(), 1u);
    EXPECT_TRUE(nothing_registered());
}

TEST_F(AttachmentPrepare, OutputPastItsCapIsNotRead)
{
    // 5 MB of log lines (1,000 bytes each with the line feed) before the answer: only the first 4 MiB are read, so
    // the answer is never seen, and the helper, writing into a closed pipe, does not hold the preparation up.
    prepare_runs(steps({ Json { { "flood", 5'000 }, { "width", 999 } }, out(R"({"status":"ready"})") }));
    EXPECT_EQ(prepared(), record_of("failed", PREPARE_NO_RESULT, nullptr));
    // Just under the cap the answer is read.
    prepare_runs(steps({ Json { { "flood", 4'000 }, { "width", 999 } }, out(R"({"status":"ready"})") }));
    EXPECT_EQ(prepared(), record_of("ready", nullptr, nullptr));
}

TEST_F(AttachmentPrepare, CancellingEndsTheRunAndAnswersCancelled)
{
    auto const cancelled = record_of("cancelled", nullptr, nullptr);
    prepare_runs(steps({ Json { { "sleep_ms", 120'000 } } }));

    EXPECT_EQ(test.call("attachment_cancel", Json { { "id", ID } }.dump()).text, "null") << "nothing running: nothing happens";
    EXPECT_TRUE(prepared_events().empty());

    auto running = std::async(std::launch::async, [&] { return prepared(); });
    ASSERT_TRUE(started(1));
    EXPECT_EQ(test.call("attachment_cancel", Json { { "id", OTHER_ID } }.dump()).text, "null");
    EXPECT_EQ(test.call("attachment_cancel", Json { { "id", ID } }.dump()).text, "null");
    EXPECT_EQ(running.get(), cancelled);
    EXPECT_EQ(prepared_events(), std::vector<Json> { cancelled });
    EXPECT_NE(::kill(records("start")[0]["pid"].get<pid_t>(), 0), 0) << "the helper was ended";
    EXPECT_TRUE(nothing_registered());

    // Removing the attachment cancels its preparation too.
    auto removed_while_running = std::async(std::launch::async, [&] { return prepared(); });
    ASSERT_TRUE(started(2));
    EXPECT_EQ(test.call("attachment_remove", Json { { "workspaceId", WORKSPACE }, { "id", ID } }.dump()).kind,
        AnswerKind::Resolved);
    EXPECT_EQ(removed_while_running.get(), cancelled);
    EXPECT_TRUE(nothing_registered());
}

TEST_F(AttachmentPrepare, ANewerPreparationOfTheSameAttachmentCancelsTheOlder)
{
    // The first run is slow; the second answers at once.
    prepare_runs(Json::array({ steps({ Json { { "sleep_ms", 120'000 } } }), steps({ out(R"({"status":"ready","meta":{"pages":2}})") }) }));
    auto older = std::async(std::launch::async, [&] { return prepared(); });
    ASSERT_TRUE(started(1));
    EXPECT_EQ(prepared(), record_of("ready", nullptr, { { "pages", 2 } }));
    EXPECT_EQ(older.get(), record_of("cancelled", nullptr, nullptr));
    EXPECT_EQ(prepared_events().size(), 2u);
    EXPECT_TRUE(nothing_registered());
}

TEST_F(AttachmentPrepare, TheNewerPreparationStaysCancellableAfterTheOlderEnds)
{
    prepare_runs(steps({ Json { { "sleep_ms", 120'000 } } }));
    auto older = std::async(std::launch::async, [&] { return prepared(); });
    ASSERT_TRUE(started(1));
    auto newer = std::async(std::launch::async, [&] { return prepared(); });
    ASSERT_TRUE(started(2));
    EXPECT_EQ(older.get()["status"], "cancelled");
    // The older one's clean-up left the newer one's entry in place, so it can still be stopped.
    EXPECT_FALSE(nothing_registered());
    test.call("attachment_cancel", Json { { "id", ID } }.dump());
    EXPECT_EQ(newer.get()["status"], "cancelled");
    EXPECT_TRUE(nothing_registered());
}

TEST_F(AttachmentPrepare, FailuresBeforeTheHelperIsAskedAreErrorsWithoutAnEvent)
{
    prepare_runs(steps({ out(R"({"status":"ready"})") }));
    struct Case {
        std::string name;
        std::string workspace;
        std::string id;
        Pair expected;
    };
    std::vector<Case> const cases {
        { "not a canonical id", WORKSPACE, "6F1C2D3E-4A5B-4C6D-8E7F-8091A2B3C4D5", { "validation", "Unknown attachment." } },
        { "a path for an id", WORKSPACE, "../../secret", { "validation", "Unknown attachment." } },
        { "no such attachment", WORKSPACE, "11111111-2222-4333-8444-555555555555", { "not_found", "This attachment is gone." } },
        { "another folder", "ws-2", ID, { "not_found", "That project folder isn't on this computer." } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = prepare(c.id, c.workspace);
        ASSERT_EQ(result.kind, AnswerKind::Rejected) << result.text;
        EXPECT_EQ(Pair(result.json()["kind"], result.json()["message"]), c.expected);
    }

    fs::remove(helper_dir / "quorvel-executor");
    auto missing = prepare();
    ASSERT_EQ(missing.kind, AnswerKind::Rejected);
    EXPECT_EQ(Pair(missing.json()["kind"], missing.json()["message"]),
        Pair("executor", "This build of Quorvel can't work in your apps. Install the current Quorvel release."));

    test.state->api->session.lock()->account.reset();
    EXPECT_EQ(prepare().json()["kind"], "session_expired");

    EXPECT_TRUE(records("start").empty()) << "no helper was started";
    EXPECT_TRUE(prepared_events().empty());
    EXPECT_TRUE(nothing_registered());
}

}
}
