// The attachment commands through the dispatcher: picking, drops, listing, opening and removal.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/file_drops.hpp"
#include "support/test_app.hpp"
#include "unit/attachments/attachment_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::AnswerKind;
using testing::TempDir;
using testing::TestApp;
using testing::write_bytes;
using Json = nlohmann::json;
using Pair = std::pair<std::string, std::string>;

constexpr char const* SESSION = "a1b2c3d4-2222-4333-8444-555555555555";
constexpr char const* WORKSPACE = "ws-1";
constexpr char const* ABSENT_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

class AttachmentCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        test.start();
        test.state->api->session.lock()->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
        auto record = [](std::string id, fs::path const& path, std::string user) {
            Workspace workspace;
            workspace.id = std::move(id);
            workspace.path = path.string();
            workspace.user_id = std::move(user);
            return workspace;
        };
        auto store = test.state->workspace_store.lock();
        store->workspaces.push_back(record(WORKSPACE, project.path(), "u1"));
        store->workspaces.push_back(record("theirs", project.path(), "u2"));
        store->workspaces.push_back(record("gone", project.path() / "nope", "u1"));
    }

    Json ok(std::string const& command, Json const& arguments)
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Resolved) << command << ": " << result.text;
        return result.kind == AnswerKind::Resolved ? result.json() : Json();
    }
    Pair error(std::string const& command, Json const& arguments)
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Rejected) << command << ": " << result.text;
        if (result.kind != AnswerKind::Rejected)
            return {};
        auto json = result.json();
        return { json["kind"].get<std::string>(), json["message"].get<std::string>() };
    }
    fs::path source(std::string const& name, std::string const& bytes)
    {
        write_bytes(sources.path() / name, bytes);
        return sources.path() / name;
    }
    // Attaches the files through the dialog and answers the attachments' ids.
    std::vector<std::string> attach(std::vector<fs::path> paths, std::string const& session = SESSION)
    {
        test.pick_many = [paths] { return paths; };
        auto answer = ok("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", session } });
        std::vector<std::string> ids;
        for (auto const& attachment : answer["attachments"])
            ids.push_back(attachment["id"]);
        return ids;
    }
    Json list(std::string const& session = SESSION)
    {
        return ok("attachment_list", { { "workspaceId", WORKSPACE }, { "sessionId", session } });
    }
    fs::path root() const { return project.path() / ".vfx" / "attachments"; }
    std::string drop(std::vector<fs::path> paths)
    {
        return store_dropped_files(test.state->pending_drop, std::move(paths)).drop_id;
    }

    TempDir project;
    TempDir sources;
    TestApp test;
};

TEST_F(AttachmentCommands, PreconditionsComeFirstAndInOrder)
{
    Pair const not_here { "not_found", "That project folder isn't on this computer." };
    Pair const unknown_session { "validation", "Unknown session." };
    struct Case {
        std::string name;
        std::string workspace;
        std::string session;
        Pair expected;
    };
    std::vector<Case> const cases {
        { "another account's folder", "theirs", SESSION, not_here },
        { "unknown folder", "ws-2", SESSION, not_here },
        { "folder id differing in case", "WS-1", SESSION, not_here },
        { "folder gone from disk", "gone", SESSION, { "not_found", "The project folder is missing. Choose it again." } },
        { "session not a UUID", WORKSPACE, "chat-1", unknown_session },
        { "session checked before the folder", "theirs", "../x", unknown_session },
    };
    auto const dropped = drop({ source("a.png", "a") });
    test.pick_many = [&] { return std::vector<fs::path> { sources.path() / "a.png" }; };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("attachment_pick", { { "workspaceId", c.workspace }, { "sessionId", c.session } }), c.expected);
        EXPECT_EQ(error("attachment_import_drop",
                      { { "dropId", dropped }, { "workspaceId", c.workspace }, { "sessionId", c.session } }),
            c.expected);
    }
    test.state->api->session.lock()->account.reset();
    Pair const expired { "session_expired", "Your session has expired. Sign in again." };
    EXPECT_EQ(error("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }), expired);
    EXPECT_EQ(error("attachment_list", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }), expired);

    EXPECT_TRUE(test.pick_titles.empty()); // no dialog opened
    EXPECT_FALSE(fs::exists(project.path() / ".vfx"));
    // The drop is still there for a retry once the folder resolves.
    test.state->api->session.lock()->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
    auto answer = ok("attachment_import_drop", { { "dropId", dropped }, { "workspaceId", WORKSPACE }, { "sessionId", SESSION } });
    EXPECT_EQ(answer["attachments"].size(), 1u);
}

TEST_F(AttachmentCommands, TheDialogTakesThePagesTitleInTheInterfaceLanguage)
{
    test.pick_many = [] { return std::vector<fs::path> {}; };
    struct Case {
        char const* name;
        Json title;
        std::string shown;
    };
    std::vector<Case> const shown {
        { "French", "Joindre des fichiers", "Joindre des fichiers" },
        { "Arabic", "إرفاق ملفات", "إرفاق ملفات" },
        { "blank", "  ", "Attach files" },
        { "none", nullptr, "Attach files" },
    };
    for (auto const& c : shown) {
        SCOPED_TRACE(c.name);
        test.pick_titles.clear();
        ok("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION }, { "title", c.title } });
        EXPECT_EQ(test.pick_titles, std::vector<std::string> { c.shown });
    }
    Pair const refused { "validation", "The dialog title must be one line of at most 200 bytes." };
    test.pick_titles.clear();
    for (auto const& title : { std::string(201, 'x'), std::string("two\nlines") }) {
        SCOPED_TRACE(title);
        EXPECT_EQ(error("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION }, { "title", title } }), refused);
    }
    EXPECT_TRUE(test.pick_titles.empty()); // no dialog opened
}

TEST_F(AttachmentCommands, PickingImportsTheChosenFiles)
{
    test.pick_many = [] { return std::vector<fs::path> {}; };
    auto cancelled = ok("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } });
    EXPECT_EQ(cancelled, Json::parse(R"({"attachments":[],"failures":[]})"));
    EXPECT_EQ(test.pick_titles, std::vector<std::string> { "Attach files" });

    test.pick_many = [&] { return std::vector<fs::path> { source("scene.blend", "BLENDER"), source("x.exe", "MZ") }; };
    auto answer = ok("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } });
    ASSERT_EQ(answer["attachments"].size(), 1u);
    auto const& attachment = answer["attachments"][0];
    EXPECT_EQ(attachment["kind"], "native");
    EXPECT_EQ(attachment["media_type"], "application/octet-stream");
    EXPECT_EQ(attachment["bytes"], 7.0);
    EXPECT_EQ(attachment["state"], "ready");
    EXPECT_EQ(answer["failures"][0].get<std::string>().rfind("x.exe: This type of file can't be attached.", 0), 0u);
    EXPECT_EQ(list(), answer["attachments"]);
}

TEST_F(AttachmentCommands, ADropIsTakenOnceAndOnlyByItsOwnId)
{
    auto const older = drop({ source("old.png", "old") });
    auto const newer = drop({ source("new.png", "new"), sources.path() });
    Json const base { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } };
    auto with_id = [&](std::string const& id) {
        Json arguments = base;
        arguments["dropId"] = id;
        return arguments;
    };
    Pair const stale { "validation", "Those files are no longer available. Drop them again." };
    EXPECT_EQ(error("attachment_import_drop", with_id(older)), stale);
    EXPECT_EQ(error("attachment_import_drop", with_id(newer + " ")), stale);
    auto answer = ok("attachment_import_drop", with_id(newer));
    ASSERT_EQ(answer["attachments"].size(), 1u);
    EXPECT_EQ(answer["attachments"][0]["name"], "new.png");
    EXPECT_EQ(answer["failures"], Json::array({ sources.path().filename().string() + ": Only files can be attached." }));
    EXPECT_EQ(error("attachment_import_drop", with_id(newer)), stale);
    EXPECT_FALSE(test.state->pending_drop.copy().has_value());
}

TEST_F(AttachmentCommands, ListingKeepsOneSessionOldestFirst)
{
    EXPECT_EQ(list(), Json::array()); // never had an attachment
    auto first = attach({ source("1.png", "one") });
    auto second = attach({ source("2.png", "two") });
    auto others = attach({ source("3.png", "three") }, "22222222-2222-4333-8444-555555555555");
    auto listed = list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], first[0]);
    EXPECT_EQ(listed[1]["id"], second[0]);
    ASSERT_EQ(others.size(), 1u);
    // Exact text: the same UUID in capitals or braces is another session's text, and any text may be asked for.
    EXPECT_EQ(list("A1B2C3D4-2222-4333-8444-555555555555"), Json::array());
    EXPECT_EQ(list(std::string("{") + SESSION + "}"), Json::array());
    EXPECT_EQ(list("not even a uuid"), Json::array());
}

TEST_F(AttachmentCommands, OpeningHandsTheFileToTheDesktop)
{
    auto ids = attach({ source("look.png", "pixels") });
    ASSERT_EQ(ids.size(), 1u);
    Json const arguments { { "workspaceId", WORKSPACE }, { "id", ids[0] } };
    EXPECT_EQ(ok("attachment_open", arguments), Json());
    ASSERT_EQ(test.opened.size(), 1u);
    EXPECT_EQ(test.opened[0], stored_copy_path(root(), testing::digest_of("pixels"), "png").string());

    test.open_result = std::unexpected(std::string("no handler for image/png"));
    EXPECT_EQ(error("attachment_open", arguments), Pair("internal", "No application could open this file."));
    test.open_result = {};

    fs::remove(stored_copy_path(root(), testing::digest_of("pixels"), "png"));
    Pair const missing { "not_found", "This attachment is no longer on this computer." };
    EXPECT_EQ(error("attachment_open", arguments), missing);

    // Reference entries written by hand: a moved file, and a path that does not look like the attachment.
    auto script = source("run.sh", "#!/bin/sh\n");
    auto shown = source("real.png", "png");
    struct Case {
        std::string name;
        std::string path;
        std::optional<Pair> error;
    };
    std::vector<Case> const cases {
        { "in place", shown.string(), std::nullopt },
        { "moved away", (sources.path() / "moved.png").string(), missing },
        { "a script behind an image's entry", script.string(), missing },
        { "a relative path", "real.png", missing },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Entry entry { .id = ABSENT_ID, .name = "real.png", .extension = "png", .kind = "image", .bytes = 3,
            .sha256 = testing::digest_of("png"), .mode = "reference", .session_id = SESSION, .source_path = c.path };
        ASSERT_TRUE(write_attachment_entry(root(), entry).has_value());
        test.opened.clear();
        Json const open { { "workspaceId", WORKSPACE }, { "id", ABSENT_ID } };
        if (c.error) {
            EXPECT_EQ(error("attachment_open", open), *c.error);
            EXPECT_TRUE(test.opened.empty());
        } else {
            EXPECT_EQ(ok("attachment_open", open), Json());
            EXPECT_EQ(test.opened, std::vector<std::string> { c.path });
        }
    }
}

TEST_F(AttachmentCommands, HostileIdsNeverReachAPath)
{
    attach({ source("keep.png", "keep") });
    write_bytes(project.path() / "secret.json", "{}");
    Pair const unknown { "validation", "Unknown attachment." };
    std::vector<std::string> const ids {
        "../../secret",
        "../entries/" + std::string(ABSENT_ID),
        "/etc/passwd",
        std::string(ABSENT_ID) + "/",
        std::string(ABSENT_ID).substr(0, 35) + std::string("\0", 1),
        "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5bd9cb469fa16570867728950e",
        "",
        ".",
    };
    for (auto const& id : ids) {
        SCOPED_TRACE(id);
        for (auto const* command : { "attachment_open", "attachment_remove" })
            EXPECT_EQ(error(command, { { "workspaceId", WORKSPACE }, { "id", id } }), unknown) << command;
    }
    EXPECT_EQ(error("attachment_remove", { { "workspaceId", WORKSPACE }, { "id", ABSENT_ID } }),
        Pair("not_found", "This attachment is gone."));
    EXPECT_TRUE(fs::exists(project.path() / "secret.json"));
    EXPECT_EQ(list().size(), 1u);
    EXPECT_TRUE(test.opened.empty());
}

TEST_F(AttachmentCommands, RemovalCancelsPreparationAndKeepsSharedCopies)
{
    auto ids = attach({ source("a.png", "shared"), source("b.png", "shared") });
    ASSERT_EQ(ids.size(), 2u);
    auto copy = stored_copy_path(root(), testing::digest_of("shared"), "png");

    // The preparation is cancelled first, even when the folder then fails to resolve.
    std::atomic<int> cancelled { 0 };
    test.state->attachment_preparations.lock()->emplace(ids[0], [&] { ++cancelled; });
    EXPECT_EQ(error("attachment_remove", { { "workspaceId", "theirs" }, { "id", ids[0] } }).second,
        "That project folder isn't on this computer.");
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_TRUE(test.state->attachment_preparations.lock()->empty());

    EXPECT_EQ(ok("attachment_remove", { { "workspaceId", WORKSPACE }, { "id", ids[0] } }), Json());
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(ok("attachment_remove", { { "workspaceId", WORKSPACE }, { "id", ids[1] } }), Json());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(list(), Json::array());
    EXPECT_EQ(error("attachment_remove", { { "workspaceId", WORKSPACE }, { "id", ids[1] } }),
        Pair("not_found", "This attachment is gone."));
}

TEST_F(AttachmentCommands, AStoreThatLeadsOutOfTheProjectIsRefused)
{
    TempDir elsewhere;
    fs::create_directories(project.path() / ".vfx");
    fs::create_directory_symlink(elsewhere.path(), root());
    Pair const refused { "storage", "The attachments folder of this project can't be used." };
    test.pick_many = [&] { return std::vector<fs::path> { source("a.png", "a") }; };
    EXPECT_EQ(error("attachment_pick", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }), refused);
    EXPECT_EQ(error("attachment_list", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }), refused);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}
}
