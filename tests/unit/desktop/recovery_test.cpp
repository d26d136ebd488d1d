#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "quorvel/recovery/recovery_files.hpp"
#include "support/no_file_growth.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::AnswerKind;
using testing::CallResult;
using testing::CapturedLog;
using testing::TempDir;
using testing::TestApp;

using namespace std::chrono_literals;

constexpr std::string_view BAD_CHARACTERS = "Invalid filename: only alphanumeric characters, dashes, underscores, and dots allowed";

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(std::filesystem::path const& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void set_modified(std::filesystem::path const& path, std::int64_t seconds_since_1970)
{
    timespec const times[2] = { { seconds_since_1970, 0 }, { seconds_since_1970, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(RecoveryNames, FollowTheRuleInItsOrder)
{
    struct Case {
        std::string name;
        std::optional<std::string_view> problem;
    };
    Case const cases[] = {
        { "crash-123", std::nullopt },
        { "a_b-C", std::nullopt },
        { "report.v2", std::nullopt },
        { std::string(100, 'a'), std::nullopt },
        { "", "Filename cannot be empty" },
        { std::string(101, 'a'), "Filename too long (max 100 characters)" },
        // Counted in characters: 60 two-byte letters are short enough, and then fail the pattern instead.
        { repeated("é", 60), BAD_CHARACTERS },
        { repeated("é", 101), "Filename too long (max 100 characters)" },
        { "a.b.c", BAD_CHARACTERS },
        { "a b", BAD_CHARACTERS },
        { ".json", BAD_CHARACTERS },
        { "name.", BAD_CHARACTERS },
        { "..", BAD_CHARACTERS },
        { "../x", BAD_CHARACTERS },
        { "a/b", BAD_CHARACTERS },
        { "/etc/passwd", BAD_CHARACTERS },
        { "a\\b", BAD_CHARACTERS },
        { std::string("a\0b", 3), BAD_CHARACTERS },
        { "name\n", BAD_CHARACTERS }, // A regex `$` before a final newline would have let this through.
        { "report.v_2", BAD_CHARACTERS },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto problem = recovery::check_name(c.name);
        ASSERT_EQ(problem.has_value(), c.problem.has_value());
        if (problem) {
            EXPECT_EQ(*problem, *c.problem);
        }
    }
}

struct RecoveryTest : ::testing::Test {
    TestApp test;
    std::filesystem::path folder = test.data.path() / "data" / "recovery";

    CallResult save(std::string const& name, nlohmann::json data)
    {
        return test.call("save_emergency_data", nlohmann::json { { "filename", name }, { "data", std::move(data) } }.dump());
    }
    CallResult load(std::string const& name)
    {
        return test.call("load_emergency_data", nlohmann::json { { "filename", name } }.dump());
    }
};

TEST_F(RecoveryTest, SavesPrettyJsonWholeAndLoadsItBack)
{
    CapturedLog log;
    nlohmann::json const data = nlohmann::json::parse(R"({"zeta":1.0,"alpha":{"list":[1,"two",null]},"empty":{}})");
    auto saved = save("crash-1", data);
    ASSERT_EQ(saved.kind, AnswerKind::Resolved) << saved.text;
    EXPECT_EQ(saved.text, "null");
    EXPECT_EQ(read_file(folder / "crash-1.json"),
        "{\n  \"alpha\": {\n    \"list\": [\n      1,\n      \"two\",\n      null\n    ]\n  },\n  \"empty\": {},\n"
        "  \"zeta\": 1.0\n}");
    EXPECT_FALSE(std::filesystem::exists(folder / "crash-1.tmp"));
    EXPECT_TRUE(log.contains("[quorvel_lib::commands::recovery][INFO] Successfully saved emergency data to "
        + (folder / "crash-1.json").string()));

    auto loaded = load("crash-1");
    ASSERT_EQ(loaded.kind, AnswerKind::Resolved) << loaded.text;
    EXPECT_EQ(loaded.json(), data);

    ASSERT_EQ(save("crash-1", "replaced").kind, AnswerKind::Resolved);
    EXPECT_EQ(load("crash-1").json(), "replaced");
    // A dot in the name stays part of it: "report.v2" is "report.v2.json", written through "report.v2.tmp".
    ASSERT_EQ(save("report.v2", 7).kind, AnswerKind::Resolved);
    EXPECT_EQ(read_file(folder / "report.v2.json"), "7");
}

TEST_F(RecoveryTest, WritesThroughTheTemporaryFileAndKeepsTheOldFileOnFailure)
{
    ASSERT_EQ(save("crash-2", "first").kind, AnswerKind::Resolved);
    CapturedLog log;
    CallResult failed;
    {
        testing::NoFileGrowth no_growth;
        ASSERT_TRUE(no_growth.active());
        failed = save("crash-2", "second");
    }
    ASSERT_EQ(failed.kind, AnswerKind::Rejected);
    EXPECT_EQ(failed.json()["type"], "IoError");
    EXPECT_FALSE(failed.json()["message"].get<std::string>().empty());
    EXPECT_TRUE(log.contains("[ERROR] Failed to write emergency data file: "));
    EXPECT_EQ(read_file(folder / "crash-2.json"), "\"first\"");
    EXPECT_FALSE(std::filesystem::exists(folder / "crash-2.tmp"));

    // A folder planted at the temporary name does not block the save.
    std::filesystem::create_directories(folder / "crash-2.tmp" / "inside");
    ASSERT_EQ(save("crash-2", "third").kind, AnswerKind::Resolved);
    EXPECT_EQ(read_file(folder / "crash-2.json"), "\"third\"");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "crash-2.tmp" / "inside"));

    // The rename cannot replace a folder: the temporary file goes again and the folder stays.
    std::filesystem::create_directories(folder / "crash-3.json" / "inside");
    auto not_replaced = save("crash-3", "x");
    ASSERT_EQ(not_replaced.kind, AnswerKind::Rejected);
    EXPECT_EQ(not_replaced.json()["type"], "IoError");
    EXPECT_TRUE(log.contains("[ERROR] Failed to finalize emergency data file: "));
    EXPECT_FALSE(std::filesystem::exists(folder / "crash-3.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "crash-3.json" / "inside"));
}

TEST_F(RecoveryTest, RefusesBadNamesWithoutTouchingTheDisk)
{
    std::filesystem::create_directories(test.data.path() / "data");
    write_file(test.data.path() / "data" / "x.json", "\"outside\"");
    for (std::string const name : { "../x", "/tmp/x", "a/b", "..", "" }) {
        SCOPED_TRACE(name);
        for (auto const& answer : { save(name, "data"), load(name) }) {
            ASSERT_EQ(answer.kind, AnswerKind::Rejected) << answer.text;
            EXPECT_EQ(answer.json()["type"], "ValidationError");
        }
    }
    EXPECT_EQ(read_file(test.data.path() / "data" / "x.json"), "\"outside\"");
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
    EXPECT_EQ(save("a.b.c", 1).json(),
        nlohmann::json({ { "type", "ValidationError" }, { "message", BAD_CHARACTERS } }));
}

TEST_F(RecoveryTest, AcceptsDataUpToTenMebibytesEncoded)
{
    // A string encodes as itself plus two quotes.
    std::string const at_limit(recovery::MAX_DATA_BYTES - 2, 'x');
    ASSERT_EQ(save("big", at_limit).kind, AnswerKind::Resolved);
    EXPECT_EQ(std::filesystem::file_size(folder / "big.json"), recovery::MAX_DATA_BYTES);

    auto too_big = save("bigger", at_limit + "x");
    ASSERT_EQ(too_big.kind, AnswerKind::Rejected);
    EXPECT_EQ(too_big.text, R"({"type":"DataTooLarge","max_bytes":10485760})");
    EXPECT_FALSE(std::filesystem::exists(folder / "bigger.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "bigger.tmp"));
}

TEST_F(RecoveryTest, LoadReportsMissingUnreadableAndDamagedFiles)
{
    auto missing = load("never-saved");
    ASSERT_EQ(missing.kind, AnswerKind::Rejected);
    EXPECT_EQ(missing.text, R"({"type":"FileNotFound"})");
    EXPECT_TRUE(std::filesystem::is_directory(folder)); // Looking created the folder.

    write_file(folder / "damaged.json", "{\"cut\": ");
    auto damaged = load("damaged");
    ASSERT_EQ(damaged.kind, AnswerKind::Rejected);
    EXPECT_EQ(damaged.json()["type"], "ParseError");
    EXPECT_FALSE(damaged.json()["message"].get<std::string>().empty());

    std::filesystem::create_directories(folder / "folder.json");
    auto unreadable = load("folder");
    ASSERT_EQ(unreadable.kind, AnswerKind::Rejected);
    EXPECT_EQ(unreadable.json()["type"], "IoError");
}

TEST_F(RecoveryTest, AnAppDataFolderThatCannotBeMadeIsAnIoError)
{
    write_file(test.data.path() / "data", "a file where the folder belongs");
    for (auto const& answer : { save("a", 1), load("a"), test.call("cleanup_old_recovery_files", "{}") }) {
        ASSERT_EQ(answer.kind, AnswerKind::Rejected);
        EXPECT_EQ(answer.json()["type"], "IoError");
        EXPECT_TRUE(answer.json()["message"].get<std::string>().starts_with("Failed to create recovery directory: "))
            << answer.text;
    }
}

TEST(RecoveryCleanup, RemovesOnlyJsonFilesOlderThanSevenDays)
{
    TempDir data;
    auto const folder = data.path() / "recovery";
    std::filesystem::create_directories(folder);
    auto const now = std::chrono::system_clock::time_point { std::chrono::seconds { 1'800'000'000 } };
    std::int64_t const now_seconds = 1'800'000'000;
    std::int64_t const week = 7 * 24 * 60 * 60;

    struct Case {
        std::string name;
        std::int64_t age_seconds;
        bool removed;
    };
    Case const cases[] = {
        { "week-and-a-second.json", week + 1, true },
        { "a-month.json", 30 * 24 * 3600, true },
        { "exactly-a-week.json", week, false }, // Only times strictly before the limit go.
        { "six-days.json", 6 * 24 * 3600, false },
        { "from-the-future.json", -3600, false },
        { "old.JSON", 30 * 24 * 3600, false },
        { "old.txt", 30 * 24 * 3600, false },
        { "old.tmp", 30 * 24 * 3600, false },
        { "old.json.bak", 30 * 24 * 3600, false },
    };
    for (auto const& c : cases) {
        write_file(folder / c.name, "{}");
        set_modified(folder / c.name, now_seconds - c.age_seconds);
    }
    // Old, but not removable as a file: logged and not counted.
    std::filesystem::create_directories(folder / "folder.json" / "inside");
    set_modified(folder / "folder.json", now_seconds - 30 * 24 * 3600);
    // Links are judged by their own times, never through them: an old dangling link goes (it was kept for ever,
    // with a warning at every start), a new link to an old file stays, and no target is touched.
    std::filesystem::create_symlink(folder / "gone", folder / "dangling.json");
    set_modified(folder / "dangling.json", now_seconds - 30 * 24 * 3600);
    write_file(data.path() / "old-target", "{}");
    set_modified(data.path() / "old-target", now_seconds - 30 * 24 * 3600);
    std::filesystem::create_symlink(data.path() / "old-target", folder / "new-link.json");
    set_modified(folder / "new-link.json", now_seconds - 3600);

    CapturedLog log;
    auto removed = recovery::remove_old_files(data.path(), now);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 3u);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.json"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "dangling.json")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "new-link.json"));
    EXPECT_TRUE(std::filesystem::exists(data.path() / "old-target"));
    EXPECT_TRUE(log.contains("[WARN] Failed to remove old recovery file: "));
    EXPECT_FALSE(log.contains("[WARN] Failed to get file metadata: "));
    EXPECT_TRUE(log.contains("[INFO] Removed old recovery file: " + (folder / "a-month.json").string()));
    EXPECT_TRUE(log.contains("[INFO] Removed old recovery file: " + (folder / "dangling.json").string()));
    EXPECT_TRUE(log.contains("[INFO] Cleanup complete. Removed 3 old recovery files"));
}

// A listing step that fails skips that entry: the files after it are still looked at. Reading on after two
// failures in a row would fail at the same place again, so that ends the listing. Logged once, after the loop.
TEST_F(RecoveryTest, CleanupSkipsAFailedListingStep)
{
    std::filesystem::create_directories(folder);
    std::int64_t const limit = 1'800'000'000;
    auto old_file = [&](std::string const& name) {
        write_file(folder / name, "{}");
        set_modified(folder / name, limit - 1);
        return folder / name;
    };
    auto const first = old_file("first.json");
    auto const after_one = old_file("after-one.json");
    auto const after_two = old_file("after-two.json");
    auto listing = [](std::vector<recovery::ListingStep> steps) {
        return [steps = std::move(steps), at = std::size_t { 0 }]() mutable {
            return at < steps.size() ? steps[at++] : recovery::ListingStep { std::nullopt };
        };
    };
    auto const failed = [](char const* reason) { return recovery::ListingStep { std::unexpected(reason) }; };

    CapturedLog log;
    auto removed = recovery::remove_old_listed_files(
        listing({ first, failed("Input/output error"), after_one, failed("Bad message"), failed("Bad message"),
            after_two }),
        limit);
    EXPECT_EQ(removed, 2u);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(after_one));
    EXPECT_TRUE(std::filesystem::exists(after_two));
    auto const lines = log.lines();
    EXPECT_EQ(std::ranges::count_if(lines, [](auto const& line) {
        return line.find("Failed to read directory entry") != std::string::npos;
    }),
        1);
    EXPECT_TRUE(log.contains("[WARN] Failed to read directory entry: Input/output error"));
}

TEST_F(RecoveryTest, CleanupThroughTheCommandUsesTheClock)
{
    auto first = test.call("cleanup_old_recovery_files", "{}");
    ASSERT_EQ(first.kind, AnswerKind::Resolved) << first.text;
    EXPECT_EQ(first.text, "0");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    auto const now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(save("stale", 1).kind, AnswerKind::Resolved);
    ASSERT_EQ(save("fresh", 2).kind, AnswerKind::Resolved);
    set_modified(folder / "stale.json", now - 7 * 24 * 3600 - 1);
    set_modified(folder / "fresh.json", now - 6 * 24 * 3600);
    auto second = test.call("cleanup_old_recovery_files", "{}");
    ASSERT_EQ(second.kind, AnswerKind::Resolved);
    EXPECT_EQ(second.text, "1");
    EXPECT_EQ(load("stale").text, R"({"type":"FileNotFound"})");
    EXPECT_EQ(load("fresh").json(), 2);
}

}
}
