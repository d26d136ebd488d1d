// Folder slugs, application choices, known folders and the projects root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/icu_characters.hpp"
#include "platform/xdg_paths.hpp"
#include "quorvel/workspaces/application_choices.hpp"
#include "quorvel/workspaces/setup.hpp"
#include "quorvel/workspaces/slug.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string repeat(std::string const& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST(ProjectFolderSlug, LowercasesAlphanumericsAndJoinsTheRestWithOneHyphen)
{
    struct Case {
        std::string name;
        std::string slug;
    };
    std::vector<Case> const cases {
        { "My Scene", "my-scene" },
        { "  Robot_Arm  Final!!  ", "robot-arm-final" },
        { "\u3000Robot\u00A0", "robot" }, // Unicode white space is trimmed like blanks
        { "Été 2024", "été-2024" },
        { "a.b_c-d", "a-b-c-d" },
        { "--robot--", "robot" },
        { "", "untitled-session" },
        { "    ", "untitled-session" },
        { "!!!", "untitled-session" },
        { "---", "untitled-session" },
        { "🙂🙂", "untitled-session" },
        { "İ", "i\u0307" },                  // full lowercase mapping: two characters
        { "İstanbul", "i\u0307stanbul" },
        { "ΣΑΣ", "σασ" },                     // no context: no final sigma
        { "ǅemal", "ǆemal" },                 // titlecase letter
        { "Ⅻ ½ ٣", "ⅻ-½-٣" },                 // Nl, No, Nd
        { "का", "का" },                       // a vowel sign is Alphabetic, not a separator
        { "a\u0301b", "a-b" },                // a combining accent is not
        { "日本語 プロジェクト", "日本語-プロジェクト" },
        { repeat("a", 47) + " b", repeat("a", 47) }, // cut at 48 ends in "-", which goes
        { repeat("a", 48) + "b", repeat("a", 48) },
        { repeat("é", 50), repeat("é", 48) },        // characters, not bytes
        { repeat("a", 47) + "İ", repeat("a", 47) + "i" }, // the cut may split a lowercase expansion
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto slug = project_folder_slug(c.name, platform::unicode_characters());
        EXPECT_EQ(slug, c.slug);
    }
}

TEST(ApplicationChoices, OnlyTheFiveIdsAndExistingAbsoluteFiles)
{
    TempDir temp;
    auto app = temp.path() / "maya-bin";
    std::ofstream { app } << "x";
    fs::create_directories(temp.path() / "folder");

    WorkspaceStore store;
    store.application_paths["blender"] = "/old/blender";

    struct Case {
        std::string id;
        std::optional<std::string> path;
        std::optional<std::string> stored; // expected entry for `id` afterwards (for known ids)
        std::string message;
    };
    std::string const app_text = app.string();
    std::vector<Case> const cases {
        { "maya", "  " + app_text + "\t", app_text, "" },
        { "Maya", app_text, std::nullopt, "Unknown application." },
        { "", app_text, std::nullopt, "Unknown application." },
        { "MAYA_PATH", std::nullopt, std::nullopt, "Unknown application." },
        { "blender", (temp.path() / "folder").string(), "/old/blender", "Choose the app itself, or the folder it is installed in." },
        { "blender", "maya-bin", "/old/blender", "Choose the app itself, or the folder it is installed in." },
        { "blender", (temp.path() / "missing").string(), "/old/blender", "Choose the app itself, or the folder it is installed in." },
        // The system would check the path up to the NUL while the whole text would be stored.
        { "blender", app_text + std::string("\0/elsewhere", 11), "/old/blender",
            "Choose the app itself, or the folder it is installed in." },
        { "blender", "   ", std::nullopt, "" },
        { "nuke", std::nullopt, std::nullopt, "" }, // removing an absent choice is no error
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id + " " + c.path.value_or("(none)"));
        auto before = store;
        auto result = set_application_path(store, c.id, c.path ? std::optional<std::string_view>(*c.path) : std::nullopt);
        if (!c.message.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), QuorvelError(ErrorKind::Executor, c.message));
            EXPECT_EQ(store, before);
        } else {
            ASSERT_TRUE(result.has_value());
        }
        if (is_application_id(c.id)) {
            auto it = store.application_paths.find(c.id);
            EXPECT_EQ(it == store.application_paths.end() ? std::nullopt : std::optional(it->second), c.stored);
        }
    }
    EXPECT_EQ(store.application_paths.size(), 1u);

    ASSERT_TRUE(set_application_off(store, "unreal", true).has_value());
    ASSERT_TRUE(set_application_off(store, "unreal", true).has_value());
    ASSERT_TRUE(set_application_off(store, "houdini", false).has_value());
    EXPECT_EQ(store.applications_off, (std::set<std::string> { "unreal" }));
    auto unknown = set_application_off(store, "unreal ", true);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "Unknown application.");
    ASSERT_TRUE(set_application_off(store, "unreal", false).has_value());
    EXPECT_TRUE(store.applications_off.empty());
}

TEST(KnownFolders, DocumentsComeFromUserDirsElseHome)
{
    TempDir temp;
    auto config = temp.path() / "config";
    fs::create_directories(config);
    auto write_dirs = [&](fs::path const& folder, std::string const& text) {
        fs::create_directories(folder);
        std::ofstream { folder / "user-dirs.dirs", std::ios::trunc } << text;
    };
    std::string const home = "/home/ana";
    struct Case {
        std::string file; // user-dirs.dirs; "-" for none
        std::optional<std::string> documents;
    };
    std::vector<Case> const cases {
        { "-", home },
        { "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs" },
        { "XDG_DOCUMENTS_DIR=\"$HOME\"\n", home },
        { "XDG_DOCUMENTS_DIR=\"docs\"\n", home },          // not in the file's own form: ignored
        { "XDG_DOCUMENTS_DIR=$HOME/Docs\n", home },        // unquoted: ignored
        { "XDG_DOCUMENTS_DIR=\"$HOMEx/Docs\"\n", home },
        { "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\r\n", home + "/My \"Docs\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        std::error_code error;
        fs::remove(config / "user-dirs.dirs", error);
        if (c.file != "-")
            write_dirs(config, c.file);
        auto environment = testing::fake_environment({ { "HOME", home }, { "XDG_CONFIG_HOME", config.string() } });
        auto documents = platform::documents_dir(environment);
        EXPECT_EQ(documents ? std::optional(documents->string()) : std::nullopt, c.documents);
    }

    // Without XDG_CONFIG_HOME the file is under ~/.config.
    auto fake_home = temp.path() / "home";
    write_dirs(fake_home / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    auto documents = platform::documents_dir(testing::fake_environment({ { "HOME", fake_home.string() } }));
    EXPECT_EQ(documents, fake_home / "Docs");

    EXPECT_EQ(platform::documents_dir(testing::fake_environment({})), std::nullopt);
    EXPECT_EQ(platform::home_dir(testing::fake_environment({})), std::nullopt);
}

// Only a regular file is read (a link to one too): anything else in its place is no file, and the home folder is
// the answer, at once.
TEST(KnownFolders, UserDirsIsReadOnlyAsARegularFile)
{
    TempDir temp;
    auto const config = temp.path() / "config";
    auto const dirs = config / "user-dirs.dirs";
    auto const real = temp.path() / "real-user-dirs.dirs";
    fs::create_directories(config);
    std::ofstream { real } << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    std::string const home = "/home/ana";
    auto const environment = testing::fake_environment({ { "HOME", home }, { "XDG_CONFIG_HOME", config.string() } });
    auto documents = [&] {
        auto found = platform::documents_dir(environment);
        return found ? found->string() : std::string("<none>");
    };

    struct Case {
        char const* name;
        std::function<void()> make;
        std::string documents;
    };
    std::vector<Case> const cases {
        { "a link to a regular file", [&] { fs::create_symlink(real, dirs); }, "/srv/docs" },
        { "a folder", [&] { fs::create_directory(dirs); }, home },
        { "a link to a folder", [&] { fs::create_directory_symlink(temp.path(), dirs); }, home },
        { "a file larger than 64 KiB",
            [&] { std::ofstream { dirs } << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n" << std::string(64 * 1024, '#') << "\n"; }, home },
        { "a file of just 64 KiB",
            [&] {
                std::string const line = "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
                std::ofstream { dirs } << line << std::string(64 * 1024 - line.size() - 1, '#') << "\n";
            },
            "/srv/docs" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dirs);
        c.make();
        EXPECT_EQ(documents(), c.documents);
    }

    // A FIFO: a writer stands ready with a line, so a reader that opened it would read that line, not wait for ever.
    fs::remove_all(dirs);
    ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
    std::thread writer([&] {
        // The reader may be gone by the time it writes: no SIGPIPE for that.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = ::open(dirs.c_str(), O_WRONLY | O_CLOEXEC); // returns once a reader has opened it
        if (fd < 0)
            return;
        std::string const line = "XDG_DOCUMENTS_DIR=\"/from/fifo\"\n";
        [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
        ::close(fd);
    });
    EXPECT_EQ(documents(), home);
    // Let the writer through when nothing read the FIFO.
    int reader = ::open(dirs.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
}

TEST(ProjectsRoot, StoredRootElseDocumentsElseHome)
{
    auto folders = [](std::optional<fs::path> documents, std::optional<fs::path> home) {
        return KnownFolders { [documents] { return documents; }, [home] { return home; } };
    };
    WorkspaceStore store;
    EXPECT_EQ(resolve_projects_root(store, folders("/d", "/h")), fs::path("/d/Quorvel"));
    EXPECT_EQ(resolve_projects_root(store, folders(std::nullopt, "/h")), fs::path("/h/Quorvel"));
    auto none = resolve_projects_root(store, folders(std::nullopt, std::nullopt));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), QuorvelError(ErrorKind::Storage, "Can't find your Documents folder."));

    store.projects_root = "/gone/root";
    EXPECT_EQ(resolve_projects_root(store, folders(std::nullopt, std::nullopt)), fs::path("/gone/root"));

    store.accounts["u1"] = AccountSetup { .setup_seen = true, .notice_seen = false, .approval_policy = ApprovalPolicy::Allow };
    auto view = setup_view(store, "u1", folders("/d", "/h"));
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(encode(*view).dump(), R"({"setup_seen":true,"notice_seen":false,"projects_root":"/gone/root","approval_policy":"allow"})");
    auto fresh = setup_view(store, "u2", folders("/d", "/h"));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(encode(*fresh).dump(), R"({"setup_seen":false,"notice_seen":false,"projects_root":"/gone/root","approval_policy":"ask"})");
    EXPECT_FALSE(store.accounts.contains("u2"));
}

}
}
