#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gio/gio.h>

#include "config/window_icon.hpp"
#include "platform/desktop_launcher.hpp"
#include "support/test_app.hpp"

namespace quorvel::platform {
namespace {

    std::string read_text(std::filesystem::path const& path)
    {
        std::ifstream in { path, std::ios::binary };
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    // What a launcher runs for an entry: the key file's value unescaped, "%%" made "%", then split into words as
    // the Desktop Entry quoting rules (a subset of the shell's) say.
    std::vector<std::string> launched_argv(std::string const& entry)
    {
        GKeyFile* file = g_key_file_new();
        std::vector<std::string> argv;
        GError* error = nullptr;
        if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error)) {
            char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
            if (exec) {
                std::string value = exec;
                g_free(exec);
                for (std::size_t at = 0; (at = value.find("%%", at)) != std::string::npos; ++at)
                    value.replace(at, 2, "%");
                int argc = 0;
                char** words = nullptr;
                if (g_shell_parse_argv(value.c_str(), &argc, &words, &error)) {
                    argv.assign(words, words + argc);
                    g_strfreev(words);
                }
            }
        }
        g_clear_error(&error);
        g_key_file_unref(file);
        return argv;
    }

    std::string key_value(std::string const& entry, char const* key)
    {
        GKeyFile* file = g_key_file_new();
        std::string value;
        if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
            if (char* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr)) {
                value = text;
                g_free(text);
            }
        }
        g_key_file_unref(file);
        return value;
    }

    // A path with any character a launcher could read as syntax starts that program and nothing else.
    TEST(DesktopLauncher, ExecNamesTheProgramAloneWhateverItsPathHolds)
    {
        struct Case {
            char const* path;
            char const* exec;
        };
        Case const cases[] = {
            { "/opt/quorvel/quorvel", R"("/opt/quorvel/quorvel")" },
            { "/home/ann/My Apps/quorvel", R"("/home/ann/My Apps/quorvel")" },
            { "/home/ann/100%/quorvel", R"(env "/home/ann/100%%/quorvel")" },
            { "/home/ann/%f/quorvel", R"(env "/home/ann/%%f/quorvel")" },
            { "/home/a\"b/quorvel", R"("/home/a\\"b/quorvel")" },
            { "/home/$HOME/`id`/quorvel", R"("/home/\\$HOME/\\`id\\`/quorvel")" },
            { "/home/a\\b/quorvel", R"("/home/a\\\\b/quorvel")" },
            { "/home/a;b&c|d'e/quorvel", R"("/home/a;b&c|d'e/quorvel")" },
            { "/home/ünï/quorvel", R"("/home/ünï/quorvel")" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path);
            auto exec = desktop_exec_value(c.path);
            ASSERT_TRUE(exec.has_value()) << exec.error();
            EXPECT_EQ(*exec, c.exec);
            auto entry = desktop_entry_text(c.path);
            ASSERT_TRUE(entry.has_value());
            auto argv = launched_argv(*entry);
            if (!argv.empty() && argv.front() == "env")
                argv.erase(argv.begin());
            EXPECT_EQ(argv, std::vector<std::string> { c.path });
        }
    }

    // What GLib makes of an entry: `gio launch` loads it with g_desktop_app_info_new_from_filename (which refuses an
    // entry whose program it cannot find) and launches it, in a process of its own so that this one's GLib caches
    // stay untouched; the program records the path it was started by. Empty when GLib refused the entry or the
    // program did not start.
    std::optional<std::string> launched_by_glib(std::filesystem::path const& entry_file, std::filesystem::path const& record)
    {
        std::string const arguments[] = { "gio", "launch", entry_file.string() };
        char* argv[] = { const_cast<char*>(arguments[0].c_str()), const_cast<char*>(arguments[1].c_str()),
            const_cast<char*>(arguments[2].c_str()), nullptr };
        int status = -1;
        if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr)
            || !g_spawn_check_wait_status(status, nullptr))
            return std::nullopt;
        // The program runs on its own; wait for its record, without bounding how long it may take on a busy machine.
        for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(record))
            return std::nullopt;
        return read_text(record);
    }

    // Installed in folders with every character the Exec rules treat specially, the entry passes
    // desktop-file-validate, GLib loads it, and launching it starts the program by its real path.
    TEST(DesktopLauncher, GLibLoadsAndLaunchesTheEntryWhateverThePathHolds)
    {
        testing::TempDir root;
        bool const validator = std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
        char const* folders[] = { "plain", "My Apps", "100%", "%f %U", "%%u", "a\"b", "$HOME `id`", "a\\b", "a;b&c|d'e", "\u00fcn\u00ef" };
        int index = 0;
        for (char const* folder : folders) {
            SCOPED_TRACE(folder);
            auto record = root.path() / fmt::format("record-{}", index);
            auto program = root.path() / folder / "quorvel";
            std::filesystem::create_directories(program.parent_path());
            // Written whole, then renamed: the test reads it once it exists.
            std::ofstream(program) << fmt::format("#!/bin/sh\nprintf '%s' \"$0\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
                record.string());
            std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

            auto entry = desktop_entry_text(program);
            ASSERT_TRUE(entry.has_value()) << entry.error();
            auto entry_file = root.path() / fmt::format("entry-{}.desktop", index++);
            std::ofstream(entry_file) << *entry;
            if (validator)
                EXPECT_EQ(std::system(fmt::format("desktop-file-validate '{}'", entry_file.string()).c_str()), 0);
            EXPECT_EQ(launched_by_glib(entry_file, record), program.string());
        }
    }

    // `cmake --install` writes the same entry as `--install-desktop-entry` for any prefix, a backslash included.
    TEST(DesktopLauncher, TheInstallRulesWriteTheSameEntryForAnyPrefix)
    {
        testing::TempDir root;
        for (char const* folder : { "opt/quorvel", "My Apps", "100%", "a\\b", "a\"b $x `y`", "\u00fcn\u00ef" }) {
            SCOPED_TRACE(folder);
            auto prefix = root.path() / folder;
            auto staging = root.path() / "staging.desktop";
            std::string const arguments[] = {
                QUORVEL_CMAKE,
                "-DCMAKE_INSTALL_PREFIX=" + prefix.string(),
                std::string("-DQUORVEL_LAUNCHER_TEMPLATE=") + QUORVEL_SOURCE_DIR + "/resources/launcher/com.quorvel.desktop.desktop.in",
                "-DQUORVEL_LAUNCHER_STAGING=" + staging.string(),
                "-P",
                std::string(QUORVEL_SOURCE_DIR) + "/cmake/install_launcher.cmake",
            };
            std::vector<char*> argv;
            for (auto const& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            int status = -1;
            ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                nullptr, &status, nullptr));
            EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
            auto expected = desktop_entry_text(prefix / "quorvel");
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(read_text(prefix / "share/applications/com.quorvel.desktop.desktop"), *expected);
        }
    }

    // `cmake --install` into a prefix that is not UTF-8 is refused before it copies anything, with the words of
    // `--install-desktop-entry`: an entry naming that path could not launch anything.
    TEST(DesktopLauncher, TheInstallRulesRefuseAPrefixThatIsNotUtf8)
    {
        testing::TempDir root;
        auto source = root.path() / "program";
        std::ofstream(source) << "#!/bin/sh\n";
        struct Case {
            char const* script;
            char const* folder;
        };
        // A Latin-1 byte, a surrogate's encoding, a lead byte cut short.
        Case const cases[] = {
            { "install_files.cmake", "caf\xE9" },
            { "install_launcher.cmake", "caf\xE9" },
            { "install_files.cmake", "\xED\xA0\x80 x" },
            { "install_launcher.cmake", "a\xC3" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", c.script, c.folder));
            auto prefix = root.path() / c.folder;
            std::string const arguments[] = {
                QUORVEL_CMAKE,
                "-DCMAKE_INSTALL_PREFIX=" + prefix.string(),
                "-DQUORVEL_INSTALLED_FILES=" + source.string() + "|quorvel|0755",
                std::string("-DQUORVEL_LAUNCHER_TEMPLATE=") + QUORVEL_SOURCE_DIR
                    + "/resources/launcher/com.quorvel.desktop.desktop.in",
                "-DQUORVEL_LAUNCHER_STAGING=" + (root.path() / "staging.desktop").string(),
                "-P",
                std::string(QUORVEL_SOURCE_DIR) + "/cmake/" + c.script,
            };
            std::vector<char*> argv;
            for (auto const& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            int status = -1;
            char* errors = nullptr;
            ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                nullptr, &errors, &status, nullptr));
            std::string said = errors ? errors : "";
            g_free(errors);
            EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
            // CMake wraps the message's lines: compared with its white space made single spaces.
            std::string flat;
            for (char ch : said) {
                bool space = ch == ' ' || ch == '\n';
                if (!space || (!flat.empty() && flat.back() != ' '))
                    flat += space ? ' ' : ch;
            }
            auto refusal = desktop_exec_value(prefix / "quorvel");
            ASSERT_FALSE(refusal.has_value());
            EXPECT_NE(flat.find(refusal.error()), std::string::npos) << said << "\nexpected: " << refusal.error();
            EXPECT_FALSE(std::filesystem::exists(prefix)) << "something was installed";
        }
    }

    // A line break would end the Exec line and let the rest of the path add keys of its own; bytes that are not
    // UTF-8 cannot be carried by the entry's text at all.
    TEST(DesktopLauncher, PathsAnEntryCannotCarryAreRefused)
    {
        {
            SCOPED_TRACE("not UTF-8");
            testing::TempDir data;
            auto refused = install_launcher(data.path(), "/home/ann/caf\xE9/quorvel", config::default_window_icons());
            ASSERT_FALSE(refused.has_value());
            EXPECT_NE(refused.error().find("not UTF-8"), std::string::npos) << refused.error();
            EXPECT_NE(refused.error().find("caf\\xE9"), std::string::npos) << refused.error();
            EXPECT_TRUE(std::filesystem::is_empty(data.path())) << "nothing is written before the refusal";
        }
        for (char const* path : { "/home/ann/x\nExec=/bin/evil/quorvel", "/home/ann/x\r/quorvel", "/home/a\tb/quorvel",
                 "relative/quorvel", "" }) {
            SCOPED_TRACE(path);
            EXPECT_FALSE(desktop_exec_value(path).has_value());
            EXPECT_FALSE(desktop_entry_text(path).has_value());
        }
    }

    TEST(DesktopLauncher, TheEntryNamesTheWindowClassAndItsIcon)
    {
        auto entry = desktop_entry_text("/opt/quorvel/quorvel");
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(key_value(*entry, "Name"), "Quorvel");
        EXPECT_EQ(key_value(*entry, "Icon"), "com.quorvel.desktop");
        EXPECT_EQ(key_value(*entry, "StartupWMClass"), "com.quorvel.desktop");
        EXPECT_EQ(key_value(*entry, "StartupNotify"), "true");
        EXPECT_EQ(key_value(*entry, "Categories"), "Graphics;3DGraphics;");
        EXPECT_EQ(entry->find("@"), std::string::npos);
    }

    TEST(DesktopLauncher, DataHomeFollowsTheXdgVariableElseHome)
    {
        struct Case {
            std::map<std::string, std::string> environment;
            std::optional<std::filesystem::path> expected;
        };
        Case const cases[] = {
            { { { "XDG_DATA_HOME", "/d" }, { "HOME", "/h" } }, "/d" },
            { { { "XDG_DATA_HOME", "relative" }, { "HOME", "/h" } }, "/h/.local/share" },
            { { { "HOME", "/h" } }, "/h/.local/share" },
            { { { "XDG_DATA_HOME", "" } }, std::nullopt },
        };
        for (auto const& c : cases) {
            auto found = data_home(testing::fake_environment(c.environment));
            EXPECT_EQ(found.has_value(), c.expected.has_value());
            if (found && c.expected) {
                EXPECT_EQ(*found, *c.expected);
            }
        }
    }

    // Installs the entry and the icons whole (a stale file is replaced, not appended to), then removes exactly
    // those files, twice without error.
    TEST(DesktopLauncher, InstallsAndRemovesTheUsersLauncherFiles)
    {
        testing::TempDir data;
        auto icons = config::default_window_icons();
        ASSERT_FALSE(icons.empty());
        auto entry = data.path() / "applications" / "com.quorvel.desktop.desktop";
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << std::string(100'000, 'x');
        std::ofstream(data.path() / "applications" / "other.desktop") << "[Desktop Entry]\n";

        auto written = install_launcher(data.path(), "/opt/My Apps/quorvel", icons);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->size(), icons.size() + 1);
        EXPECT_EQ(read_text(entry), *desktop_entry_text("/opt/My Apps/quorvel"));
        for (auto const& icon : icons) {
            auto path
                = data.path() / "icons/hicolor" / fmt::format("{0}x{0}", icon.size) / "apps/com.quorvel.desktop.png";
            SCOPED_TRACE(path.string());
            auto bytes = read_text(path);
            ASSERT_EQ(bytes.size(), icon.png.size());
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<char const*>(icon.png.data())));
            struct stat info { };
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0200, 0200u);
        }
        for (auto const& file : std::filesystem::recursive_directory_iterator(data.path()))
            EXPECT_EQ(file.path().string().find(".tmp"), std::string::npos) << file.path();

        auto removed = remove_launcher(data.path(), icons);
        ASSERT_TRUE(removed.has_value()) << removed.error();
        EXPECT_EQ(removed->size(), icons.size() + 1);
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_TRUE(std::filesystem::exists(data.path() / "applications" / "other.desktop"));
        auto again = remove_launcher(data.path(), icons);
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->empty());
    }

    TEST(DesktopLauncher, AnUnwritableFolderIsAnErrorNamingIt)
    {
        testing::TempDir data;
        std::ofstream(data.path() / "applications") << "a file where the folder goes";
        auto written = install_launcher(data.path(), "/opt/quorvel/quorvel", config::default_window_icons());
        ASSERT_FALSE(written.has_value());
        EXPECT_NE(written.error().find("applications"), std::string::npos) << written.error();
    }

}
}
