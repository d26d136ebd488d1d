// The application commands through the dispatcher, with the fake helper installed where the application looks for
// the helper. Each test writes the helper's one-shot answers into its scenario file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "services/apps/app_test.hpp"
#include "services/apps/helper_runs.hpp"
#include "quorvel/apps/helper_answers.hpp"
#include "services/state/workspace_access.hpp"
#include "services/executor/status.hpp"
#include "quorvel/workspaces/application_choices.hpp"
#include "support/awaited.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AnswerKind;
using Json = nlohmann::json;

constexpr char const* FULL_BUILD = R"({"version":"2.0","commit":"c0","catalog_digest":"d0","commands":["apps","apps.check","apps.test"]})";
constexpr char const* OLD_BUILD = R"({"version":"1.0","commit":null,"catalog_digest":null,"commands":[]})";

// Raw bytes as the fake helper's "out_hex" step takes them.
std::string hex(std::string_view bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 15]);
    }
    return text;
}

Json out(std::string text)
{
    return Json { { "out", std::move(text) } };
}

class AppsCommands : public ::testing::Test {
protected:
    AppsCommands()
        : helper_dir(test.data.path() / "resources" / "executor")
    {
    }

    void SetUp() override
    {
        fs::create_directories(helper_dir);
        fs::create_symlink(QUORVEL_FAKE_HELPER, helper_dir / "quorvel-executor");
        fs::create_directories(test.data.path() / "resources" / "tools");
        fs::create_symlink(QUORVEL_APP_ICON_TOOL, test.data.path() / "resources" / "tools" / "quorvel-app-icon");
        test.start();
        blender = fs::canonical(test.data.path()) / "apps" / "blender-4.2" / "blender";
        fs::create_directories(blender.parent_path());
        std::ofstream { blender } << "#!/bin/sh\n";
    }

    // The one-shot answers, by mode: "version", "apps", "apps_check", "apps_test".
    void modes(Json modes)
    {
        std::ofstream { helper_dir / "scenario.json" } << Json { { "modes", std::move(modes) } }.dump();
    }
    static Json steps(std::vector<Json> list) { return Json { { "steps", std::move(list) } }; }

    std::vector<Json> records(std::string_view kind = {}) const
    {
        std::vector<Json> entries;
        std::ifstream in { helper_dir / "record.jsonl" };
        for (std::string line; std::getline(in, line);) {
            auto entry = Json::parse(line, nullptr, false);
            if (!entry.is_discarded() && (kind.empty() || entry["event"] == kind))
                entries.push_back(std::move(entry));
        }
        return entries;
    }
    std::vector<std::vector<std::string>> started_argv() const
    {
        std::vector<std::vector<std::string>> argv;
        for (auto const& start : records("start"))
            argv.push_back(std::vector<std::string>(start["argv"].begin() + 1, start["argv"].end()));
        return argv;
    }

    Json ok(std::string const& command, Json const& arguments = Json::object())
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Resolved) << command << ": " << result.text;
        return result.kind == AnswerKind::Resolved ? result.json() : Json();
    }
    std::pair<std::string, std::string> error(std::string const& command, Json const& arguments = Json::object())
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Rejected) << command << ": " << result.text;
        if (result.kind != AnswerKind::Rejected)
            return {};
        auto json = result.json();
        return { json["kind"], json["message"] };
    }

    Json install_json(fs::path const& executable, std::string source = "standard")
    {
        return Json { { "version", "4.2" }, { "executable", executable.string() }, { "location", executable.string() },
            { "source", std::move(source) } };
    }
    Json listing_with_blender()
    {
        return Json { { "apps", Json::array({ Json { { "id", "blender" }, { "name", "Blender" }, { "vendor", "Blender Foundation" },
                                                  { "installs", Json::array({ install_json(blender) }) } } }) } };
    }

    Json test_call(std::string const& id) { return ok("apps_test", { { "id", id }, { "onStage", "__CHANNEL__:9" } }); }
    std::vector<std::string> stages()
    {
        std::lock_guard lock { test.mutex };
        std::vector<std::string> seen;
        for (auto const& [id, frame] : test.frames) {
            if (id == 9 && frame.contains("message"))
                seen.push_back(frame["message"]);
        }
        return seen;
    }

    WorkspaceStore store() { return snapshot_workspace_store(*test.state); }

    testing::TestApp test;
    fs::path helper_dir;
    fs::path blender;
};

TEST_F(AppsCommands, TheListingComesFromTheHelperAndIsKeptAsTheLastScan)
{
    auto listing = listing_with_blender();
    listing["apps"].push_back(Json { { "id", "Maya" } }); // a display name, not an id: dropped
    listing["apps"].push_back(Json::array({ "nuke", "", "Foundry", Json::array(), nullptr, Json::array(), true }));
    modes({ { "apps", steps({ out("scanning"), out(listing.dump()), out("") }) } });
    ASSERT_TRUE(testing::awaited(change_workspace_store(*test.state, [](WorkspaceStore& s) { return set_application_off(s, "blender", true); })));

    auto report = ok("apps_list");
    EXPECT_EQ(report["origin"], "helper");
    ASSERT_EQ(report["apps"].size(), 2u);
    EXPECT_EQ(report["apps"][0]["id"], "blender");
    EXPECT_EQ(report["apps"][0]["enabled"], false) << "turned off in the store";
    EXPECT_EQ(report["apps"][0]["installs"][0]["supported"], true);
    EXPECT_EQ(report["apps"][1]["name"], "nuke") << "an empty name shows the id";
    EXPECT_EQ(report["apps"][1]["enabled"], false) << "turned off by the helper";
    EXPECT_EQ(test.state->last_scan.copy()->apps.size(), 2u);

    // The one-shot run: its arguments, folder, input and environment.
    auto start = records("start").back();
    EXPECT_EQ(start["argv"].size(), 2u);
    EXPECT_EQ(start["argv"][1], "apps");
    EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), fs::canonical(helper_dir));
    EXPECT_EQ(start["stdin"], "null");
    EXPECT_EQ(start["env"]["PYTHONUTF8"], "1");
    EXPECT_EQ(start["env"]["PYTHONDONTWRITEBYTECODE"], "1");
    EXPECT_FALSE(start["env"].contains("PYTHONUNBUFFERED"));
    EXPECT_EQ(start["env"]["VFX_BLENDER_OFF"], "1");
}

TEST_F(AppsCommands, AHelperThatExitedInTimeIsAnsweredWhileItsChildHoldsTheOutput)
{
    // The helper prints its listing and exits within its limit, but a process it started keeps standard output open
    // past that limit: the listing is the answer, and whatever still holds the pipe is ended with the group. The limit
    // leaves a loaded machine time to start the helper; the grandchild outlives it by far.
    modes({ { "apps",
        steps({ out(listing_with_blender().dump()), { { "grandchild_ms", 120000 } }, { { "sleep_ms", 300 } } }) } });
    auto spec = apps::helper_command(*test.state, { "apps" }, store());
    ASSERT_TRUE(spec);
    auto output = testing::awaited(apps::run_helper_once(std::move(*spec), 30s));
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->exit_code, 0);
    auto listing = apps::last_json_line(output->stdout_text, apps::read_listing);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->at(0).id, "blender");
    auto grandchild = records("grandchild").at(0)["pid"].get<pid_t>();
    for (int i = 0; i < 3000 && ::kill(grandchild, 0) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(grandchild, 0), 0);
}

TEST_F(AppsCommands, AnOlderHelperFallsBackToTheCatalog)
{
    struct Case {
        char const* name;
        Json apps_run;
        Json version_run;
        bool with_catalog;
        char const* origin;
    };
    Case const cases[] = {
        { "usage text, exit 2, no command list", steps({ out("usage: helper"), { { "exit", 2 } } }),
            steps({ out("usage"), { { "exit", 2 } } }), true, "catalog" },
        { "build without apps", steps({ out("what?") }), steps({ out(OLD_BUILD) }), true, "catalog" },
        { "no catalog yet", steps({ { { "exit", 2 } } }), steps({ { { "exit", 2 } } }), false, "catalog_pending" },
        { "unreadable listing from a helper that has one", steps({ out("{\"apps\":[{}]}"), { { "exit", 1 } } }),
            steps({ out(FULL_BUILD) }), true, "catalog" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test.state->helper_build_cache.replace(std::nullopt);
        modes({ { "apps", c.apps_run }, { "version", c.version_run } });
        ExecutorSnapshot snapshot = empty_executor_snapshot();
        if (c.with_catalog) {
            snapshot.applications = {
                ApplicationStatus { .name = "houdini", .status = "INSTALLED", .version = "20.5", .executable = "/opt/hfs/bin/houdini" },
                ApplicationStatus { .name = "nuke", .status = "installed", .executable = "/opt/nuke" },
            };
        }
        test.state->executor.status->replace(snapshot);
        auto report = ok("apps_list");
        EXPECT_EQ(report["origin"], c.origin);
        if (c.with_catalog) {
            ASSERT_EQ(report["apps"].size(), 5u);
            EXPECT_EQ(report["apps"][2]["installs"].size(), 1u);
            EXPECT_EQ(report["apps"][2]["installs"][0]["location"], "/opt/hfs/bin/houdini");
            EXPECT_EQ(report["apps"][3]["installs"].size(), 0u) << "only the exact status counts";
        } else {
            EXPECT_EQ(report["apps"].size(), 0u);
        }
    }
}

TEST_F(AppsCommands, AHelperThatRefusesToRunAnswersItsReason)
{
    std::string const reason = "Quorvel Helper won't run where others could change it: \"/opt/q\" can be changed by the group "
                               "\"staff\", which other users are in. Install Quorvel in a folder only you can change.";
    struct Case {
        char const* name;
        Json apps_run;
        std::string message;
    };
    Case const cases[] = {
        { "the reason on standard error", steps({ { { "err", "quorvel-executor: " + reason } }, { { "exit", 3 } } }), reason },
        { "a last line ending in a carriage return after other lines",
            steps({ { { "err", "warming up" } }, { { "err", "quorvel-executor: " + reason + "\r" } }, { { "err", "" } }, { { "exit", 3 } } }),
            reason },
        { "no reason given", steps({ { { "exit", 3 } } }), "Quorvel Helper refused to run from where it is installed." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test.state->last_scan.replace(std::nullopt);
        modes({ { "apps", c.apps_run }, { "version", steps({ out(FULL_BUILD) }) } });
        ExecutorSnapshot snapshot = empty_executor_snapshot();
        snapshot.applications = { ApplicationStatus { .name = "houdini", .status = "INSTALLED", .version = "20.5", .executable = "/opt/hfs/bin/houdini" } };
        test.state->executor.status->replace(snapshot);
        // Not the catalog's list: the page shows why there is none.
        EXPECT_EQ(error("apps_list"), (std::pair<std::string, std::string> { "executor", c.message }));
        EXPECT_FALSE(test.state->last_scan.copy()) << "a refusal is no scan";
    }
    // A listing that reads is the answer whatever the exit code.
    modes({ { "apps", steps({ out(listing_with_blender().dump()), { { "err", "quorvel-executor: " + reason } }, { { "exit", 3 } } }) } });
    EXPECT_EQ(ok("apps_list")["origin"], "helper");
}

TEST_F(AppsCommands, TheBuildIsReadOnceAndAFailedRunIsNotCached)
{
    modes({ { "version", steps({ out(FULL_BUILD), out("bye") }) } });
    EXPECT_EQ(ok("apps_helper_build"), Json::parse(FULL_BUILD));
    EXPECT_EQ(ok("apps_helper_build"), Json::parse(FULL_BUILD));
    EXPECT_EQ(records("start").size(), 1u);

    test.state->helper_build_cache.replace(std::nullopt);
    fs::remove(helper_dir / "quorvel-executor");
    auto nothing = Json::parse(R"({"version":null,"commit":null,"catalog_digest":null,"commands":null})");
    EXPECT_EQ(ok("apps_helper_build"), nothing) << "a missing helper is no error";
    EXPECT_FALSE(test.state->helper_build_cache.copy());
}

TEST_F(AppsCommands, LocatingChecksThePickedProgramWithTheHelper)
{
    test.pick = [&](PickTarget) { return std::optional(blender); };
    EXPECT_EQ(error("apps_locate", { { "id", "Maya" } }), (std::pair<std::string, std::string> { "validation", "Unknown application." }));
    EXPECT_TRUE(test.pick_titles.empty()) << "no dialog for an unknown id";

    // A check about another application is no answer, and a helper that lists the check gives the unreadable answer.
    Json wrong { { "ok", true }, { "id", "maya" }, { "install", install_json(blender) } };
    modes({ { "version", steps({ out(FULL_BUILD) }) }, { "apps_check", steps({ out(wrong.dump()), { { "exit", 0 } } }) } });
    auto unreadable = ok("apps_locate", { { "id", "blender" } });
    EXPECT_EQ(unreadable, Json::parse(R"({"ok":false,"id":"blender","install":null,"reason":"unreadable"})"));
    EXPECT_FALSE(store().application_paths.contains("blender"));
    EXPECT_EQ(started_argv().front(), (std::vector<std::string> { "apps", "--check", "blender", blender.string() }));

    Json accepted { { "ok", true }, { "id", "blender" }, { "install", install_json(blender, "chosen") } };
    modes({ { "apps_check", steps({ out(accepted.dump()) }) } });
    ASSERT_TRUE(testing::awaited(change_workspace_store(*test.state, [](WorkspaceStore& s) { return set_application_off(s, "blender", true); })));
    EXPECT_EQ(ok("apps_locate", { { "id", "blender" } })["install"]["source"], "chosen");
    EXPECT_EQ(store().application_paths.at("blender"), blender.string());
    EXPECT_FALSE(store().applications_off.contains("blender")) << "locating turns it back on";
    EXPECT_EQ(test.pick_titles.back(), "Locate the app");
}

TEST_F(AppsCommands, AnOlderHelperWithoutACheckTakesAnExistingFile)
{
    modes({ { "version", steps({ out("usage"), { { "exit", 2 } } }) }, { "apps_check", steps({ { { "exit", 2 } } }) } });
    auto missing = blender.parent_path() / "gone";
    test.pick = [&](PickTarget) { return std::optional(missing); };
    EXPECT_EQ(ok("apps_locate", { { "id", "blender" } })["reason"], "unreadable");
    EXPECT_FALSE(store().application_paths.contains("blender"));
    // Only a regular file is taken: a FIFO or a folder by that name is no program.
    auto fifo = blender.parent_path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (auto const& odd : { fifo, blender.parent_path() }) {
        test.pick = [&](PickTarget) { return std::optional(odd); };
        EXPECT_EQ(ok("apps_locate", { { "id", "blender" } })["reason"], "unreadable") << odd;
        EXPECT_FALSE(store().application_paths.contains("blender")) << odd;
    }

    test.pick = [&](PickTarget) { return std::optional(blender); };
    auto check = ok("apps_locate", { { "id", "blender" } });
    EXPECT_EQ(check["ok"], true);
    EXPECT_EQ(check["install"]["executable"], blender.string());
    EXPECT_EQ(check["install"]["source"], "chosen");
    EXPECT_EQ(store().application_paths.at("blender"), blender.string());

    test.pick = [](PickTarget) { return std::optional<fs::path>(); };
    EXPECT_TRUE(ok("apps_locate", { { "id", "blender" } }).is_null()) << "a cancelled dialog";
}

TEST_F(AppsCommands, ChoosingOnlyAcceptsAnInstallOfTheLastScan)
{
    auto refused = std::pair<std::string, std::string> { "validation", "Choose one of the versions Quorvel found." };
    EXPECT_EQ(error("apps_choose", { { "id", "blender" }, { "executable", blender.string() } }), refused) << "no scan yet";
    modes({ { "apps", steps({ out(listing_with_blender().dump()) }) } });
    ok("apps_list");
    EXPECT_EQ(error("apps_choose", { { "id", "nuke" }, { "executable", blender.string() } }), refused) << "another app's install";
    EXPECT_EQ(error("apps_choose", { { "id", "blender" }, { "executable", blender.string() + " " } }), refused);
    ok("apps_choose", { { "id", "blender" }, { "executable", blender.string() } });
    EXPECT_EQ(store().application_paths.at("blender"), blender.string());
    ok("apps_choose", { { "id", "blender" }, { "executable", nullptr } });
    EXPECT_FALSE(store().application_paths.contains("blender"));

    ok("apps_set_enabled", { { "id", "blender" }, { "enabled", false } });
    auto saved = Json::parse(std::ifstream { test.state->workspaces_path });
    EXPECT_TRUE(store().applications_off.contains("blender"));
    EXPECT_NE(saved.dump().find("blender"), std::string::npos) << "written to the file";
    ok("apps_set_enabled", { { "id", "blender" }, { "enabled", true } });
    EXPECT_FALSE(store().applications_off.contains("blender"));
    EXPECT_EQ(error("apps_set_enabled", { { "id", "Blender" }, { "enabled", true } }).second, "Unknown application.");
}

TEST_F(AppsCommands, ATestReportsKnownStagesAndItsLastResult)
{
    auto preview = helper_dir / "out" / "quorvel-app-test-previews" / "blender.png";
    modes({ { "version", steps({ out(FULL_BUILD) }) },
        { "apps_test",
            steps({ out(R"({"event":"progress","stage":"starting_app"})"), out(R"({"event":"progress","stage":"warming_up"})"),
                out(R"({"event":"progress"})"), out(R"({"event":"progress","stage":"saving"})"),
                out(R"({"event":"result","ok":false,"reason":"no_licence"})"), { { "file", { { "path", preview.string() }, { "size", 8 * 1024 * 1024 } } } },
                out(Json { { "event", "result" }, { "ok", true }, { "version", "4.2.1" }, { "seconds", 12.5 }, { "preview", preview.string() },
                    { "reason", "x" } }
                        .dump()),
                out("Blender quit") }) } });
    auto result = test_call("blender");
    EXPECT_EQ(stages(), (std::vector<std::string> { "starting_app", "saving" }));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["version"], "4.2.1");
    EXPECT_EQ(result["seconds"], 12.5);
    EXPECT_EQ(result["reason"], nullptr);
    ASSERT_TRUE(result["preview"].is_string()) << "exactly 8 MiB is accepted";
    EXPECT_TRUE(result["preview"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
    auto start = records("start").back();
    EXPECT_EQ(start["stdin"], "pipe");
    EXPECT_EQ(std::vector<std::string>(start["argv"].begin() + 1, start["argv"].end()),
        (std::vector<std::string> { "apps", "--test", "blender", "--timeout", "300" }));
    EXPECT_TRUE(test.state->app_tests.lock()->empty());
}

TEST_F(AppsCommands, PreviewsOutsideTheRulesAreDropped)
{
    auto folder = helper_dir / "out" / "quorvel-app-test-previews";
    struct Case {
        std::string path;
        std::size_t size;
    };
    Case const cases[] = {
        { (folder / "blender.png").string(), 8 * 1024 * 1024 + 1 },
        { (folder / "maya.png").string(), 100 },
        { (helper_dir / "out" / "previews" / "blender.png").string(), 100 },
        { "out/quorvel-app-test-previews/blender.png", 100 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        modes({ { "version", steps({ out(FULL_BUILD) }) },
            { "apps_test",
                steps({ { { "file", { { "path", c.path }, { "size", c.size } } } },
                    out(Json { { "event", "result" }, { "ok", true }, { "preview", c.path } }.dump()) }) } });
        auto result = test_call("blender");
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(result["preview"], nullptr);
    }
    // A link in the preview folder is not followed.
    fs::create_directories(folder);
    std::ofstream { helper_dir / "real.png" } << "png";
    fs::create_symlink(helper_dir / "real.png", folder / "nuke.png");
    modes({ { "version", steps({ out(FULL_BUILD) }) },
        { "apps_test", steps({ out(Json { { "event", "result" }, { "ok", true }, { "preview", (folder / "nuke.png").string() } }.dump()) }) } });
    EXPECT_EQ(test_call("nuke")["preview"], nullptr);
}

TEST_F(AppsCommands, WithoutAResultTheReasonDependsOnTheBuild)
{
    struct Case {
        char const* build;
        int exit;
        char const* reason;
    };
    Case const cases[] = {
        { nullptr, 2, "unsupported" },
        { nullptr, 1, "failed" },
        { OLD_BUILD, 1, "unsupported" },
        { FULL_BUILD, 2, "failed" },
    };
    for (auto const& c : cases) {
        test.state->helper_build_cache.replace(std::nullopt);
        Json version = c.build ? steps({ out(c.build) }) : steps({ out("usage"), { { "exit", 2 } } });
        modes({ { "version", version }, { "apps_test", steps({ out(R"({"event":"progress","stage":"checking"})"), { { "out_hex", "fffe206e6f7420746578740a" } }, { { "exit", c.exit } } }) } });
        auto result = test_call("maya");
        EXPECT_EQ(result["reason"], c.reason) << (c.build ? c.build : "no list") << " exit " << c.exit;
        EXPECT_EQ(result["ok"], false);
        EXPECT_TRUE(result["seconds"].is_number());
    }
}

TEST_F(AppsCommands, AResultThenAHangTimesOut)
{
    test.state->app_test_limits.deadline = 800ms;
    test.state->app_test_limits.stop_grace = 300ms;
    modes({ { "version", steps({ out(FULL_BUILD) }) },
        { "apps_test", steps({ out(R"({"event":"result","ok":true})"), { { "sleep_ms", 60000 } } }) } });
    auto result = test_call("houdini");
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["reason"], "timed_out");
    // It was asked to stop, ignored it, and was killed after the grace.
    std::vector<std::string> lines;
    for (auto const& entry : records("stdin"))
        lines.push_back(entry["line"]);
    EXPECT_EQ(lines, std::vector<std::string> { "stop" });
}

TEST_F(AppsCommands, LongResultLinesArriveWholeUpToTheLineCap)
{
    // A result line of exactly `length` bytes: its version text fills it up.
    auto result_line = [](std::size_t length) {
        std::string const frame = R"({"event":"result","ok":true,"version":""})";
        return R"({"event":"result","ok":true,"version":")" + std::string(length - frame.size(), 'v') + "\"}";
    };
    struct Case {
        std::size_t length;
        bool read;
    };
    Case const cases[] = {
        { 8 * 1024 + 1, true },
        { 300 * 1024, true },
        { apps::TEST_LINE_CAP, true },
        { apps::TEST_LINE_CAP + 1, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.length);
        auto const line = result_line(c.length);
        ASSERT_EQ(line.size(), c.length);
        modes({ { "version", steps({ out(FULL_BUILD) }) }, { "apps_test", steps({ out(line) }) } });
        auto result = test_call("blender");
        if (c.read) {
            EXPECT_EQ(result["ok"], true);
            EXPECT_EQ(result["version"].get<std::string>().size(), c.length - 41);
        } else {
            EXPECT_EQ(result["ok"], false);
            EXPECT_EQ(result["reason"], "failed") << "a longer line is skipped, so no result was read";
        }
    }
}

TEST_F(AppsCommands, AnOverLongLineIsSkippedWhateverItsBytes)
{
    std::string const passed = R"({"event":"result","ok":true,"version":"4.2"})";
    std::string const filler(apps::TEST_LINE_CAP - 1, 'a');
    struct Case {
        char const* name;
        std::string long_line;
    };
    Case const cases[] = {
        { "the cut falls inside a two-byte character", filler + "\u00e9\u2026 more" },
        { "the cut falls inside a three-byte character", filler + "\u2026" },
        { "the cut falls on a character's end", filler + "a\u00e9" },
        { "bytes past the cut are not UTF-8", filler + "a\xff\xfe" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        modes({ { "version", steps({ out(FULL_BUILD) }) },
            { "apps_test", steps({ { { "out_hex", hex(c.long_line + "\n") } }, out(passed) }) } });
        auto result = test_call("blender");
        EXPECT_EQ(result["ok"], true) << result.dump();
        EXPECT_EQ(result["version"], "4.2");
    }
}

TEST_F(AppsCommands, PastTheOutputCapTheResultLineIsStillRead)
{
    // About 5 MiB of log lines, more than the 4 MiB the test's output is read for, then the result.
    modes({ { "version", steps({ out(FULL_BUILD) }) },
        { "apps_test",
            steps({ out(R"({"event":"progress","stage":"checking"})"), { { "flood", 5000 }, { "width", 1024 } },
                out(R"({"event":"result","ok":true,"version":"4.2"})") }) } });
    auto result = test_call("blender");
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["version"], "4.2");
    EXPECT_EQ(stages(), std::vector<std::string> { "checking" });
}

TEST_F(AppsCommands, ACancelOrTheDeadlineAfterTheOutputEndedChangesNothing)
{
    using namespace std::chrono_literals;
    test.state->app_test_limits.exit_grace = 5s;
    // Output ends with a result, then the helper takes a while to exit.
    modes({ { "version", steps({ out(FULL_BUILD) }) },
        { "apps_test",
            steps({ out(R"({"event":"progress","stage":"checking"})"), out(R"({"event":"result","ok":true,"version":"4.2"})"),
                { { "close_stdout", true } }, { { "sleep_ms", 1500 } } }) } });

    auto running = std::async(std::launch::async, [&] { return test_call("blender"); });
    for (int i = 0; i < 1000 && stages().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stages().size(), 1u);
    std::this_thread::sleep_for(300ms);
    ok("apps_test_cancel", { { "id", "blender" } });
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    auto cancelled = running.get();
    EXPECT_EQ(cancelled["ok"], true);
    EXPECT_EQ(cancelled["version"], "4.2");
    EXPECT_TRUE(records("stdin").empty()) << "no stop line once the output ended";

    test.state->app_test_limits.deadline = 800ms;
    auto overdue = test_call("blender");
    EXPECT_EQ(overdue["ok"], true) << overdue.dump();
    EXPECT_EQ(overdue["reason"], nullptr);
}

TEST_F(AppsCommands, CancellingStopsTheTestAndOnlyItsOwnEntryIsRemoved)
{
    modes({ { "version", steps({ out(OLD_BUILD) }) },
        { "apps_test",
            steps({ { { "grandchild_ms", 60000 } }, out(R"({"event":"progress","stage":"starting_app"})"), { { "sleep_ms", 60000 } } }) } });
    auto running = std::async(std::launch::async, [&] { return test_call("blender"); });
    for (int i = 0; i < 1000 && stages().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stages().size(), 1u);
    EXPECT_EQ(error("apps_test", { { "id", "blender" }, { "onStage", "__CHANNEL__:10" } }),
        (std::pair<std::string, std::string> { "executor", "This app is already being tested." }));
    ok("apps_test_cancel", { { "id", "nuke" } }); // no test: nothing happens
    ok("apps_test_cancel", { { "id", "blender" } });
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    auto result = running.get();
    EXPECT_EQ(result["reason"], "cancelled");
    EXPECT_TRUE(records("stdin").empty()) << "a helper without the test command gets no stop line";
    auto grandchild = records("grandchild").at(0)["pid"].get<pid_t>();
    for (int i = 0; i < 3000 && ::kill(grandchild, 0) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(grandchild, 0), 0) << "the whole process group ends";

    // A newer test's entry survives the clean-up of an older one.
    test.state->app_tests.lock()->emplace("blender", [] {});
    modes({ { "apps_test", steps({ out(R"({"event":"result","ok":true})") }) } });
    EXPECT_EQ(error("apps_test", { { "id", "blender" }, { "onStage", "__CHANNEL__:11" } }).second, "This app is already being tested.");
    EXPECT_TRUE(test.state->app_tests.lock()->contains("blender"));
}

TEST_F(AppsCommands, IconsAndRevealOnlyForInstallsOfTheLastScan)
{
    EXPECT_TRUE(ok("app_icon", { { "location", blender.string() } }).is_null());
    EXPECT_EQ(error("app_reveal", { { "location", blender.string() } }),
        (std::pair<std::string, std::string> { "validation", "Look for your apps again first." }));
    modes({ { "apps", steps({ out(listing_with_blender().dump()) }) } });
    ok("apps_list");
    ok("app_reveal", { { "location", blender.string() } });
    // The file manager is asked after the answer, off the calling thread.
    ASSERT_TRUE(testing::eventually([&] { return test.file_manager->shown().size() == 1; }));
    EXPECT_EQ(test.file_manager->shown()[0], std::vector<fs::path> { blender });

    auto opened = [&] {
        std::lock_guard lock { test.mutex };
        return test.opened;
    };
    test.file_manager->set_answer(std::unexpected("no file manager"));
    ok("app_reveal", { { "location", blender.string() } });
    ASSERT_TRUE(testing::eventually([&] { return !opened().empty(); }));
    EXPECT_EQ(opened().back(), blender.parent_path().string()) << "the folder opens when no file manager answers";

    // The answer does not wait for the file manager, so a failure of both ways is logged, not answered.
    testing::CapturedLog log;
    {
        std::lock_guard lock { test.mutex };
        test.open_result = std::unexpected("nothing opens");
    }
    ok("app_reveal", { { "location", blender.string() } });
    EXPECT_TRUE(testing::eventually([&] { return log.contains("nothing opens"); }));
}

TEST_F(AppsCommands, TheLogFolderIsMadeAndShown)
{
    auto logs = test.data.path() / "logs";
    EXPECT_FALSE(fs::exists(logs));
    ok("apps_open_log_folder");
    EXPECT_TRUE(fs::is_directory(logs));
    ASSERT_TRUE(testing::eventually([&] { return !test.file_manager->shown().empty(); }));
    EXPECT_EQ(test.file_manager->shown().back(), std::vector<fs::path> { logs });
}

}
}
