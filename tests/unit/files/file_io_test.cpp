#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quorvel/attachments/entry.hpp"
#include "quorvel/attachments/store.hpp"
#include "quorvel/executor/session_approvals.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/preferences.hpp"
#include "quorvel/recovery/recovery_files.hpp"
#include "quorvel/workspaces/store.hpp"
#include "app/window_state.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string read_text(fs::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_text(fs::path const& path, std::string const& text)
{
    std::ofstream { path, std::ios::binary | std::ios::trunc } << text;
}

mode_t permissions_of(fs::path const& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// One writer of the app: where it writes, the temporary name it uses, and how to make it save.
struct Writer {
    std::string name;
    fs::path target;
    fs::path temporary;
    std::function<bool()> save;
};

std::vector<Writer> every_writer(fs::path const& data)
{
    fs::create_directories(data / "recovery");
    auto const attachments = data / "project" / ".attachments";
    EXPECT_TRUE(ensure_attachment_dirs(attachments).has_value());
    std::string const id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Entry const entry { .id = id, .name = "file.png", .extension = "png", .kind = "image", .bytes = 3,
        .sha256 = std::string(64, 'a'), .mode = "copy", .session_id = "11111111-2222-4333-8444-555555555555",
        .created_ms = 1000.0 };
    return {
        { "workspaces", data / "workspaces.json", data / "workspaces.json.tmp",
            [=] { return save_workspace_store(WorkspaceStore {}, data / "workspaces.json").has_value(); } },
        { "preferences", data / "preferences.json", data / "preferences.tmp",
            [=] { return write_preferences_file(data / "preferences.json", default_preferences()).has_value(); } },
        { "recovery", data / "recovery" / "draft.json", data / "recovery" / "draft.tmp",
            [=] { return recovery::save(data, "draft", nlohmann::json { { "text", "kept" } }).has_value(); } },
        { "session approvals", data / "approved-sessions.json", data / "approved-sessions.json.tmp",
            [=] {
                save_session_approval(data / "approved-sessions.json", "session-1");
                return true;
            } },
        { "window state", data / "window-state.json", data / "window-state.json.tmp",
            [=] {
                shell::WindowStates windows { { "main", shell::WindowState { .width = 800, .height = 600 } } };
                return shell::save_window_states(data / "window-state.json", windows).has_value();
            } },
        { "attachment entry", entry_file_path(attachments, id), entry_file_path(attachments, id).string() + ".tmp",
            [=] { return write_attachment_entry(attachments, entry).has_value(); } },
    };
}

// A link planted at the temporary name must neither carry the write to its target nor be renamed into place.
TEST(WholeFileWriters, PlantedLinkAtTheTemporaryNameIsNotFollowed)
{
    testing::TempDir outside;
    testing::TempDir data;
    for (auto const& writer : every_writer(data.path())) {
        SCOPED_TRACE(writer.name);
        auto const victim = outside.path() / (writer.name + ".txt");
        write_text(victim, "precious");
        fs::create_symlink(victim, writer.temporary);

        ASSERT_TRUE(writer.save());

        EXPECT_EQ(read_text(victim), "precious");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(writer.target)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(writer.temporary)));
        EXPECT_NE(read_text(writer.target), "precious");
        EXPECT_FALSE(read_text(writer.target).empty());
    }
}

// A folder planted at the temporary name cannot be removed by the writer: the save goes through another name.
TEST(WholeFileWriters, FolderAtTheTemporaryNameDoesNotBlockTheSave)
{
    testing::TempDir data;
    for (auto const& writer : every_writer(data.path())) {
        SCOPED_TRACE(writer.name);
        fs::create_directories(writer.temporary / "inside");

        ASSERT_TRUE(writer.save());

        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(writer.target)));
        EXPECT_FALSE(read_text(writer.target).empty());
        EXPECT_TRUE(fs::is_directory(writer.temporary / "inside"));
        // Nothing is left beside the target but the planted folder.
        for (auto const& entry : fs::directory_iterator(writer.target.parent_path())) {
            auto name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(writer.temporary.filename().string() + ".")) << name;
        }
    }
}

TEST(WholeFileWriters, PrivateFilesAreCreatedForTheOwnerOnly)
{
    testing::TempDir data;
    auto writers = every_writer(data.path());
    for (auto const& writer : writers) {
        ASSERT_TRUE(writer.save()) << writer.name;
    }
    for (auto const& writer : writers) {
        if (writer.name == "recovery" || writer.name == "session approvals" || writer.name == "window state") {
            EXPECT_EQ(permissions_of(writer.target) & 0077, 0u) << writer.name;
        }
    }
}

TEST(WriteFileWhole, ReplacesTheTargetAndAStaleTemporary)
{
    testing::TempDir folder;
    auto const target = folder.path() / "file.json";
    auto const temporary = folder.path() / "file.json.tmp";
    write_text(target, "old");
    write_text(temporary, "a stale temporary from a crash, longer than the new text");

    auto written = files::write_file_whole(temporary, target, "new");
    ASSERT_TRUE(written.has_value()) << written.error().reason;
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(WriteFileWhole, FailuresNameTheStepAndLeaveTheTargetAndNoTemporary)
{
    testing::TempDir folder;
    auto const target = folder.path() / "file.json";
    write_text(target, "old");

    // The temporary's folder does not exist: nothing can be written.
    auto no_folder = files::write_file_whole(folder.path() / "missing" / "file.tmp", target, "new");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().step, files::WriteFailure::Step::Write);
    EXPECT_EQ(no_folder.error().reason, "No such file or directory");

    // A folder in the target's place: the write succeeds, the rename cannot replace a folder.
    fs::create_directories(folder.path() / "taken" / "inside");
    auto const temporary = folder.path() / "taken.tmp";
    auto onto_folder = files::write_file_whole(temporary, folder.path() / "taken", "new");
    ASSERT_FALSE(onto_folder.has_value());
    EXPECT_EQ(onto_folder.error().step, files::WriteFailure::Step::Replace);
    EXPECT_FALSE(onto_folder.error().cleanup_failure);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_directory(folder.path() / "taken" / "inside"));
    EXPECT_EQ(read_text(target), "old");
}

TEST(ReadWholeFile, RefusesWhatIsNotARegularFileOrTooLarge)
{
    testing::TempDir folder;
    auto const file = folder.path() / "file";
    write_text(file, "12345");

    EXPECT_EQ(files::read_whole_file(file, 5).value_or("?"), "12345");
    auto too_large = files::read_whole_file(file, 4);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_TRUE(too_large.error().too_large);

    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    auto fifo = files::read_whole_file(folder.path() / "fifo");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_FALSE(fifo.error().too_large);
    EXPECT_EQ(fifo.error().reason, "Not a regular file");

    auto missing = files::read_whole_file(folder.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().reason, "No such file or directory");
}

TEST(SetAsideUnreadable, NeverReplacesAnEarlierCopy)
{
    testing::TempDir folder;
    auto const file = folder.path() / "store.json";
    write_text(folder.path() / "store.json.unreadable-7", "first");
    write_text(file, "second");

    auto aside = files::set_aside_unreadable(file, 7);
    ASSERT_TRUE(aside.has_value()) << aside.error();
    EXPECT_EQ(*aside, folder.path() / "store.json.unreadable-7-1");
    EXPECT_EQ(read_text(*aside), "second");
    EXPECT_EQ(read_text(folder.path() / "store.json.unreadable-7"), "first");
    EXPECT_FALSE(fs::exists(file));
}

}
}
