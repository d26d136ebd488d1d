#include "platform/own_environment.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/gio_opener.hpp"
#include "platform/program_launch.hpp"
#include "services/updates/relaunch.hpp"
#include "support/held_descriptors.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quorvel::platform;

bool holds(std::vector<std::string> const& entries, std::string const& entry)
{
    return std::ranges::find(entries, entry) != entries.end();
}

// The environment a started program wrote to `file` (`env`'s output), once it is there; empty after 5 s without it.
std::string written_environment(std::filesystem::path const& file)
{
    for (int waited = 0; waited < 500 && !std::filesystem::exists(file); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// What a started program was given holds the session's `session_entry` and not this process's `own_name`.
void expect_session_environment(std::string const& text, std::string const& session_entry, std::string const& own_name)
{
    EXPECT_NE(text.find(session_entry + "\n"), std::string::npos) << session_entry;
    EXPECT_EQ(text.find(own_name + "="), std::string::npos) << own_name;
}

TEST(OwnEnvironment, TheSessionsOwnSettingStandsAndIsNotTakenAsOurs)
{
    ::setenv("QUORVEL_TEST_SESSION_SWITCH", "0", 1);
    EXPECT_FALSE(set_own_variable("QUORVEL_TEST_SESSION_SWITCH", "1"));
    EXPECT_STREQ(std::getenv("QUORVEL_TEST_SESSION_SWITCH"), "0");
    EXPECT_FALSE(holds(own_variables(), "QUORVEL_TEST_SESSION_SWITCH"));
    EXPECT_TRUE(holds(without_own_variables(environ), "QUORVEL_TEST_SESSION_SWITCH=0"));
}

TEST(OwnEnvironment, OwnVariablesAreSetForThisProcessAndLeftOutOfTheEnvironmentItPassesOn)
{
    ::setenv("QUORVEL_TEST_OWN_SWITCH_NOT", "kept", 1);
    ASSERT_TRUE(set_own_variable("QUORVEL_TEST_OWN_SWITCH", "1"));
    EXPECT_STREQ(std::getenv("QUORVEL_TEST_OWN_SWITCH"), "1");
    EXPECT_TRUE(holds(own_variables(), "QUORVEL_TEST_OWN_SWITCH"));

    char const* entries[] = { "QUORVEL_TEST_OWN_SWITCH=1", "QUORVEL_TEST_OWN_SWITCH_NOT=kept", "PATH=/usr/bin", "NO_VALUE",
        nullptr };
    auto kept = without_own_variables(entries);
    EXPECT_EQ(kept, (std::vector<std::string> { "QUORVEL_TEST_OWN_SWITCH_NOT=kept", "PATH=/usr/bin", "NO_VALUE" }));
    auto pointers = environment_pointers(kept);
    ASSERT_EQ(pointers.size(), 4U);
    EXPECT_STREQ(pointers[1], "PATH=/usr/bin");
    EXPECT_EQ(pointers.back(), nullptr);
}

TEST(OwnEnvironment, AProgramTheAppStartsGetsTheSessionsEnvironment)
{
    ASSERT_TRUE(set_own_variable("QUORVEL_TEST_LAUNCH_SWITCH", "1") || holds(own_variables(), "QUORVEL_TEST_LAUNCH_SWITCH"));
    ::setenv("QUORVEL_TEST_SESSION_VALUE", "passed", 1);
    quorvel::testing::TempDir folder;
    auto written = folder.path() / "environment";
    auto partial = folder.path() / "environment.part";
    auto launched = launch_detached("/bin/sh", { "-c", "env > \"$1\" && mv \"$1\" \"$2\"", "sh", partial.string(), written.string() },
        folder.path());
    ASSERT_TRUE(launched) << launched.error();
    auto text = written_environment(written);
    ASSERT_FALSE(text.empty());
    expect_session_environment(text, "QUORVEL_TEST_SESSION_VALUE=passed", "QUORVEL_TEST_LAUNCH_SWITCH");
}

TEST(OwnEnvironment, AFileOrLinkOpenedWithItsApplicationGetsTheSessionsEnvironment)
{
    // A desktop entry of our own handles a link scheme of our own, and writes the environment it was given.
    quorvel::testing::TempDir folder;
    auto written = folder.path() / "environment";
    auto partial = folder.path() / "environment.part";
    std::filesystem::create_directories(folder.path() / "data" / "applications");
    std::filesystem::create_directories(folder.path() / "config");
    std::ofstream(folder.path() / "data" / "applications" / "quorvel-environment-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Environment\nExec=/bin/sh -c \"env > '" << partial.string()
        << "' && mv '" << partial.string() << "' '" << written.string()
        << "'\" %u\nMimeType=x-scheme-handler/quorvel-environment-test;\n";
    std::ofstream(folder.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/quorvel-environment-test=quorvel-environment-test.desktop\n";
    ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    ::setenv("QUORVEL_TEST_OPEN_SESSION", "passed", 1);
    ASSERT_TRUE(set_own_variable("QUORVEL_TEST_OPEN_SWITCH", "1"));

    auto opened = open_with_default_app("quorvel-environment-test://model");
    ASSERT_TRUE(opened) << opened.error();
    auto text = written_environment(written);
    ASSERT_FALSE(text.empty());
    expect_session_environment(text, "QUORVEL_TEST_OPEN_SESSION=passed", "QUORVEL_TEST_OPEN_SWITCH");
}

TEST(OwnEnvironment, TheReleaseRelaunchedAfterAnUpdateGetsTheSessionsEnvironment)
{
    quorvel::testing::TempDir folder;
    auto written = folder.path() / "environment";
    auto program = folder.path() / "new-release";
    std::ofstream(program) << "#!/bin/sh\nenv > '" << written.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // The relaunch replaces the process, so it runs in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("QUORVEL_TEST_RELAUNCH_SESSION", "passed", 1);
        set_own_variable("QUORVEL_TEST_RELAUNCH_SWITCH", "1");
        quorvel::request_relaunch(program);
        quorvel::relaunch_if_requested();
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto text = written_environment(written);
    expect_session_environment(text, "QUORVEL_TEST_RELAUNCH_SESSION=passed", "QUORVEL_TEST_RELAUNCH_SWITCH");
}

// The release that takes the app's place after an update gets its three standard streams and nothing else of the old
// image: not the single-instance lock, the log file, a connection, nor what a library opened without close-on-exec.
TEST(OwnEnvironment, TheReleaseRelaunchedAfterAnUpdateHoldsOnlyItsStandardStreams)
{
    quorvel::testing::HeldByTheApp app;
    auto listing = app.folder.path() / "listing";
    auto program = app.folder.path() / "new-release";
    std::ofstream(program) << "#!/bin/sh\nexec ls -l /proc/self/fd\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // The relaunch replaces the process, so it runs in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new release's standard output is the listing.
        int const out = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) != STDOUT_FILENO)
            ::_exit(126);
        ::close(out);
        quorvel::request_relaunch(program);
        quorvel::relaunch_if_requested();
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream file { listing };
    std::string text { std::istreambuf_iterator<char>(file), {} };
    auto open = quorvel::testing::open_descriptors(text);
    EXPECT_EQ(quorvel::testing::descriptor_numbers(open), (std::vector<int> { 0, 1, 2 })) << text;
    for (auto const& target : app.targets()) {
        for (auto const& [fd, held] : open)
            EXPECT_NE(held, target) << "descriptor " << fd;
    }
}

} // namespace
