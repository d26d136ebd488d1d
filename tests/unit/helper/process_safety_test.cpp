// Child processes of the helper and the checks on where it runs and writes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "helper/process.hpp"
#include "helper/safety.hpp"
#include "support/held_descriptors.hpp"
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

// An application the helper starts (Blender, a probe) holds its three streams and nothing else of the helper's: not
// its link to the app, nor its connection to the service, which a script there could otherwise read or write.
TEST(HelperProcess, AChildHoldsOnlyItsOwnDescriptors)
{
    testing::HeldByTheApp helper;
    auto result = run_process({ { "/bin/ls", "-l", "/proc/self/fd" }, {}, {} }, {});
    ASSERT_EQ(result.end, ProcessEnd::Exited);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto open = testing::open_descriptors(result.out);
    EXPECT_EQ(testing::descriptor_numbers(open), (std::vector<int> { 0, 1, 2 })) << result.out;
    for (auto const& target : helper.targets()) {
        for (auto const& [fd, held] : open)
            EXPECT_NE(held, target) << "descriptor " << fd;
    }
    // A program that cannot start is still told apart from one that ran.
    EXPECT_EQ(run_process({ { "/nonexistent/program" }, {}, {} }, {}).end, ProcessEnd::NotStarted);
}

// Trust with a fixed answer about groups, so the cases do not depend on this computer's group database.
LocationTrust trust_with(bool group_private)
{
    return { ::getuid(), [group_private](gid_t) { return group_private; } };
}

// Gives `path` to another account: really when running as root, else by trusting a user id that is not ours.
uid_t other_owner(fs::path const& path, LocationTrust& trust)
{
    if (::geteuid() == 0) {
        EXPECT_EQ(::lchown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        return 65534;
    }
    trust.user = ::getuid() + 1;
    return ::getuid();
}

TEST(HelperSafety, ProgramsOthersCouldReplaceAreRefused)
{
    testing::TempDir temp;
    auto base = fs::canonical(temp.path());
    auto folder = base / "bin";
    fs::create_directories(folder);
    auto program = folder / "quorvel-executor";
    std::ofstream { program } << "x";
    struct Case {
        std::string name;
        mode_t folder_mode, program_mode;
        bool group_private;
        std::string refused_because; // empty: accepted
    };
    std::vector<Case> const cases {
        { "only the user can write", 0755, 0755, false, "" },
        { "group-writable by the user's own group", 0775, 0775, true, "" },
        { "program writable by a shared group", 0755, 0775, false, "\"" + program.string() + "\" can be changed by the group" },
        { "folder writable by a shared group", 0775, 0755, false, "\"" + folder.string() + "\" can be changed by the group" },
        { "folder writable by everyone", 0777, 0755, true, "\"" + folder.string() + "\" can be changed by every user" },
        { "program writable by everyone", 0755, 0757, true, "\"" + program.string() + "\" can be changed by every user" },
    };
    ::chmod(base.c_str(), 0755);
    for (auto const& item : cases) {
        ::chmod(folder.c_str(), item.folder_mode);
        ::chmod(program.c_str(), item.program_mode);
        auto checked = ensure_safe_location(program, trust_with(item.group_private));
        if (item.refused_because.empty()) {
            EXPECT_TRUE(checked.has_value()) << item.name << ": " << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.has_value()) << item.name;
        EXPECT_NE(checked.error().message.find(item.refused_because), std::string::npos) << item.name << ": " << checked.error().message;
        EXPECT_TRUE(checked.error().message.starts_with("Quorvel Helper won't run where others could change it: ")) << checked.error().message;
    }
    ::chmod(folder.c_str(), 0755);
    ::chmod(program.c_str(), 0755);
    // Through a link from a writable place the real location counts.
    auto link = fs::path("/tmp") / ("quorvel-link-" + std::to_string(::getpid()));
    fs::create_symlink(program, link);
    EXPECT_TRUE(ensure_safe_location(link, trust_with(false)).has_value());
    fs::remove(link);
    EXPECT_EQ(ensure_safe_location(base / "missing").error().message, "The helper program can't be found.");
}

TEST(HelperSafety, EntriesOfOtherUsersAreRefusedAlsoInAStickyFolder)
{
    testing::TempDir temp;
    auto base = fs::canonical(temp.path());
    ::chmod(base.c_str(), 0755);
    // A shared folder like /tmp: writable by everyone, sticky.
    auto shared = base / "shared";
    fs::create_directories(shared / "mine");
    ::chmod(shared.c_str(), 01777);
    ::chmod((shared / "mine").c_str(), 0755);
    auto program = shared / "mine" / "quorvel-executor";
    std::ofstream { program } << "x";
    ::chmod(program.c_str(), 0755);
    EXPECT_EQ(changeable_by_others(program, trust_with(false)), std::nullopt);

    // The same folder without its sticky bit lets anyone rename "mine" away.
    ::chmod(shared.c_str(), 0777);
    EXPECT_NE(changeable_by_others(program, trust_with(false)), std::nullopt);
    ::chmod(shared.c_str(), 01777);

    // An entry someone else owns in the sticky folder is theirs to replace.
    auto trust = trust_with(false);
    other_owner(shared / "mine", trust);
    auto reason = changeable_by_others(program, trust);
    ASSERT_TRUE(reason.has_value());
    if (::geteuid() == 0)
        EXPECT_TRUE(reason->starts_with("\"" + (shared / "mine").string() + "\" belongs to ")) << *reason;
    ::lchown((shared / "mine").c_str(), ::getuid(), static_cast<gid_t>(-1));

    // And so is a program someone else owns, wherever it lies.
    auto own_trust = trust_with(false);
    other_owner(program, own_trust);
    EXPECT_NE(changeable_by_others(program, own_trust), std::nullopt);
}

TEST(HelperSafety, AGroupIsPrivateOnlyWhenNoOtherUserIsInIt)
{
    std::vector<Account> const accounts {
        { "root", 0, 0 },
        { "ana", 1000, 1000 },
        { "ben", 1001, 1001 },
        { "guest", 1002, 100 },
    };
    struct Case {
        std::string name;
        gid_t group;
        std::vector<std::string> listed;
        bool is_private;
    };
    std::vector<Case> const cases {
        { "ana's own group, no listed members", 1000, {}, true },
        { "ana's own group listing ana and root", 1000, { "ana", "root" }, true },
        { "ana's own group listing ben", 1000, { "ben" }, false },
        { "ben's group, which ana is not in but ben has as his own", 1001, {}, false },
        { "a group that is guest's primary group", 100, {}, false },
        { "a group listing a name no account has", 2000, { "ghost" }, false },
        { "an empty group nobody has as primary", 2001, {}, true },
    };
    for (auto const& item : cases)
        EXPECT_EQ(is_private_group(item.group, 1000, item.listed, accounts), item.is_private) << item.name;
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

TEST(HelperSafety, TheTemporaryFolderIsPrivateAndSaysWhyNot)
{
    testing::TempDir temp;
    auto base = fs::canonical(temp.path());
    ::setenv("TMPDIR", base.c_str(), 1);
    auto folder = private_temp_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(folder->parent_path(), base);
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto refusal = [&](std::string const& why) {
        return "The helper's temporary folder \"" + folder->string() + "\" is not private: " + why + ".";
    };
    // A link planted in its place, a folder others can open, a file by its name.
    fs::remove(*folder);
    fs::create_directories(base / "elsewhere");
    fs::create_symlink(base / "elsewhere", *folder);
    EXPECT_EQ(private_temp_folder().error().message, refusal("it is a link, not a folder"));
    fs::remove(*folder);
    ::mkdir(folder->c_str(), 0755);
    ::chmod(folder->c_str(), 0755);
    EXPECT_EQ(private_temp_folder().error().message, refusal("other users can open it (mode 0755, not 0700)"));
    fs::remove(*folder);
    std::ofstream { *folder } << "x";
    EXPECT_EQ(private_temp_folder().error().message, refusal("it is not a folder"));
    fs::remove(*folder);
    if (::geteuid() == 0) {
        ::mkdir(folder->c_str(), 0700);
        ASSERT_EQ(::chown(folder->c_str(), 65534, 65534), 0);
        auto message = private_temp_folder().error().message;
        EXPECT_EQ(message, refusal("it belongs to nobody")) << message;
        fs::remove(*folder);
    }
    ::unsetenv("TMPDIR");
}

TEST(HelperSafety, WithoutAUsableTmpdirTheStandardFolderIsUsed)
{
    testing::TempDir temp;
    auto file = fs::canonical(temp.path()) / "a-file";
    std::ofstream { file } << "x";
    auto standard = fs::path("/tmp") / ("quorvel-executor-" + std::to_string(::getuid()));
    for (std::string value : { std::string("/nonexistent/quorvel-tmp"), std::string("relative/tmp"), std::string(""), file.string() }) {
        ::setenv("TMPDIR", value.c_str(), 1);
        auto folder = private_temp_folder();
        ASSERT_TRUE(folder.has_value()) << "TMPDIR=" << value << ": " << folder.error().message;
        EXPECT_EQ(*folder, standard) << "TMPDIR=" << value;
    }
    ::unsetenv("TMPDIR");
    auto folder = private_temp_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(*folder, standard);
}

}
}
