// Child processes of the helper and the checks on where it runs and writes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "helper/process.hpp"
#include "helper/safety.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HelperProcess, ArgumentsReachTheProgramUntouchedByAnyShell)
{
    testing::TempDir temp;
    auto marker = temp.path() / "pwned";
    std::string hostile = "; touch " + marker.string() + " $(touch " + marker.string() + ") `id`";
    ProcessSpec spec { { "/usr/bin/printf", "%s|%s", hostile, "two words" }, temp.path(), { { "QUORVEL_TEST_VAR", "v" } } };
    auto result = run_process(spec, {});
    EXPECT_EQ(result.end, ProcessEnd::Exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, hostile + "|two words");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(HelperProcess, TimeLimitAndStopEndTheWholeGroup)
{
    testing::TempDir temp;
    auto late = temp.path() / "late";
    // The grandchild would write the file after the parent is gone, unless the group is ended.
    ProcessSpec spec { { "/bin/sh", "-c", "(sleep 2; touch '" + late.string() + "') & sleep 30" }, temp.path(), {} };
    ProcessLimits limits;
    limits.timeout = 300ms;
    auto timed = run_process(spec, limits);
    EXPECT_EQ(timed.end, ProcessEnd::TimedOut);

    std::atomic<bool> stop { false };
    ProcessLimits stoppable;
    stoppable.should_stop = [&] { return stop.load(); };
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    auto stopped = run_process(spec, stoppable);
    stopper.join();
    EXPECT_EQ(stopped.end, ProcessEnd::Stopped);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(fs::exists(late));
}

TEST(HelperProcess, OutputIsCappedAndLinesStillArrive)
{
    ProcessLimits limits;
    limits.stdout_cap = 1000;
    int lines = 0;
    limits.on_line = [&](std::string const&) { ++lines; };
    auto result = run_process({ { "/bin/sh", "-c", "seq 1 100000" }, {}, {} }, limits);
    EXPECT_EQ(result.end, ProcessEnd::Exited);
    EXPECT_EQ(result.out.size(), 1000u);
    EXPECT_TRUE(result.out_truncated);
    EXPECT_EQ(lines, 100000);
    EXPECT_EQ(run_process({ { "/nonexistent/program" }, {}, {} }, {}).end, ProcessEnd::NotStarted);
}

TEST(HelperSafety, ProgramsOthersCouldReplaceAreRefused)
{
    testing::TempDir temp;
    auto folder = fs::canonical(temp.path()) / "bin";
    fs::create_directories(folder);
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    auto program = folder / "quorvel-executor";
    std::ofstream { program } << "x";
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(ensure_safe_location(program).has_value()) << ensure_safe_location(program).error().message;

    ::chmod(program.c_str(), 0775);
    EXPECT_FALSE(ensure_safe_location(program).has_value());
    ::chmod(program.c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    EXPECT_FALSE(ensure_safe_location(program).has_value());
    ::chmod(folder.c_str(), 0755);
    // Through a link from a writable place the real location counts.
    auto link = fs::path("/tmp") / ("quorvel-link-" + std::to_string(::getpid()));
    fs::create_symlink(program, link);
    EXPECT_TRUE(ensure_safe_location(link).has_value());
    fs::remove(link);
}

TEST(HelperSafety, InsideMeansInsideAfterLinksAndDots)
{
    testing::TempDir temp;
    auto project = fs::canonical(temp.path()) / "project";
    fs::create_directories(project / "scenes");
    fs::create_symlink("/etc", project / "escape");
    EXPECT_TRUE(is_inside(project, project / "scenes/shot.blend"));
    EXPECT_TRUE(is_inside(project, project / "new/not/yet.blend"));
    EXPECT_FALSE(is_inside(project, project / "../other.blend"));
    EXPECT_FALSE(is_inside(project, project / "scenes/../../other.blend"));
    EXPECT_FALSE(is_inside(project, project / "escape/passwd"));
    EXPECT_FALSE(is_inside(project, "/etc/passwd"));
}

TEST(HelperSafety, TheTemporaryFolderIsPrivate)
{
    testing::TempDir temp;
    auto base = fs::canonical(temp.path());
    ::setenv("TMPDIR", base.c_str(), 1);
    auto folder = private_temp_folder();
    ASSERT_TRUE(folder.has_value());
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Someone else's folder, or a link planted in its place, is refused.
    fs::remove(*folder);
    fs::create_directories(base / "elsewhere");
    fs::create_symlink(base / "elsewhere", *folder);
    EXPECT_FALSE(private_temp_folder().has_value());
    fs::remove(*folder);
    ::mkdir(folder->c_str(), 0755);
    ::chmod(folder->c_str(), 0755);
    EXPECT_FALSE(private_temp_folder().has_value());
    ::unsetenv("TMPDIR");
}

}
}
