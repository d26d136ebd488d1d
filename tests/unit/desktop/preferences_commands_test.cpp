#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quorvel/preferences.hpp"
#include "support/no_file_growth.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::AnswerKind;
using testing::CallResult;
using testing::CapturedLog;
using testing::TestApp;

constexpr std::string_view DEFAULTS_FILE = "{\n"
                                           "  \"theme\": \"dark\",\n"
                                           "  \"quick_pane_shortcut\": null,\n"
                                           "  \"language\": null,\n"
                                           "  \"run_notifications\": true\n"
                                           "}";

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

struct PreferencesTest : ::testing::Test {
    TestApp test;
    std::filesystem::path folder = test.data.path() / "data";
    std::filesystem::path file = folder / "preferences.json";
    std::filesystem::path temporary = folder / "preferences.tmp";

    CallResult save(nlohmann::json preferences)
    {
        return test.call("save_preferences", nlohmann::json { { "preferences", std::move(preferences) } }.dump());
    }
};

TEST_F(PreferencesTest, WithoutAFileLoadsTheDefaultsAndWritesNothing)
{
    CapturedLog log;
    auto answer = test.call("load_preferences", "{}");
    ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
    EXPECT_EQ(answer.text, R"({"theme":"dark","quick_pane_shortcut":null,"language":null,"run_notifications":true})");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(log.contains("[quorvel_lib::commands::preferences][INFO] Preferences file not found, using defaults"));
}

TEST_F(PreferencesTest, LoadsWhatTheReaderAccepts)
{
    struct Case {
        std::string_view file;
        std::string_view answer;
    };
    Case const cases[] = {
        { R"({"theme":"light"})", R"({"theme":"light","quick_pane_shortcut":null,"language":null,"run_notifications":true})" },
        // Any theme text loads; only saving checks it.
        { R"({"theme":"blue","language":"fr","run_notifications":false})",
            R"({"theme":"blue","quick_pane_shortcut":null,"language":"fr","run_notifications":false})" },
        { R"({"future":[1,{"x":null}],"theme":"system","quick_pane_shortcut":"Alt+Space"})",
            R"({"theme":"system","quick_pane_shortcut":"Alt+Space","language":null,"run_notifications":true})" },
    };
    std::filesystem::create_directories(folder);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(file, c.file);
        auto answer = test.call("load_preferences", "{}");
        ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
        EXPECT_EQ(answer.text, c.answer);
    }
}

TEST_F(PreferencesTest, AFileThatCannotBeParsedFailsAndIsSetAside)
{
    std::string_view const cases[] = {
        "",
        R"({"language":"en"})",
        R"({"theme":"dark","run_notifications":"true"})",
        R"({"theme":"dark","theme":"light"})",
        R"({"theme":"dark"}{})",
        "[\"dark\"]",
    };
    std::filesystem::create_directories(folder);
    for (auto text : cases) {
        SCOPED_TRACE(text);
        CapturedLog log;
        write_file(file, text);
        auto answer = test.call("load_preferences", "{}");
        ASSERT_EQ(answer.kind, AnswerKind::Rejected) << answer.text;
        auto message = answer.json().get<std::string>();
        EXPECT_TRUE(message.starts_with("Failed to parse preferences: ")) << message;
        EXPECT_GT(message.size(), std::string_view("Failed to parse preferences: ").size());
        // The log line names the reader ("JSON"); the answer does not.
        auto reason = message.substr(message.find(": ") + 2);
        EXPECT_TRUE(log.contains("[ERROR] Failed to parse preferences JSON: " + reason));
        // Moved out of the way of the next save, whole.
        EXPECT_TRUE(log.contains("[WARN] The unusable preferences file was set aside as "));
        EXPECT_FALSE(std::filesystem::exists(file));
        std::vector<std::filesystem::path> aside;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].filename().string().starts_with("preferences.json.unreadable-")) << aside[0];
        EXPECT_EQ(read_file(aside[0]), text);
        std::filesystem::remove(aside[0]);
        // The next load answers the defaults, and a save cannot touch the set-aside copy.
        EXPECT_EQ(test.call("load_preferences", "{}").kind, AnswerKind::Resolved);
    }
}

// At start the shortcut's read sets a bad file aside before the page loads: the page's first load still answers
// why its preferences are gone, once.
TEST_F(PreferencesTest, TheFirstLoadAfterTheStartUpReadAnswersWhyTheFileWasSetAside)
{
    std::filesystem::create_directories(folder);
    write_file(file, R"({"theme":"dark","theme":"light"})");
    auto startup = startup_quick_pane_shortcut(folder);
    ASSERT_TRUE(startup.warning);
    ASSERT_FALSE(std::filesystem::exists(file));

    auto first = test.call("load_preferences", "{}");
    ASSERT_EQ(first.kind, AnswerKind::Rejected) << first.text;
    EXPECT_EQ(first.json().get<std::string>(), *startup.warning);
    EXPECT_EQ(test.call("load_preferences", "{}").json()["theme"], "dark");

    // A save in between makes the old failure moot.
    write_file(file, "{");
    ASSERT_TRUE(startup_quick_pane_shortcut(folder).warning);
    ASSERT_EQ(save({ { "theme", "light" }, { "quick_pane_shortcut", nullptr }, { "language", nullptr },
                  { "run_notifications", true } }).kind,
        AnswerKind::Resolved);
    std::filesystem::remove(file);
    auto after_save = test.call("load_preferences", "{}");
    ASSERT_EQ(after_save.kind, AnswerKind::Resolved) << after_save.text;
    EXPECT_EQ(after_save.json()["theme"], "dark");
}

TEST_F(PreferencesTest, AFileThatCannotBeReadFails)
{
    std::filesystem::create_directories(file / "inside"); // A folder where the file belongs.
    auto answer = test.call("load_preferences", "{}");
    ASSERT_EQ(answer.kind, AnswerKind::Rejected);
    EXPECT_TRUE(answer.json().get<std::string>().starts_with("Failed to read preferences file: ")) << answer.text;
    // Set aside, so saves work again.
    EXPECT_FALSE(std::filesystem::exists(file));
    auto saved = save({ { "theme", "light" }, { "quick_pane_shortcut", nullptr }, { "language", nullptr },
        { "run_notifications", true } });
    EXPECT_EQ(saved.kind, AnswerKind::Resolved) << saved.text;
    EXPECT_EQ(test.call("load_preferences", "{}").json()["theme"], "light");
}

// Too large to be preferences: never read into memory, set aside so the next save starts afresh, defaults apply.
TEST_F(PreferencesTest, AnOversizedFileIsSetAsideAndTheDefaultsApply)
{
    std::filesystem::create_directories(folder);
    // Valid JSON, so only its size refuses it.
    std::string const at_limit = R"({"theme":"light")" + std::string(MAX_PREFERENCES_FILE_SIZE - 17, ' ') + "}";
    ASSERT_EQ(at_limit.size(), MAX_PREFERENCES_FILE_SIZE);
    write_file(file, at_limit);
    EXPECT_EQ(test.call("load_preferences", "{}").json()["theme"], "light");

    std::string const oversized = at_limit + " ";
    write_file(file, oversized);
    CapturedLog log;
    auto answer = test.call("load_preferences", "{}");
    ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
    EXPECT_EQ(answer.text, R"({"theme":"dark","quick_pane_shortcut":null,"language":null,"run_notifications":true})");
    EXPECT_TRUE(log.contains("[WARN] Ignoring the preferences file, using defaults: it is larger than 1048576 bytes; set aside as "));
    EXPECT_FALSE(std::filesystem::exists(file));
    std::vector<std::filesystem::path> aside;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("preferences.json.unreadable-")) << aside[0];
    EXPECT_EQ(read_file(aside[0]), oversized);

    // The start-up shortcut reads the same way: the default, with the warning.
    write_file(file, oversized);
    auto startup = startup_quick_pane_shortcut(folder);
    EXPECT_EQ(startup.shortcut, "CommandOrControl+Shift+.");
    ASSERT_TRUE(startup.warning);
    EXPECT_TRUE(startup.warning->starts_with("Failed to read preferences: it is larger than 1048576 bytes; set aside as "))
        << *startup.warning;
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PreferencesTest, SavesTheExactWrittenFormAndLoadsItBack)
{
    CapturedLog log;
    auto saved = save({ { "theme", "dark" }, { "quick_pane_shortcut", nullptr }, { "language", nullptr }, { "run_notifications", true } });
    ASSERT_EQ(saved.kind, AnswerKind::Resolved) << saved.text;
    EXPECT_EQ(saved.text, "null");
    EXPECT_EQ(read_file(file), DEFAULTS_FILE); // Nulls written out, no final newline.
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_TRUE(log.contains("[INFO] Successfully saved preferences to \"" + file.string() + "\""));

    nlohmann::json const changed = { { "theme", "light" }, { "quick_pane_shortcut", "Ctrl+\"Q\"\\" }, { "language", "ar" },
        { "run_notifications", false } };
    ASSERT_EQ(save(changed).kind, AnswerKind::Resolved);
    EXPECT_EQ(read_file(file),
        "{\n  \"theme\": \"light\",\n  \"quick_pane_shortcut\": \"Ctrl+\\\"Q\\\"\\\\\",\n  \"language\": \"ar\",\n"
        "  \"run_notifications\": false\n}");
    auto loaded = test.call("load_preferences", "{}");
    ASSERT_EQ(loaded.kind, AnswerKind::Resolved);
    EXPECT_EQ(loaded.json(), changed);
}

TEST_F(PreferencesTest, SavingDropsKeysTheReaderSkipped)
{
    std::filesystem::create_directories(folder);
    write_file(file, R"({"theme":"light","legacy":true})");
    auto loaded = test.call("load_preferences", "{}");
    ASSERT_EQ(loaded.kind, AnswerKind::Resolved);
    ASSERT_EQ(test.call("save_preferences", R"({"preferences":)" + loaded.text + "}").kind, AnswerKind::Resolved);
    EXPECT_EQ(read_file(file).find("legacy"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(read_file(file)).size(), 4u);
}

TEST_F(PreferencesTest, SavingChecksTheThemeBeforeTouchingTheFile)
{
    std::filesystem::create_directories(folder);
    write_file(file, R"({"theme":"blue"})");
    for (auto theme : { "blue", "Dark", "", " dark", "dark " }) {
        SCOPED_TRACE(theme);
        auto answer = save({ { "theme", theme } });
        ASSERT_EQ(answer.kind, AnswerKind::Rejected);
        EXPECT_EQ(answer.json(), "Invalid theme: must be 'light', 'dark', or 'system'");
        EXPECT_EQ(read_file(file), R"({"theme":"blue"})");
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
    for (auto theme : { "light", "dark", "system" }) {
        SCOPED_TRACE(theme);
        EXPECT_EQ(save({ { "theme", theme } }).kind, AnswerKind::Resolved);
    }
}

TEST_F(PreferencesTest, AFailedSaveKeepsThePreviousFile)
{
    ASSERT_EQ(save({ { "theme", "light" } }).kind, AnswerKind::Resolved);
    auto const before = read_file(file);

    // The temporary file cannot be written.
    CallResult write_failed;
    {
        testing::NoFileGrowth no_growth;
        ASSERT_TRUE(no_growth.active());
        write_failed = save({ { "theme", "dark" } });
    }
    ASSERT_EQ(write_failed.kind, AnswerKind::Rejected);
    EXPECT_TRUE(write_failed.json().get<std::string>().starts_with("Failed to write preferences file: ")) << write_failed.text;
    EXPECT_EQ(read_file(file), before);
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // A folder planted at the temporary name does not block the save; it is left as it was.
    std::filesystem::create_directories(temporary / "inside");
    ASSERT_EQ(save({ { "theme", "dark" } }).kind, AnswerKind::Resolved);
    EXPECT_NE(read_file(file), before);
    EXPECT_TRUE(std::filesystem::is_directory(temporary / "inside"));
    std::filesystem::remove_all(temporary);

    // The rename cannot replace the target: a folder holds its name. The temporary file is removed again.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
    CapturedLog log;
    auto rename_failed = save({ { "theme", "dark" } });
    ASSERT_EQ(rename_failed.kind, AnswerKind::Rejected);
    auto message = rename_failed.json().get<std::string>();
    EXPECT_TRUE(message.starts_with("Failed to finalize preferences file: ")) << message;
    EXPECT_TRUE(log.contains("[ERROR] " + message));
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(PreferencesTest, AnAppDataFolderThatCannotBeMadeFailsBothCommands)
{
    write_file(folder, "a file where the folder belongs");
    for (auto const& [command, payload] : { std::pair { "load_preferences", R"({})" },
             std::pair { "save_preferences", R"({"preferences":{"theme":"dark"}})" } }) {
        SCOPED_TRACE(command);
        auto answer = test.call(command, payload);
        ASSERT_EQ(answer.kind, AnswerKind::Rejected);
        EXPECT_TRUE(answer.json().get<std::string>().starts_with("Failed to create app data directory: ")) << answer.text;
    }
}

TEST_F(PreferencesTest, AMalformedArgumentIsRefusedBeforeTheBody)
{
    std::string_view const payloads[] = {
        R"({})",
        R"({"preferences":null})",
        R"({"preferences":{"language":"en"}})",
        R"({"preferences":{"theme":5}})",
        R"({"preferences":{"theme":"dark","run_notifications":"yes"}})",
    };
    for (auto payload : payloads) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(test.call("save_preferences", std::string(payload)).kind, AnswerKind::Refused);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PreferencesEncoding, EscapesTextsAndRefusesInvalidUtf8)
{
    AppPreferences preferences { "dark", std::string("tab\there\nnewline\x01"), std::string("é"), true };
    auto text = encode_preferences(preferences);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_NE(text->find(R"("quick_pane_shortcut": "tab\there\nnewline\u0001")"), std::string::npos) << *text;
    auto reread = parse_preferences(*text);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(*reread, preferences);

    preferences.language = std::string("\xff");
    EXPECT_FALSE(encode_preferences(preferences).has_value());
}

}
}
