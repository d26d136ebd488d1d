#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/folder_swap_installer.hpp"
#include "release_fixture.hpp"

namespace quorvel {
namespace {

    // The folders and files this program has fsynced, by the path each descriptor had.
    class SyncedPaths {
    public:
        void add(int fd)
        {
            std::error_code error;
            auto path = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
            std::lock_guard lock { m_mutex };
            if (!error)
                m_paths.insert(path);
        }
        std::set<std::filesystem::path> paths()
        {
            std::lock_guard lock { m_mutex };
            return m_paths;
        }
        // Folders named `name` fail to flush from now on (an empty name: none).
        void fail_folders_named(std::string name)
        {
            std::lock_guard lock { m_mutex };
            m_failing = std::move(name);
        }
        bool fails(int fd)
        {
            struct stat info { };
            std::error_code error;
            auto path = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
            std::lock_guard lock { m_mutex };
            return !m_failing.empty() && !error && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)
                && path.filename() == m_failing;
        }

    private:
        std::mutex m_mutex;
        std::set<std::filesystem::path> m_paths;
        std::string m_failing;
    };

    SyncedPaths& synced_paths()
    {
        static SyncedPaths paths;
        return paths;
    }

}
}

// Defined in the program itself, so the installer linked into it calls this one.
extern "C" int fsync(int fd)
{
    quorvel::synced_paths().add(fd);
    if (quorvel::synced_paths().fails(fd)) {
        errno = EIO;
        return -1;
    }
    static auto const real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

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

    // The one name beside the installation that starts with ".Quorvel.update-", or empty.
    fs::path staging_folder_of(fs::path const& install_dir)
    {
        for (auto const& entry : fs::directory_iterator(install_dir.parent_path()))
            if (entry.path().filename().string().starts_with(".Quorvel.update-"))
                return entry.path();
        return {};
    }

    // Before the exchange, every folder holding unpacked files has been flushed to disk, not only the top one.
    TEST(FolderSwapInstaller, FlushesEveryStagedFolderBeforeTheExchange)
    {
        InstalledApp installed;
        platform::FolderSwapInstaller installer { installed.dir() };
        std::vector<fs::path> not_synced;
        std::size_t folders = 0;
        auto program = installer.install(make_tar(install_tree("2.0.0")), [&] {
            auto staging = staging_folder_of(installed.dir());
            ASSERT_FALSE(staging.empty());
            auto synced = synced_paths().paths();
            std::vector<fs::path> all { staging };
            for (auto const& entry : fs::recursive_directory_iterator(staging))
                if (entry.is_directory())
                    all.push_back(entry.path());
            folders = all.size();
            for (auto const& folder : all)
                if (!synced.contains(folder))
                    not_synced.push_back(folder);
        });
        ASSERT_TRUE(program.has_value()) << program.error().description;
        EXPECT_GT(folders, 5u);
        EXPECT_TRUE(not_synced.empty()) << not_synced.size() << " of " << folders << " folders not synced, e.g. "
                                        << not_synced.front();
    }

    // A folder of the unpacked tree that does not reach the disk fails the install: the exchange would put in place a
    // release a power cut could leave without the files of that folder.
    TEST(FolderSwapInstaller, AStagedFolderThatCannotBeFlushedFailsTheInstall)
    {
        InstalledApp installed;
        auto before = snapshot(installed.dir());
        platform::FolderSwapInstaller installer { installed.dir() };
        bool hook_ran = false;
        synced_paths().fail_folders_named("executor");
        auto program = installer.install(make_tar(install_tree("2.0.0")), [&] { hook_ran = true; });
        synced_paths().fail_folders_named("");
        ASSERT_FALSE(program.has_value());
        EXPECT_EQ(program.error().failure, updates::UpdaterFailure::Other);
        EXPECT_TRUE(program.error().description.starts_with("cannot write ")) << program.error().description;
        EXPECT_TRUE(program.error().description.ends_with("/resources/executor: Input/output error")) << program.error().description;
        EXPECT_FALSE(hook_ran);
        EXPECT_EQ(snapshot(installed.dir()), before);
        EXPECT_EQ(names_in(installed.parent.path()), std::vector<std::string> { "Quorvel" });
    }

    // A folder mounted inside a leftover folder (a bind mount of the same file system, or another file system) is not
    // the installer's: the clean-up removes the rest and leaves it, and all it holds, in place. The mounts are made in
    // a mount namespace of a child's own, which needs the privilege to make one.
    TEST(FolderSwapInstaller, TheCleanUpNeverRemovesAcrossAMount)
    {
        InstalledApp installed;
        auto const leftover = installed.parent.path() / ".Quorvel.update-MNT001";
        testing::write_file(leftover / "resources/old.txt", "the installer's");
        fs::create_directories(leftover / "resources/bound");
        fs::create_directories(leftover / "resources/other-fs");
        testing::TempDir outside;
        testing::write_file(outside.path() / "kept.txt", "the artist's");

        enum Exit { Done = 0, Removed = 1, InstallFailed = 2, NotCleaned = 3, NoNamespace = 77 };
        pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(outside.path().c_str(), (leftover / "resources/bound").c_str(), nullptr, MS_BIND, nullptr) != 0
                || ::mount("tmpfs", (leftover / "resources/other-fs").c_str(), "tmpfs", 0, nullptr) != 0)
                ::_exit(NoNamespace);
            testing::write_file(leftover / "resources/other-fs/kept.txt", "another file system's");
            platform::FolderSwapInstaller installer { installed.dir() };
            auto program = installer.install(make_tar(install_tree("3.0.0")), [] {});
            if (!program)
                ::_exit(InstallFailed);
            if (!fs::exists(leftover / "resources/bound/kept.txt") || !fs::exists(leftover / "resources/other-fs/kept.txt"))
                ::_exit(Removed);
            if (fs::exists(leftover / "resources/old.txt"))
                ::_exit(NotCleaned);
            ::_exit(Done);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == NoNamespace)
            GTEST_SKIP() << "no private mount namespace with a bind mount and a tmpfs here (needs CAP_SYS_ADMIN)";
        EXPECT_EQ(WEXITSTATUS(status), Done);
        EXPECT_EQ(testing::read_file(outside.path() / "kept.txt"), "the artist's");
    }

    // A kill during an install leaves a folder beside the installation; the next install removes it, at each point the
    // kill can come: while unpacking, before the exchange, after it, and while the previous release is being removed.
    // Only folders named as the installer names them go, and none another install is using.
    TEST(FolderSwapInstaller, TheNextInstallRemovesWhatAnInterruptedOneLeft)
    {
        auto write_tree
            = [](fs::path const& root, std::map<std::string, testing::TreeFile> const& tree, std::size_t count) {
                  fs::create_directories(root);
                  for (auto const& [path, file] : tree) {
                      if (count-- == 0)
                          break;
                      testing::write_file(root / path, file.content);
                  }
              };
        struct Case {
            char const* name;
            std::function<void(fs::path const& install_dir)> interrupt;
        };
        Case const cases[] = {
            { "killed while unpacking",
                [&](fs::path const& dir) {
                    write_tree(dir.parent_path() / ".Quorvel.update-u7Qx2a", install_tree("2.0.0"), 4);
                } },
            { "killed before the exchange",
                [](fs::path const& dir) {
                    pid_t child = ::fork();
                    if (child == 0) {
                        platform::FolderSwapInstaller installer { dir };
                        [[maybe_unused]] auto never
                            = installer.install(make_tar(install_tree("2.0.0")), [] { ::kill(::getpid(), SIGKILL); });
                        ::_exit(0);
                    }
                    int status = 0;
                    ::waitpid(child, &status, 0);
                    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                    ASSERT_FALSE(staging_folder_of(dir).empty());
                } },
            { "killed after the exchange (the previous release whole)",
                [&](fs::path const& dir) {
                    write_tree(dir.parent_path() / ".Quorvel.update-B9z0Qk", install_tree("1.0.0"), 100);
                } },
            { "killed while removing the previous release",
                [&](fs::path const& dir) {
                    write_tree(dir.parent_path() / ".Quorvel.update-mmmmmm", install_tree("1.0.0"), 3);
                } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            InstalledApp installed;
            auto const parent = installed.parent.path();
            c.interrupt(installed.dir());
            // Beside it, what is not an interrupted install of this installation.
            testing::TempDir elsewhere;
            testing::write_file(elsewhere.path() / "kept.txt", "kept");
            fs::create_directory_symlink(elsewhere.path(), parent / ".Quorvel.update-LINK01");
            testing::write_file(parent / ".Quorvel.update-FILE01", "a file");
            testing::write_file(parent / ".Quorvel.update-short" / "x", "a name of another form");
            testing::write_file(parent / ".Other.update-ABC123" / "x", "another installation's");
            testing::write_file(parent / "Quorvel.update-ABC123" / "x", "not hidden");
            // An install running now holds its folder's lock.
            testing::write_file(parent / ".Quorvel.update-BUSY01" / "x", "in use");
            int busy = ::open((parent / ".Quorvel.update-BUSY01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(busy, 0);
            ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);

            platform::FolderSwapInstaller installer { installed.dir() };
            auto program = installer.install(make_tar(install_tree("3.0.0")), [] {});
            ::close(busy);
            ASSERT_TRUE(program.has_value()) << program.error().description;
            EXPECT_EQ(testing::read_file(installed.dir() / "quorvel"), install_tree("3.0.0")["quorvel"].content);
            EXPECT_EQ(names_in(parent),
                (std::vector<std::string> { ".Other.update-ABC123", ".Quorvel.update-BUSY01", ".Quorvel.update-FILE01",
                    ".Quorvel.update-LINK01", ".Quorvel.update-short", "Quorvel", "Quorvel.update-ABC123" }));
            EXPECT_EQ(testing::read_file(elsewhere.path() / "kept.txt"), "kept");
        }
    }
}
}
