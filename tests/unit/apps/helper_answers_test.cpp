// Reading the helper's one-shot answers: the answer-line rule and the records it reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/apps/app_test.hpp"
#include "quorvel/apps/helper_answers.hpp"
#include "support/test_app.hpp"

namespace quorvel::apps {
namespace {

std::optional<std::string> build_version(std::string_view output)
{
    auto build = last_json_line(output, read_helper_build_line);
    if (!build)
        return std::nullopt;
    return build->version.value_or("<null>");
}

TEST(AnswerLine, TheLastLineThatReadsWins)
{
    struct Case {
        char const* output;
        std::optional<std::string> version;
    };
    Case const cases[] = {
        { "starting\n{\"version\":\"1\"}\nbye\n", "1" },
        { "{\"version\":\"1\"}\n{\"version\":\"2\"}", "2" },
        // Text after the value on the same line: that line does not read, the one before does.
        { "{\"version\":\"1\"}\n{\"version\":\"2\"} trailing", "1" },
        { "{\"version\":\"1\"}\r\n\r\n", "1" },
        { "  {\"version\":\"1\"}  ", "1" },
        { "", std::nullopt },
        { "usage: helper [--control-stdio]\n", std::nullopt },
        // A repeated key makes the line unreadable.
        { "{\"version\":\"1\",\"version\":\"2\"}", std::nullopt },
        { "{\"version\":1}", std::nullopt },
        { "{\"version\":null,\"other\":3}", "<null>" },
        // Only the object form is a build; an array line is passed over like any other log line.
        { "[\"3\",\"c\",null,[\"apps\"]]", std::nullopt },
        { "[]", std::nullopt },
        { "[\"x\"]", std::nullopt },
        { "[null,null,null,null]", std::nullopt },
        { "{\"version\":\"1\"}\n[]\n", "1" },
        { "{\"version\":\"1\"}\n[\"x\"]", "1" },
        { "\"1\"", std::nullopt },
        { "null", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(build_version(c.output), c.version) << c.output;
}

TEST(AnswerLine, ListedCommands)
{
    HelperBuild none;
    HelperBuild empty { .commands = std::vector<std::string> {} };
    HelperBuild tests { .commands = std::vector<std::string> { "apps", "APPS.TEST" } };
    EXPECT_EQ(helper_lists_command(none, "apps"), ListedCommand::NoList);
    EXPECT_EQ(helper_lists_command(empty, "apps"), ListedCommand::NotListed);
    EXPECT_EQ(helper_lists_command(tests, "apps"), ListedCommand::Listed);
    EXPECT_EQ(helper_lists_command(tests, "apps.test"), ListedCommand::NotListed);
}

TEST(Listing, ObjectAndArrayForms)
{
    auto listing = read_listing(R"({"apps":[
        {"id":"blender","name":"Blender","installs":[{"executable":"/b","location":"/b","source":"path"}],"extra":1},
        ["nuke"],
        ["houdini","Houdini","SideFX",[[null,"/h","/opt/h","standard",false]],"/h",["~/h"],true]],
        "progress":5})");
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 3u);
    EXPECT_EQ((*listing)[0].installs.at(0).supported, true);
    EXPECT_EQ((*listing)[0].installs.at(0).version, std::nullopt);
    EXPECT_EQ((*listing)[1].id, "nuke");
    EXPECT_EQ((*listing)[1].name, "");
    EXPECT_FALSE((*listing)[1].off);
    auto const& houdini = (*listing)[2];
    EXPECT_EQ(houdini.installs.at(0).location, "/opt/h");
    EXPECT_FALSE(houdini.installs.at(0).supported);
    EXPECT_EQ(houdini.chosen, "/h");
    EXPECT_EQ(houdini.searched, std::vector<std::string> { "~/h" });
    EXPECT_TRUE(houdini.off);

    EXPECT_TRUE(read_listing(R"([[]])"));
    EXPECT_EQ(read_listing(R"({"apps":[]})")->size(), 0u);
    char const* unreadable[] = {
        R"([])",
        R"({"apps":[],"apps":[]})",
        R"({"other":[]})",
        // An install without its location.
        R"({"apps":[{"id":"maya","installs":[{"executable":"/m","source":"path"}]}]})",
        R"({"apps":[{"id":"maya","installs":[[null,"/m","/m"]]}]})",
        R"({"apps":[{"name":"Maya"}]})",
    };
    for (auto const* line : unreadable)
        EXPECT_FALSE(read_listing(line)) << line;
}

TEST(AppCheckLine, Forms)
{
    auto check = read_app_check(R"({"ok":true,"id":"maya","install":{"executable":"/m","location":"/m","source":"chosen"}})");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->install);
    EXPECT_EQ(check->reason, std::nullopt);
    auto refused = read_app_check(R"([false,"maya",null,"not_this_app"])");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "not_this_app");
    EXPECT_TRUE(read_app_check(R"([false,"maya"])"));
    EXPECT_FALSE(read_app_check(R"([false])"));
    EXPECT_FALSE(read_app_check(R"({"ok":"yes","id":"maya"})"));
}

TEST(TestLines, ProgressAndResults)
{
    EXPECT_EQ(read_test_line(R"({"event":"progress","stage":"saving","extra":1})")->progress->stage, "saving");
    EXPECT_FALSE(read_test_line(R"({"event":"progress"})"));
    EXPECT_FALSE(read_test_line(R"({"event":"other","stage":"saving"})"));
    EXPECT_FALSE(read_test_line("Blender 4.2 started"));
    auto result = read_test_line(R"({"event":"result","ok":false,"seconds":3,"reason":null,"detail":"no GPU"})");
    ASSERT_TRUE(result && result->result);
    EXPECT_EQ(result->result->seconds, 3.0);
    EXPECT_EQ(result->result->reason, std::nullopt);
    EXPECT_EQ(result->result->detail, "no GPU");
    EXPECT_FALSE(read_test_line(R"({"event":"result"})"));
    EXPECT_FALSE(read_test_line(R"({"event":"result","ok":null})"));
}

// The preview is opened by its C string: a NUL in the path would end the name before the folder and file the checks
// looked at, and hand over any other file's bytes.
TEST(TestResults, APreviewPathHoldingANulIsRefused)
{
    testing::TempDir temp;
    auto const other = temp.path() / "other.png";
    auto const folder = temp.path() / "quorvel-app-test-previews";
    std::filesystem::create_directories(folder);
    std::ofstream { other } << "secret";
    std::ofstream { folder / "blender.png" } << "png";
    EXPECT_EQ(read_test_preview("blender", (folder / "blender.png").string()), "data:image/png;base64,cG5n");
    auto const hidden_behind = other.string() + std::string(1, '\0') + "/quorvel-app-test-previews/blender.png";
    EXPECT_EQ(read_test_preview("blender", hidden_behind), std::nullopt);
}

TEST(TestResults, ReasonsAndSeconds)
{
    auto passed = finish_test_result("maya", RawTestResult { .ok = true, .reason = "ignored" });
    EXPECT_TRUE(passed.ok);
    EXPECT_EQ(passed.reason, std::nullopt);
    EXPECT_EQ(finish_test_result("maya", RawTestResult { .ok = false }).reason, "failed");
    EXPECT_EQ(finish_test_result("maya", RawTestResult { .ok = false, .reason = "no_licence" }).reason, "no_licence");

    using std::chrono::milliseconds;
    EXPECT_DOUBLE_EQ(tenths_of_seconds(milliseconds(7260)), 7.3);
    EXPECT_DOUBLE_EQ(tenths_of_seconds(milliseconds(7249)), 7.2);
    EXPECT_DOUBLE_EQ(tenths_of_seconds(milliseconds(50)), 0.1);
    EXPECT_DOUBLE_EQ(tenths_of_seconds(milliseconds(0)), 0.0);
}

}
}
