#include <gtest/gtest.h>

#include "platform/folder_swap_installer.hpp"
#include "release_fixture.hpp"

namespace quorvel {
namespace {

    namespace fs = std::filesystem;
    using testing::install_tree;
    using testing::make_tar;
    using testing::TreeFile;

    // Every file below `root` with its content, for comparing whole trees.
    std::map<std::string, std::string> snapshot(fs::path const& root)
    {
        std::map<std::string, std::string> files;
        for (auto const& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), root).string()] = testing::read_file(entry.path());
        }
        return files;
    }

    std::vector<std::string> names_in(fs::path const& folder)
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    // An installation of release "1.0.0" in a temporary folder, with a file the new release no longer has.
    struct InstalledApp {
        InstalledApp()
        {
            for (auto const& [path, file] : install_tree("1.0.0"))
                testing::write_file(dir() / path, file.content);
            testing::write_file(dir() / "resources/old-only.txt", "gone after the update");
        }
        fs::path dir() const { return parent.path() / "Quorvel"; }

        testing::TempDir parent;
    };

    TEST(FolderSwapInstaller, ReplacesTheWholeInstallationAtOnce)
    {
        InstalledApp installed;
        auto before = snapshot(installed.dir());
        platform::FolderSwapInstaller installer { installed.dir() };
        int hook_calls = 0;
        auto program = installer.install(make_tar(install_tree("2.0.0")), [&] {
            ++hook_calls;
            // The helper is stopped while the old release is still in place.
            EXPECT_EQ(snapshot(installed.dir()), before);
        });
        ASSERT_TRUE(program.has_value()) << program.error().description;
        EXPECT_EQ(*program, installed.dir() / "quorvel");
        EXPECT_EQ(hook_calls, 1);

        std::map<std::string, std::string> expected;
        for (auto const& [path, file] : install_tree("2.0.0"))
            expected[path] = file.content;
        EXPECT_EQ(snapshot(installed.dir()), expected);
        EXPECT_TRUE((fs::status(*program).permissions() & fs::perms::owner_exec) != fs::perms::none);
        // Neither the unpacked folder nor the previous release is left beside the installation.
        EXPECT_EQ(names_in(installed.parent.path()), std::vector<std::string> { "Quorvel" });
    }

    TEST(FolderSwapInstaller, LeavesTheInstallationAloneWhenThePackageIsUnusable)
    {
        auto without = [](std::string const& name) {
            auto tree = install_tree("2.0.0");
            tree.erase(name);
            return make_tar(tree);
        };
        auto not_executable = [](std::string const& name) {
            auto tree = install_tree("2.0.0");
            tree[name].executable = false;
            return make_tar(tree);
        };
        // A signed release of the app and its marker alone: it starts, but without helper, icon tool or module.
        std::map<std::string, TreeFile> app_and_marker_only;
        for (auto const& name : { "quorvel", ".quorvel-install" })
            app_and_marker_only[name] = install_tree("2.0.0")[name];
        std::string escaping = make_tar(install_tree("2.0.0"));
        // Rename the first entry "./" to a path outside; its checksum then fails, which must refuse just as well.
        escaping.replace(0, 3, "../");

        struct Case {
            char const* name;
            std::string package;
            bool remove_marker = false;
        };
        Case const cases[] = {
            { "installation without its marker (a build tree)", make_tar(install_tree("2.0.0")), true },
            { "package is not an archive", "just some bytes" },
            { "package without the program", without("quorvel") },
            { "package without the marker", without(".quorvel-install") },
            { "package without the helper", without("resources/executor/quorvel-executor") },
            { "package without the web-process module", without("resources/web-extensions/libquorvel-page-bytes.so") },
            { "package without the icon tool", without("resources/tools/quorvel-app-icon") },
            { "package without a launcher icon", without("share/icons/hicolor/256x256/apps/com.quorvel.desktop.png") },
            { "package of the app and its marker only", make_tar(app_and_marker_only) },
            { "program not executable", not_executable("quorvel") },
            { "helper not executable", not_executable("resources/executor/quorvel-executor") },
            { "entry leaving the folder", escaping },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            InstalledApp installed;
            if (c.remove_marker)
                fs::remove(installed.dir() / ".quorvel-install");
            auto before = snapshot(installed.dir());
            platform::FolderSwapInstaller installer { installed.dir() };
            bool hook_ran = false;
            auto program = installer.install(c.package, [&] { hook_ran = true; });
            ASSERT_FALSE(program.has_value());
            EXPECT_EQ(program.error().failure, updates::UpdaterFailure::Other);
            EXPECT_FALSE(hook_ran) << "the helper was stopped for nothing";
            EXPECT_EQ(snapshot(installed.dir()), before);
            EXPECT_EQ(names_in(installed.parent.path()), std::vector<std::string> { "Quorvel" });
        }
    }

}
}
