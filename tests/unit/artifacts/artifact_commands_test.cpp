// The artifact commands through the dispatcher, against a fixture of project folders, links, a FIFO and files
// outside every project folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/icu_characters.hpp"
#include "quorvel/api/asset_preview.hpp"
#include "quorvel/artifacts/gate.hpp"
#include "quorvel/artifacts/scene_opener.hpp"
#include "quorvel/artifacts/target.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/base64.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace artifacts;
using testing::AnswerKind;
using testing::TempDir;
using testing::TestApp;
using Json = nlohmann::json;

constexpr char const* OPEN_FAILED = "No application could open this file.";
constexpr char const* REVEAL_FAILED = "The file could not be shown.";

struct Answer {
    bool resolved {};
    Json value;
    std::string text;
    std::string kind;
    std::string message;
};

void write_file(fs::path const& path, std::string const& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out { path, std::ios::binary | std::ios::trunc };
    out << bytes;
}

// A file of `size` bytes that takes no disk space.
void sparse_file(fs::path const& path, std::uintmax_t size)
{
    write_file(path, "");
    fs::resize_file(path, size);
}

void set_mtime(fs::path const& path, long seconds, long nanoseconds)
{
    struct timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ArtifactCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        test.start();
        sign_in("u1");
        // Canonical from the start, so expected paths compare exactly with what the gate answers.
        base = fs::canonical(fixture.path());
        project = base / "project";
        outside = base / "outside";

        write_file(project / "render.png", "png-bytes");
        write_file(project / "a b.png", "spaced");
        write_file(project / "shot" / "scene.BLEND", "blend");
        write_file(project / "notes.pdf", "pdf");
        write_file(project / "render.exr", "exr");
        write_file(project / "model.glb", std::string("glTF\0\0\0\x02", 8));
        write_file(project / "empty.png", "");
        write_file(project / "tool.sh", "#!/bin/sh\n");
        write_file(project / "old.png", "old");
        set_mtime(project / "old.png", -86'400, 0);
        set_mtime(project / "render.png", 1'700'000'000, 123'456'789);
        set_mtime(project / "shot" / "scene.BLEND", 0, 999'999); // 1970 itself counts.
        set_mtime(project / "notes.pdf", 86'400, 0);
        fs::create_directories(project / "dir.png");
        ASSERT_EQ(::mkfifo((project / "pipe.png").c_str(), 0600), 0);
        fs::create_symlink(project / "render.png", project / "link-in.png");
        fs::create_symlink(outside / "secret.png", project / "link-out.png");
        fs::create_symlink(outside, project / "linked-dir");
        fs::create_symlink(project / "tool.sh", project / "alias.png");
        fs::create_symlink(project / "nowhere.png", project / "dangling.png");
        fs::create_symlink("/dev/zero", project / "zero.png");
        write_file(outside / "secret.png", "secret");
        write_file(base / "project2" / "a.png", "neighbour"); // Shares the project folder's name as a prefix.
        write_file(base / "other" / "theirs.png", "theirs");

        auto store = test.state->workspace_store.lock();
        store->workspaces.push_back(workspace("ws-1", project, "u1"));
        store->workspaces.push_back(workspace("ws-2", base / "other", "u2"));
        store->workspaces.push_back(workspace("ws-3", base / "gone", "u1"));
        // A damaged store may name "/" itself; it must not turn every file into a project file.
        store->workspaces.push_back(workspace("ws-4", "/", "u1"));
    }

    static Workspace workspace(std::string id, fs::path const& path, std::string user)
    {
        Workspace record;
        record.id = std::move(id);
        record.path = path.string();
        record.user_id = std::move(user);
        return record;
    }

    void sign_in(std::optional<std::string> user)
    {
        auto session = test.state->api->session.lock();
        session->account = user ? std::optional(Account { .id = *user, .email = *user + "@example.com", .role = "artist" })
                                : std::nullopt;
    }

    Answer call(std::string const& command, std::string const& target)
    {
        auto result = test.call(command, Json { { "target", target } }.dump());
        Answer answer;
        answer.text = result.text;
        if (result.kind == AnswerKind::Resolved) {
            answer.resolved = true;
            answer.value = result.json();
        } else if (result.kind == AnswerKind::Rejected) {
            auto error = result.json();
            answer.kind = error["kind"];
            answer.message = error["message"];
        } else {
            ADD_FAILURE() << command << " was refused: " << result.text;
        }
        return answer;
    }

    std::vector<std::string> opened()
    {
        std::lock_guard lock { test.mutex };
        return test.opened;
    }

    void reset_opener(std::expected<void, std::string> answer = {})
    {
        std::lock_guard lock { test.mutex };
        test.opened.clear();
        test.open_result = std::move(answer);
    }

    TempDir fixture;
    TestApp test;
    fs::path base;
    fs::path project;
    fs::path outside;
};

struct Expected {
    // The file the gate lets through; none when the call fails.
    std::optional<fs::path> file;
    std::string kind {};
    std::string message {};
};

Expected passes(fs::path file)
{
    return { std::move(file) };
}

Expected refused(std::string kind, std::string message)
{
    return { std::nullopt, std::move(kind), std::move(message) };
}

// Every way a link can name a file, through artifact_open: what reaches the opener, or the error.
TEST_F(ArtifactCommands, TheGateLetsOnlyProjectFilesOfKnownKindsThrough)
{
    std::string const url_path = (project / "a b.png").string();
    std::string escaped;
    for (char c : url_path)
        escaped += c == ' ' ? std::string("%20") : std::string(1, c);

    struct Case {
        std::string target;
        Expected expected;
    };
    Case const cases[] = {
        { (project / "render.png").string(), passes(project / "render.png") },
        { "  file://" + escaped + "\n", passes(project / "a b.png") },
        { "FILE://localhost" + escaped, passes(project / "a b.png") },
        { (project / "shot" / "scene.BLEND").string(), passes(project / "shot" / "scene.BLEND") },
        // ".." and links that stay inside resolve to the real file.
        { (project / "shot" / ".." / "render.png").string(), passes(project / "render.png") },
        { (project / "link-in.png").string(), passes(project / "render.png") },
        // Relative, foreign and remote forms never reach the file system.
        { "project/render.png", refused("validation", NOT_ABSOLUTE) },
        { "file://server" + (project / "render.png").string(), refused("validation", NETWORK_SHARE) },
        { "", refused("validation", NOT_A_LOCAL_FILE) },
        // Escapes: "..", a link to a file, a link to a folder, a link to a device, a neighbour with a longer name,
        // another account's folder, a system file.
        { (project / ".." / "outside" / "secret.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { "file://" + project.string() + "/../outside/secret.png", refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (project / "link-out.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (project / "linked-dir" / "secret.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (project / "zero.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (base / "project2" / "a.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (base / "other" / "theirs.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (outside / "secret.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        // Things that are no regular file: a folder, a FIFO (which must not hang the call).
        { (project / "dir.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        { (project / "pipe.png").string(), refused("validation", OUTSIDE_PROJECT_FOLDERS) },
        // Kinds outside the table, judged by the real file's name even behind a link called ".png".
        { (project / "notes.pdf").string(), refused("validation", TYPE_NOT_ALLOWED) },
        { (project / "alias.png").string(), refused("validation", TYPE_NOT_ALLOWED) },
        // Nothing there, including a dangling link and another letter case.
        { (project / "missing.png").string(), refused("not_found", FILE_GONE) },
        { (project / "dangling.png").string(), refused("not_found", FILE_GONE) },
        { (project / "RENDER.png").string(), refused("not_found", FILE_GONE) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        auto before = opened().size();
        auto answer = call("artifact_open", c.target);
        auto now = opened();
        if (c.expected.file) {
            EXPECT_TRUE(answer.resolved) << answer.kind << ": " << answer.message;
            EXPECT_EQ(answer.text, "null");
            ASSERT_EQ(now.size(), before + 1);
            EXPECT_EQ(now.back(), c.expected.file->string());
        } else {
            EXPECT_FALSE(answer.resolved);
            EXPECT_EQ(answer.kind, c.expected.kind);
            EXPECT_EQ(answer.message, c.expected.message);
            EXPECT_EQ(now.size(), before);
        }
    }
}

TEST_F(ArtifactCommands, ReadAnswersPreviewBytesAsBase64WithinTheLimit)
{
    sparse_file(project / "exact.png", MAX_PREVIEW_BYTES);
    sparse_file(project / "big.png", MAX_PREVIEW_BYTES + 1);

    struct Case {
        fs::path file;
        std::optional<std::string> bytes; // The file's expected content when the read succeeds.
        std::string kind {};
        std::string message {};
    };
    Case const cases[] = {
        { project / "render.png", "png-bytes" },
        { project / "link-in.png", "png-bytes" },
        { project / "model.glb", std::string("glTF\0\0\0\x02", 8) },
        { project / "empty.png", "" },
        { project / "render.exr", std::nullopt, "validation", NOT_PREVIEWABLE },
        { project / "notes.pdf", std::nullopt, "validation", TYPE_NOT_ALLOWED },
        { project / "big.png", std::nullopt, "validation", TOO_LARGE_TO_PREVIEW },
        { project / "pipe.png", std::nullopt, "validation", OUTSIDE_PROJECT_FOLDERS },
        { project / "zero.png", std::nullopt, "validation", OUTSIDE_PROJECT_FOLDERS },
        { project / "link-out.png", std::nullopt, "validation", OUTSIDE_PROJECT_FOLDERS },
        { project / "missing.png", std::nullopt, "not_found", FILE_GONE },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto answer = call("artifact_read", c.file.string());
        if (c.bytes) {
            ASSERT_TRUE(answer.resolved) << answer.kind << ": " << answer.message;
            EXPECT_EQ(answer.value, base64_encode(*c.bytes));
        } else {
            EXPECT_FALSE(answer.resolved);
            EXPECT_EQ(answer.kind, c.kind);
            EXPECT_EQ(answer.message, c.message);
        }
    }

    // A file of exactly the limit is still read whole. Checked below the dispatcher: 64 MiB of JSON text would
    // only measure the JSON library.
    auto bytes = read_artifact_blocking((project / "exact.png").string(), { project.string() }, platform::unicode_characters());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(bytes->size(), MAX_PREVIEW_BYTES);
    EXPECT_EQ(bytes->find_first_not_of('\0'), std::string::npos);
}

TEST_F(ArtifactCommands, InfoDescribesTheLinkWithoutFailingOnWhatItFinds)
{
    struct Case {
        std::string target;
        Json expected;
    };
    auto info = [](fs::path const& path, std::string name, std::string extension, bool exists, bool allowed,
                    Json bytes, Json modified) {
        return Json { { "path", path.string() }, { "name", std::move(name) }, { "extension", std::move(extension) },
            { "exists", exists }, { "allowed", allowed }, { "bytes", std::move(bytes) },
            { "modified_ms", std::move(modified) } };
    };
    Case const cases[] = {
        { (project / "render.png").string(), info(project / "render.png", "render.png", "png", true, true, 9, 1'700'000'000'123.0) },
        { (project / "link-in.png").string(), info(project / "render.png", "render.png", "png", true, true, 9, 1'700'000'000'123.0) },
        { (project / "shot" / "scene.BLEND").string(), info(project / "shot" / "scene.BLEND", "scene.BLEND", "blend", true, true, 5, 0.0) },
        // Inside, but of a kind chat may not open.
        { (project / "notes.pdf").string(), info(project / "notes.pdf", "notes.pdf", "pdf", true, false, 3, 86'400'000.0) },
        // A time before 1970 has no milliseconds; the size is still known.
        { (project / "old.png").string(), info(project / "old.png", "old.png", "png", true, true, 3, nullptr) },
        // Missing: the path as written, ".." and all.
        { (project / "shot" / ".." / "missing.png").string(),
            info(project / "shot" / ".." / "missing.png", "missing.png", "png", false, false, nullptr, nullptr) },
        // Folders and FIFOs are no files.
        { (project / "dir.png").string(), info(project / "dir.png", "dir.png", "png", false, false, nullptr, nullptr) },
        { (project / "pipe.png").string(), info(project / "pipe.png", "pipe.png", "png", false, false, nullptr, nullptr) },
        // Outside: the page learns the link is blocked, not the file's size or time.
        { (outside / "secret.png").string(), info(outside / "secret.png", "secret.png", "png", true, false, nullptr, nullptr) },
        { (project / "link-out.png").string(), info(project / "link-out.png", "link-out.png", "png", true, false, nullptr, nullptr) },
        { (base / "other" / "theirs.png").string(), info(base / "other" / "theirs.png", "theirs.png", "png", true, false, nullptr, nullptr) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer = call("artifact_info", c.target);
        ASSERT_TRUE(answer.resolved) << answer.kind << ": " << answer.message;
        EXPECT_EQ(answer.value, c.expected);
    }

    // The wire form: keys in their fixed order, sizes and times as floating-point numbers.
    auto answer = call("artifact_info", (project / "render.png").string());
    EXPECT_EQ(answer.text,
        R"({"path":")" + (project / "render.png").string()
            + R"(","name":"render.png","extension":"png","exists":true,"allowed":true,"bytes":9.0,"modified_ms":1700000000123.0})");

    // Only the link's own text fails.
    auto malformed = call("artifact_info", "file://server/a.png");
    EXPECT_EQ(malformed.kind, "validation");
    EXPECT_EQ(malformed.message, NETWORK_SHARE);
}

TEST_F(ArtifactCommands, NobodySignedInFailsFirstEvenForAMalformedLink)
{
    sign_in(std::nullopt);
    for (auto command : { "artifact_info", "artifact_read", "artifact_open", "artifact_reveal" }) {
        for (auto const& target : { std::string(""), (project / "render.png").string() }) {
            SCOPED_TRACE(std::string(command) + " " + target);
            auto answer = call(command, target);
            EXPECT_EQ(answer.kind, "session_expired");
            EXPECT_EQ(answer.message, SESSION_EXPIRED_MESSAGE);
        }
    }
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(test.file_manager->shown().empty());
}

TEST_F(ArtifactCommands, AnotherAccountSeesOnlyItsOwnFolders)
{
    sign_in("u2");
    EXPECT_TRUE(call("artifact_open", (base / "other" / "theirs.png").string()).resolved);
    auto answer = call("artifact_open", (project / "render.png").string());
    EXPECT_EQ(answer.message, OUTSIDE_PROJECT_FOLDERS);
}

TEST_F(ArtifactCommands, AnOpenerFailureIsReportedWithoutItsReason)
{
    reset_opener(std::unexpected(std::string("no handler for image/png")));
    auto answer = call("artifact_open", (project / "render.png").string());
    EXPECT_EQ(answer.kind, "internal");
    EXPECT_EQ(answer.message, OPEN_FAILED);
    EXPECT_EQ(opened(), std::vector<std::string> { (project / "render.png").string() });
}

// A program standing in for an application: it writes its arguments, one a line, to "<program>.args".
fs::path recording_program(fs::path const& program)
{
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// What the program was started with, once it has run (it runs on its own, so it is waited for).
std::optional<std::string> arguments_of(fs::path const& program)
{
    auto args = fs::path(program.string() + ".args");
    for (int i = 0; i < 200 && !fs::exists(args); ++i)
        ::usleep(50'000);
    if (!fs::exists(args))
        return std::nullopt;
    std::ifstream in { args };
    return std::string(std::istreambuf_iterator<char>(in), {});
}

AppsReport scanned_blender(std::string executable)
{
    AppInstall install;
    install.version = "3.4";
    install.executable = executable;
    install.location = executable;
    install.source = "standard";
    HelperApp blender;
    blender.id = "blender";
    blender.name = "Blender";
    blender.vendor = "Blender Foundation";
    blender.installs = { install };
    blender.enabled = true;
    return AppsReport { { blender }, AppsOrigin::Helper };
}

// With no desktop application for a scene, the application chosen on the applications page opens it; when that
// fails too, the answer names the program.
TEST_F(ArtifactCommands, ASceneWithoutDesktopApplicationOpensInTheChosenApplication)
{
    auto pinned = recording_program(base / "apps" / "pinned blender");
    auto scanned = recording_program(base / "apps" / "scanned-blender");
    auto scene = project / "shot" / "scene.BLEND";
    reset_opener(std::unexpected(std::string("no handler for application/x-blender")));

    // The last scan's install, when nothing is pinned.
    test.state->last_scan.replace(scanned_blender(scanned.string()));
    auto answer = call("artifact_open", scene.string());
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(arguments_of(scanned), scene.string() + "\n");

    // The pinned executable wins over the scan; the path goes as one argument, spaces and all.
    test.state->workspace_store.lock()->application_paths["blender"] = pinned.string();
    answer = call("artifact_open", scene.string());
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(arguments_of(pinned), scene.string() + "\n");

    // A chosen program that cannot be started is named.
    test.state->workspace_store.lock()->application_paths["blender"] = (base / "apps" / "gone").string();
    answer = call("artifact_open", scene.string());
    EXPECT_EQ(answer.kind, "internal");
    EXPECT_EQ(answer.message, "No application could open this file, and Blender (" + (base / "apps" / "gone").string() + ") could not be started.");

    // An image has no such application: the opener's failure stands.
    answer = call("artifact_open", (project / "render.png").string());
    EXPECT_EQ(answer.message, OPEN_FAILED);

    // A desktop that opens the scene itself starts nothing else.
    fs::remove(fs::path(pinned.string() + ".args"));
    test.state->workspace_store.lock()->application_paths["blender"] = pinned.string();
    reset_opener();
    EXPECT_TRUE(call("artifact_open", scene.string()).resolved);
    ::usleep(300'000);
    EXPECT_FALSE(fs::exists(fs::path(pinned.string() + ".args")));
}

TEST(SceneOpener, ChoosesThePinnedElseTheScannedExecutable)
{
    std::map<std::string, std::string> pinned { { "blender", "/opt/pinned/blender" }, { "maya", "relative/maya" } };
    auto scan = scanned_blender("/usr/bin/blender");
    auto chosen_in_scan = scan;
    chosen_in_scan.apps[0].chosen = "/home/a/blender-3.4/blender";
    struct Case {
        char const* name;
        std::string extension;
        std::map<std::string, std::string> paths;
        std::optional<AppsReport> scan;
        std::optional<std::string> executable;
    };
    std::vector<Case> const cases {
        { "pinned", "blend", pinned, scan, "/opt/pinned/blender" },
        { "scanned, newest install", "blend", {}, scan, "/usr/bin/blender" },
        { "scanned, chosen install", "blend", {}, chosen_in_scan, "/home/a/blender-3.4/blender" },
        { "no scan, nothing pinned", "blend", {}, std::nullopt, std::nullopt },
        { "a relative pinned path", "mb", pinned, scan, std::nullopt },
        { "an application missing from the scan", "hip", {}, scan, std::nullopt },
        { "not a scene", "png", pinned, scan, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto opener = chosen_scene_opener(c.extension, c.paths, c.scan);
        EXPECT_EQ(opener ? std::optional(opener->executable.string()) : std::nullopt, c.executable);
    }
    EXPECT_EQ(chosen_scene_opener("blend", pinned, scan)->name, "Blender");
    for (auto [extension, id] : { std::pair { "ma", "maya" }, { "hipnc", "houdini" }, { "nk", "nuke" }, { "uproject", "unreal" } })
        EXPECT_EQ(scene_application(extension), std::optional<std::string_view>(id));
}

// The real desktop opener, in a home whose MIME database knows no application for the scene: the chosen
// application opens it.
class ArtifactOpenOnBareDesktop : public ArtifactCommands {
protected:
    void SetUp() override
    {
        auto bare = fs::canonical(desktop.path());
        for (auto const& [name, folder] : { std::pair { "HOME", "home" }, { "XDG_DATA_HOME", "home/.local/share" },
                 { "XDG_CONFIG_HOME", "home/.config" }, { "XDG_DATA_DIRS", "share" }, { "XDG_CONFIG_DIRS", "etc" } }) {
            fs::create_directories(bare / folder);
            ::setenv(name, (bare / folder).c_str(), 1);
        }
        ArtifactCommands::SetUp();
        test.desktop_opener = true;
    }

    TempDir desktop;
};

TEST_F(ArtifactOpenOnBareDesktop, OpensASceneWithTheChosenApplication)
{
    // GLib reads these folders once per process; a process that read the real ones first must not go on.
    ASSERT_EQ(fs::path(g_get_user_data_dir()), fs::canonical(desktop.path()) / "home/.local/share");
    auto program = recording_program(base / "apps" / "blender");
    test.state->last_scan.replace(scanned_blender(program.string()));
    auto scene = project / "shot" / "scene.BLEND";
    auto answer = call("artifact_open", scene.string());
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(opened(), std::vector<std::string> { scene.string() });
    EXPECT_EQ(arguments_of(program), scene.string() + "\n");
}

// Reveal asks the file manager first and opens the folder only when no file manager answers.
TEST_F(ArtifactCommands, RevealShowsTheFileOrFallsBackToItsFolder)
{
    struct Case {
        char const* name;
        std::expected<void, std::string> file_manager;
        std::expected<void, std::string> opener;
        std::string message; // Empty: revealed.
        std::vector<std::string> opened;
    };
    auto const no_answer = std::unexpected(std::string("The name org.freedesktop.FileManager1 was not provided"));
    Case const cases[] = {
        { "file manager answers", {}, {}, "", {} },
        { "no file manager", no_answer, {}, "", { project.string() } },
        { "nothing works", no_answer, std::unexpected(std::string("no handler")), REVEAL_FAILED, { project.string() } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown_before = test.file_manager->shown().size();
        reset_opener(c.opener);
        test.file_manager->set_answer(c.file_manager);
        auto answer = call("artifact_reveal", (project / "link-in.png").string());
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.resolved, c.message.empty());
        auto shown = test.file_manager->shown();
        ASSERT_EQ(shown.size(), shown_before + 1);
        // The real file, never the link the text named.
        EXPECT_EQ(shown.back(), std::vector<fs::path> { project / "render.png" });
        EXPECT_EQ(opened(), c.opened);
    }

    // A refused link reaches neither the file manager nor the opener.
    auto shown_before = test.file_manager->shown().size();
    test.file_manager->set_answer(no_answer);
    reset_opener();
    auto refused = call("artifact_reveal", (project / "link-out.png").string());
    EXPECT_EQ(refused.message, OUTSIDE_PROJECT_FOLDERS);
    EXPECT_EQ(test.file_manager->shown().size(), shown_before);
    EXPECT_TRUE(opened().empty());
}

}
}
