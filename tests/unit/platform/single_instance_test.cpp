#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <algorithm>
#include <thread>
#include <vector>

#include "platform/instance_token.hpp"
#include "platform/instance_wire.hpp"
#include "platform/single_instance.hpp"
#include "support/test_app.hpp"

namespace quorvel::platform {
namespace {

struct ProbeResult {
    int exit_code;
    std::string output;
};

// Runs the probe in "once" mode with `environment` (shell assignments, or "env -u NAME" forms) before it; with
// `request` "quick-pane", as `quorvel --quick-pane` starts.
ProbeResult run_probe_with(std::string const& environment, std::string const& app_id, std::string const& request = "")
{
    auto command = fmt::format("{} '{}' '{}' once {}", environment, QUORVEL_PROBE, app_id, request);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof(buffer), pipe))
        output += buffer;
    int status = pipe ? ::pclose(pipe) : -1;
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

// Only `runtime` for a folder: no data folder (the token then lies in the instance folder), and nothing of the
// user's own home is touched.
std::string runtime_only(std::filesystem::path const& runtime)
{
    return fmt::format("env -u HOME -u XDG_DATA_HOME -u XDG_STATE_HOME XDG_RUNTIME_DIR='{}'", runtime.string());
}

// Runs the probe with XDG_RUNTIME_DIR set to `runtime`; "once" mode.
ProbeResult run_probe(std::filesystem::path const& runtime, std::string const& app_id)
{
    return run_probe_with(runtime_only(runtime), app_id);
}

std::string unique_app_id()
{
    return fmt::format("com.quorvel.test-{}-{}", ::getpid(), std::chrono::steady_clock::now().time_since_epoch().count());
}

bool wait_for(std::function<bool()> condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(SingleInstance, SecondStartHandsOverAndTheFirstIsCalledThroughPost)
{
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    std::atomic<int> posted { 0 };
    std::atomic<int> activated { 0 };
    auto post = [&](std::function<void()> task) {
        ++posted;
        task();
    };
    auto environment = testing::fake_environment({ { "XDG_RUNTIME_DIR", runtime.path().string() } });
    auto instance = SingleInstance::acquire(app_id, post, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    ASSERT_EQ(instance->index(), 0u);
    auto& primary = std::get<0>(*instance);
    EXPECT_EQ(primary->socket_path().parent_path(), runtime.path() / app_id);

    // A hand-over before the shell sets its callback is kept, then delivered.
    auto early = run_probe(runtime.path(), app_id);
    EXPECT_EQ(early.exit_code, 0);
    EXPECT_EQ(early.output, "secondary 1 \n");
    primary->on_second_instance([&] { ++activated; });
    EXPECT_EQ(activated.load(), 1);

    auto second = run_probe(runtime.path(), app_id);
    EXPECT_EQ(second.output, "secondary 1 \n");
    EXPECT_TRUE(wait_for([&] { return activated.load() == 2; }));
    EXPECT_EQ(posted.load(), 2);

    struct stat info { };
    ASSERT_EQ(::stat((runtime.path() / app_id).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Once the primary ends, the next start is the primary again.
    instance->emplace<0>(nullptr);
    EXPECT_EQ(run_probe(runtime.path(), app_id).output, "primary\n");
}

TEST(SingleInstance, RecoversFromAPrimaryThatDied)
{
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    auto command = fmt::format("exec {} '{}' '{}' hold", runtime_only(runtime.path()), QUORVEL_PROBE, app_id);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    auto socket = runtime.path() / app_id / "instance.sock";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(socket); }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(socket)); // The dead primary left its socket behind.

    auto environment = testing::fake_environment({ { "XDG_RUNTIME_DIR", runtime.path().string() } });
    auto start = std::chrono::steady_clock::now();
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    EXPECT_EQ(instance->index(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)); // No waiting on the dead one.
    EXPECT_EQ(run_probe(runtime.path(), app_id).output, "secondary 1 \n");
}

// The runtime folder may differ between two starts of the same profile (set, unset, another value): the second
// start still finds the first and hands over. Another profile (its own data folder) runs on its own.
TEST(SingleInstance, AnotherRuntimeFolderStillHandsOver)
{
    testing::TempDir runtime;
    testing::TempDir other_runtime;
    testing::TempDir home;
    testing::TempDir other_home;
    auto app_id = unique_app_id();
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment(
        { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
    auto instance = SingleInstance::acquire(
        app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    ASSERT_EQ(instance->index(), 0u);
    std::get<0>(*instance)->on_second_instance([&] { ++activated; });

    auto const profile = [](std::string_view unset, std::filesystem::path const& profile_home) {
        return fmt::format("env -u XDG_DATA_HOME -u XDG_STATE_HOME {} HOME='{}'", unset, profile_home.string());
    };
    struct Case {
        char const* name;
        std::string environment;
        char const* output;
    };
    Case const cases[] = {
        { "another runtime folder",
            fmt::format("{} XDG_RUNTIME_DIR='{}'", profile("", home.path()), other_runtime.path().string()),
            "secondary 1 \n" },
        { "no runtime folder", profile("-u XDG_RUNTIME_DIR", home.path()), "secondary 1 \n" },
        { "the same runtime folder",
            fmt::format("{} XDG_RUNTIME_DIR='{}'", profile("", home.path()), runtime.path().string()),
            "secondary 1 \n" },
        { "another profile",
            fmt::format("{} XDG_RUNTIME_DIR='{}'", profile("", other_home.path()), other_runtime.path().string()),
            "primary\n" },
    };
    int expected = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_probe_with(c.environment, app_id).output, c.output);
        if (std::string_view(c.output) != "primary\n")
            ++expected;
        EXPECT_TRUE(wait_for([&] { return activated.load() == expected; }));
    }
    instance->emplace<0>(nullptr);
    // Once the first has ended, a start with another runtime folder becomes the primary.
    EXPECT_EQ(run_probe_with(cases[0].environment, app_id).output, "primary\n");
}

// Another user who takes the user-wide name first cannot keep the app from starting: the runtime folder's
// lock alone then decides, as before.
TEST(SingleInstance, AnotherUsersSquatOnTheUserWideNameDoesNotBlockStarting)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    testing::TempDir home;
    auto app_id = unique_app_id();
    auto name = user_wide_name(app_id, testing::fake_environment({ { "HOME", home.path().string() } }));
    ASSERT_TRUE(name.has_value());
    for (bool listening : { true, false }) {
        SCOPED_TRACE(listening ? "listening" : "bound only");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name->data(), name->size());
            auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
                ::_exit(11);
            if (listening && ::listen(fd, 8) != 0)
                ::_exit(12);
            [[maybe_unused]] auto written = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);

        testing::TempDir runtime;
        auto environment = testing::fake_environment(
            { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
        auto instance = SingleInstance::acquire(
            app_id, [](std::function<void()> task) { task(); }, environment);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(instance.has_value()) << instance.error();
        EXPECT_EQ(instance->index(), 0u);
    }
}

// A process of this user listening where a start looks for the primary, answering as told.
class Squatter {
public:
    enum class Answer {
        Ok, // the old protocol's "ok"
        MadeUpProof, // "ok" with a proof of the right form that no token made
        Silent, // takes the connection and never answers
    };

    Squatter(sockaddr_un const& address, socklen_t length, Answer answer)
        : m_answer(answer)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr const*>(&address), length) == 0
            && ::listen(m_fd, 8) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~Squatter()
    {
        m_stop = true;
        m_thread.join();
        for (int held : m_held)
            ::close(held);
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }

    static std::pair<sockaddr_un, socklen_t> abstract(std::string const& name)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        return { address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()) };
    }
    static std::pair<sockaddr_un, socklen_t> at_path(std::filesystem::path const& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        return { address, static_cast<socklen_t>(sizeof(address)) };
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd watched { m_fd, POLLIN, 0 };
            if (::poll(&watched, 1, 20) <= 0)
                continue;
            int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            char request[256];
            [[maybe_unused]] auto count = ::recv(connection, request, sizeof(request), 0);
            std::string reply = m_answer == Answer::Ok ? "ok\n" : "ok " + std::string(64, 'a') + "\n";
            if (m_answer == Answer::Silent)
                m_held.push_back(connection);
            else {
                ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(connection);
            }
        }
    }

    Answer m_answer;
    int m_fd { -1 };
    bool m_bound { false };
    std::atomic<bool> m_stop { false };
    std::vector<int> m_held;
    std::thread m_thread;
};

// A process of this user on the user-wide name is handed nothing unless it proves it is this app's primary for this
// data folder: whatever it answers, the start runs as the primary and says why. A real primary elsewhere is still
// found through the token file in the data folder.
TEST(SingleInstance, ASquatterOnTheUserWideNameIsNotHandedOver)
{
    testing::TempDir home;
    auto app_id = unique_app_id();
    auto name = user_wide_name(app_id, testing::fake_environment({ { "HOME", home.path().string() } }));
    ASSERT_TRUE(name.has_value());
    auto start_in = [&](std::filesystem::path const& runtime) {
        return run_probe_with(fmt::format("env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='{}' XDG_RUNTIME_DIR='{}'",
                                  home.path().string(), runtime.string()),
            app_id);
    };
    for (auto answer : { Squatter::Answer::Ok, Squatter::Answer::MadeUpProof, Squatter::Answer::Silent }) {
        SCOPED_TRACE(static_cast<int>(answer));
        auto [address, length] = Squatter::abstract(*name);
        Squatter squatter { address, length, answer };
        ASSERT_TRUE(squatter.bound());
        testing::TempDir runtime;
        auto alone = start_in(runtime.path());
        EXPECT_EQ(alone.exit_code, 0);
        EXPECT_TRUE(alone.output.starts_with("primary alone: the user-wide name is held by a process that is not"))
            << alone.output;
    }

    // A real primary that could not take the name (it is squatted) is reached from another runtime folder.
    auto [address, length] = Squatter::abstract(*name);
    Squatter squatter { address, length, Squatter::Answer::Ok };
    ASSERT_TRUE(squatter.bound());
    testing::TempDir runtime;
    testing::TempDir other_runtime;
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment(
        { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    ASSERT_EQ(instance->index(), 0u);
    auto& primary = std::get<0>(*instance);
    EXPECT_NE(primary->notice().find("not this app's running instance"), std::string::npos) << primary->notice();
    primary->on_second_instance([&] { ++activated; });
    auto token = home.path() / ".local/share/com.quorvel.desktop/instance-token";
    struct stat info { };
    ASSERT_EQ(::stat(token.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(start_in(other_runtime.path()).output, "secondary 1 \n");
    EXPECT_TRUE(wait_for([&] { return activated.load() == 1; }));
    instance->emplace<0>(nullptr);
    EXPECT_FALSE(std::filesystem::exists(token)) << "the token goes with its primary";
}

// A process of this user holding the lock and the socket of the runtime folder proves nothing either: the start
// runs on its own instead of ending without a window.
TEST(SingleInstance, ASquatterInTheRuntimeFolderIsNotHandedOver)
{
    for (auto answer : { Squatter::Answer::Ok, Squatter::Answer::MadeUpProof, Squatter::Answer::Silent }) {
        SCOPED_TRACE(static_cast<int>(answer));
        testing::TempDir runtime;
        auto app_id = unique_app_id();
        auto folder = runtime.path() / app_id;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        // A token of the right form, which the squatter cannot answer to without reading it.
        std::ofstream(folder / "instance-token") << std::string(64, 'b') << "\n" << (folder / "instance.sock").string() << "\n";
        std::filesystem::permissions(folder / "instance-token", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto [address, length] = Squatter::at_path(folder / "instance.sock");
        Squatter squatter { address, length, answer };
        ASSERT_TRUE(squatter.bound());
        auto alone = run_probe(runtime.path(), app_id);
        EXPECT_EQ(alone.exit_code, 0);
        EXPECT_TRUE(alone.output.starts_with("primary alone: ")) << alone.output;
        ::close(lock);
    }
}

// While an instance holds the data folder, a start that finds no instance proving itself there does not run as a
// second one: it says why and ends with an error, whatever answers (nothing, or a process that cannot prove it).
TEST(SingleInstance, AStartThatCannotReachTheDataFoldersInstanceDoesNotRun)
{
    for (bool squatter_answers : { false, true }) {
        SCOPED_TRACE(squatter_answers ? "a process answers without proof" : "nobody answers");
        testing::TempDir home;
        testing::TempDir runtime;
        auto app_id = unique_app_id();
        auto data = home.path() / ".local/share/com.quorvel.desktop";
        std::filesystem::create_directories(data);
        // The instance holding the data folder: its lock, and no answer that proves it.
        int lock = ::open((data / "instance-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        auto folder = runtime.path() / app_id;
        std::optional<Squatter> squatter;
        if (squatter_answers) {
            ASSERT_TRUE(std::filesystem::create_directory(folder));
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            auto [address, length] = Squatter::at_path(folder / "instance.sock");
            squatter.emplace(address, length, Squatter::Answer::Ok);
            ASSERT_TRUE(squatter->bound());
        }
        auto start = run_probe_with(fmt::format("env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='{}' XDG_RUNTIME_DIR='{}'",
                                        home.path().string(), runtime.path().string()),
            app_id);
        EXPECT_EQ(start.exit_code, 3);
        EXPECT_TRUE(start.output.starts_with(
            fmt::format("error another instance is running on the data folder {}, but ", data.string())))
            << start.output;
        EXPECT_FALSE(std::filesystem::exists(data / "instance-token")) << "the start ran as a primary";
        ::close(lock);
    }
}

// A folder in the token's place cannot be renamed over: the primary moves one that holds something aside, keeping
// what it holds, and writes its token; later starts hand over.
TEST(SingleInstance, AFolderHoldingFilesInTheTokensPlaceIsSetAside)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    auto data = home.path() / ".local/share/com.quorvel.desktop";
    std::filesystem::create_directories(data / "instance-token");
    std::ofstream(data / "instance-token" / "kept.txt") << "kept";
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment(
        { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    ASSERT_EQ(instance->index(), 0u);
    auto& primary = std::get<0>(*instance);
    EXPECT_EQ(primary->notice(), "");
    primary->on_second_instance([&] { ++activated; });
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "instance-token"));
    std::vector<std::filesystem::path> aside;
    for (auto const& entry : std::filesystem::directory_iterator(data))
        if (entry.path().filename().string().starts_with("instance-token.unreadable-"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(aside[0] / "kept.txt"));
    auto later = run_probe_with(fmt::format("env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='{}' XDG_RUNTIME_DIR='{}'",
                                    home.path().string(), runtime.path().string()),
        app_id);
    EXPECT_EQ(later.output, "secondary 1 \n");
    EXPECT_TRUE(wait_for([&] { return activated.load() == 1; }));
}

// The primary answers only a request of the exact form a start sends: a known name, one space, 32 lowercase hex
// digits and one line break. Anything else is dropped unanswered.
TEST(SingleInstance, HandOverRequestsOfAnyOtherFormAreDropped)
{
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment({ { "XDG_RUNTIME_DIR", runtime.path().string() } });
    auto instance = SingleInstance::acquire(
        app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value() && instance->index() == 0u);
    auto& primary = std::get<0>(*instance);
    primary->on_second_instance([&] { ++activated; });
    auto send = [&](std::string const& message) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, primary->socket_path().c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return std::string("no connection");
        }
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        char buffer[128];
        for (ssize_t count; (count = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(count));
        ::close(fd);
        return reply;
    };
    auto const hex = std::string("0123456789abcdef0123456789abcdef");
    struct Case {
        char const* name;
        std::string message;
    };
    Case const cases[] = {
        { "a brace and a line break inside", "activate {" + hex.substr(0, 15) + "\n" + hex.substr(0, 15) + "\n" },
        { "upper-case hex", "activate " + std::string(32, 'A') + "\n" },
        { "not hex", "activate " + std::string(32, 'g') + "\n" },
        { "a space inside", "activate " + hex.substr(0, 16) + " " + hex.substr(0, 15) + "\n" },
        { "too short", "activate " + hex.substr(0, 31) + "\n" },
        { "too long", "activate " + hex + "0\n" },
        { "more after the line", "activate " + hex + "\nactivate " + hex + "\n" },
        { "a carriage return", "activate " + hex.substr(0, 31) + "\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.message), "");
    }
    // The form a start sends is answered with a proof, but only the start's go, once it has checked the proof, makes
    // the primary act: not the end of the connection, nor anything else in the go's place.
    auto reply = send("activate " + hex + "\n");
    EXPECT_TRUE(reply.starts_with("ok ") && reply.size() == 3 + 64 + 1) << reply;
    auto answered_then = [&](std::string const& after) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, primary->socket_path().c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        auto request = "activate " + hex + "\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[128];
        auto count = ::recv(fd, buffer, sizeof(buffer), 0);
        EXPECT_EQ(count, 3 + 64 + 1);
        ::send(fd, after.data(), after.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Read to the end: the primary is done with the connection.
        while (::recv(fd, buffer, sizeof(buffer), 0) > 0) { }
        ::close(fd);
    };
    for (std::string after : { "", "go", "go\ngo\n", "activate\n" })
        answered_then(after);
    // Each connection was read to its end, so the primary had decided on it: posting runs the callback at once.
    EXPECT_EQ(activated.load(), 0);
    answered_then("go\n");
    EXPECT_TRUE(wait_for([&] { return activated.load() == 1; }));
}

TEST(SingleInstance, PeerUidIsTheConnectingProcesssUser)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto uid = peer_uid(pair[0]);
    ASSERT_TRUE(uid.has_value()) << uid.error();
    EXPECT_EQ(*uid, ::getuid());
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(peer_uid(-1).has_value());
}

TEST(SingleInstance, ConnectionsFromAnotherUserAreNotHandedOver)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment({ { "XDG_RUNTIME_DIR", runtime.path().string() } });
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value() && instance->index() == 0u);
    auto& primary = std::get<0>(*instance);
    primary->on_second_instance([&] { ++activated; });
    primary->on_quick_pane([&] { ++activated; });
    // Open the folder so only the peer check stands between the other user and the hand-over.
    ::chmod(runtime.path().c_str(), 0755);
    ::chmod((runtime.path() / app_id).c_str(), 0755);
    ::chmod(primary->socket_path().c_str(), 0777);

    // Neither a plain start nor `quorvel --quick-pane` from another user's session gets through.
    for (std::string_view message : { std::string_view("activate\n"), std::string_view("quick-pane\n") }) {
        SCOPED_TRACE(message);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, primary->socket_path().c_str(), sizeof(address.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(11);
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            char reply[8] {};
            auto count = ::recv(fd, reply, sizeof(reply), 0);
            ::_exit(count > 0 ? 12 : 0); // Dropped without an answer.
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(activated.load(), 0);
}

// Without a usable runtime folder the folder is in the user's own state folder, never at a name in /tmp that
// another user could take first.
TEST(SingleInstance, FallsBackToTheUsersOwnStateFolder)
{
    testing::TempDir runtime;
    testing::TempDir elsewhere;
    testing::TempDir home;
    auto app_id = unique_app_id();
    std::filesystem::create_directory_symlink(elsewhere.path(), runtime.path() / app_id);
    auto const state = home.path() / ".local" / "state";
    struct Case {
        char const* name;
        std::map<std::string, std::string> environment;
        std::filesystem::path expected;
    };
    Case const cases[] = {
        { "runtime folder unset", { { "HOME", home.path().string() } }, state / app_id / "instance" },
        { "runtime folder relative", { { "HOME", home.path().string() }, { "XDG_RUNTIME_DIR", "run/user" } },
            state / app_id / "instance" },
        { "a link planted in the runtime folder",
            { { "HOME", home.path().string() }, { "XDG_RUNTIME_DIR", runtime.path().string() } },
            state / app_id / "instance" },
        { "state folder set", { { "HOME", "/nonexistent" }, { "XDG_STATE_HOME", (home.path() / "st").string() } },
            home.path() / "st" / app_id / "instance" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = instance_folder(app_id, testing::fake_environment(c.environment));
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_EQ(*folder, c.expected);
        struct stat info { };
        ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/tmp") / fmt::format("{}-{}", app_id, ::getuid())));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // Without any folder of the user's own there is nothing safe to use.
    auto nowhere = instance_folder(app_id, testing::fake_environment({}));
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_NE(nowhere.error().find("HOME"), std::string::npos) << nowhere.error();
}

// Runs the probe as `quorvel --quick-pane` would start.
ProbeResult run_quick_pane_probe(std::filesystem::path const& runtime, std::string const& app_id)
{
    auto command = fmt::format("{} '{}' '{}' once quick-pane", runtime_only(runtime), QUORVEL_PROBE, app_id);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof(buffer), pipe))
        output += buffer;
    int status = pipe ? ::pclose(pipe) : -1;
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

// Each hand-over reaches the callback of what it asked for, never the other one, also when it arrived before the
// callback was set; a message the protocol does not know is dropped unanswered.
TEST(SingleInstance, QuickPaneHandOversReachTheirOwnCallback)
{
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    std::atomic<int> activated { 0 };
    std::atomic<int> quick_pane { 0 };
    auto environment = testing::fake_environment({ { "XDG_RUNTIME_DIR", runtime.path().string() } });
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value() && instance->index() == 0u);
    auto& primary = std::get<0>(*instance);

    EXPECT_EQ(run_quick_pane_probe(runtime.path(), app_id).output, "secondary 1 \n");
    EXPECT_EQ(run_quick_pane_probe(runtime.path(), app_id).output, "secondary 1 \n");
    primary->on_second_instance([&] { ++activated; });
    EXPECT_EQ(activated.load(), 0);
    primary->on_quick_pane([&] { ++quick_pane; });
    EXPECT_EQ(quick_pane.load(), 2);

    EXPECT_EQ(run_quick_pane_probe(runtime.path(), app_id).output, "secondary 1 \n");
    EXPECT_TRUE(wait_for([&] { return quick_pane.load() == 3; }));
    EXPECT_EQ(run_probe(runtime.path(), app_id).output, "secondary 1 \n");
    EXPECT_TRUE(wait_for([&] { return activated.load() == 1; }));
    EXPECT_EQ(quick_pane.load(), 3);

    for (std::string_view message : { std::string_view("quick-pane"), std::string_view("toggle\n") }) {
        SCOPED_TRACE(message);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, primary->socket_path().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char reply[8] {};
        EXPECT_LE(::recv(fd, reply, sizeof(reply), 0), 0);
        ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(activated.load(), 1);
    EXPECT_EQ(quick_pane.load(), 3);
}


// The environment of a start on `home`'s data folder with `runtime` for its runtime folder.
std::string profile_in(std::filesystem::path const& home, std::filesystem::path const& runtime)
{
    return fmt::format(
        "env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='{}' XDG_RUNTIME_DIR='{}'", home.string(), runtime.string());
}

std::filesystem::path data_folder_of(std::filesystem::path const& home)
{
    return home / ".local/share/com.quorvel.desktop";
}

// Whether `path` is a regular file that some process holds the lock of.
bool is_held_lock_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info { };
    bool held = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0
        && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Whether this process holds `path` open, and only for writing: on NFS an exclusive flock needs that.
bool held_open_for_writing(std::filesystem::path const& path)
{
    std::error_code error;
    auto const named = std::filesystem::canonical(path, error);
    int held = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) != named)
            continue;
        int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) != O_RDWR)
            return false;
        ++held;
    }
    return held > 0;
}

// Ways the data folder's "instance-lock" is found damaged. `outside` is a folder of the test's beside the data
// folder, which nothing may touch.
struct LockDamage {
    char const* name;
    std::function<void(std::filesystem::path const& lock, std::filesystem::path const& outside)> plant;
};

std::vector<LockDamage> const& lock_damages()
{
    static std::vector<LockDamage> const damages {
        { "a link to a file elsewhere",
            [](auto const& lock, auto const& outside) {
                std::filesystem::create_symlink(outside / "kept.txt", lock);
            } },
        { "a link to nothing",
            [](auto const& lock, auto const& outside) { std::filesystem::create_symlink(outside / "absent", lock); } },
        { "a FIFO", [](auto const& lock, auto const&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); } },
        { "an empty folder", [](auto const& lock, auto const&) { std::filesystem::create_directory(lock); } },
        { "a folder holding a file",
            [](auto const& lock, auto const&) {
                std::filesystem::create_directory(lock);
                std::ofstream(lock / "kept.txt") << "kept";
            } },
    };
    return damages;
}

// What a damage may not have changed: the file a link pointed to, a file a folder held.
void expect_nothing_else_touched(std::filesystem::path const& data, std::filesystem::path const& outside)
{
    std::ifstream kept { outside / "kept.txt" };
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "outside");
    EXPECT_EQ(std::filesystem::status(outside / "kept.txt").permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read
            | std::filesystem::perms::others_read);
    EXPECT_FALSE(std::filesystem::exists(outside / "absent"));
    for (auto const& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().filename().string().starts_with("instance-lock.unreadable-")) {
            EXPECT_TRUE(std::filesystem::exists(entry.path() / "kept.txt"));
        }
    }
}

// A damaged lock file in the data folder (a link, a FIFO, a folder), found at the first start or made while the
// primary runs, is taken back: the app starts, later starts hand over, and the running primary holds the lock file
// again, without opening or touching what a link pointed to.
TEST(SingleInstance, ADamagedInstanceLockIsTakenBack)
{
    auto damages = lock_damages();
    damages.push_back({ "removed", [](auto const&, auto const&) {} });
    for (bool while_running : { false, true }) {
        for (auto const& damage : damages) {
            if (!while_running && std::string_view(damage.name) == "removed")
                continue;
            SCOPED_TRACE(
                fmt::format("{} {}", damage.name, while_running ? "while the primary runs" : "before the first start"));
            testing::TempDir home;
            testing::TempDir runtime;
            testing::TempDir outside;
            std::ofstream(outside.path() / "kept.txt") << "outside";
            std::filesystem::permissions(outside.path() / "kept.txt",
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                    | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
            auto app_id = unique_app_id();
            auto data = data_folder_of(home.path());
            auto lock = data / "instance-lock";
            std::filesystem::create_directories(data);
            auto damage_lock = [&] {
                if (std::filesystem::exists(std::filesystem::symlink_status(lock)))
                    std::filesystem::rename(lock, data / "instance-lock.moved");
                damage.plant(lock, outside.path());
            };
            if (!while_running)
                damage_lock();
            std::atomic<int> activated { 0 };
            auto environment = testing::fake_environment(
                { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
            auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
            ASSERT_TRUE(instance.has_value()) << instance.error();
            ASSERT_EQ(instance->index(), 0u);
            std::get<0>(*instance)->on_second_instance([&] { ++activated; });
            EXPECT_TRUE(is_held_lock_file(lock));
            EXPECT_TRUE(held_open_for_writing(lock));
            if (while_running)
                damage_lock();

            auto later = run_probe_with(profile_in(home.path(), runtime.path()), app_id);
            EXPECT_EQ(later.output, "secondary 1 \n");
            EXPECT_TRUE(wait_for([&] { return activated.load() == 1; }));
            EXPECT_TRUE(wait_for([&] { return is_held_lock_file(lock) && held_open_for_writing(lock); }))
                << "the primary does not hold the lock file open for writing";
            expect_nothing_else_touched(data, outside.path());
        }
    }
}

// A start that stays the primary, printing its first line (and every hand-over) to a pipe; killed when it goes.
class HeldProbe {
public:
    explicit HeldProbe(std::string const& environment, std::string const& app_id)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        auto command = fmt::format("exec {} '{}' '{}' hold", environment, QUORVEL_PROBE, app_id);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~HeldProbe()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    // The first line it printed; empty when it printed none before it ended.
    std::string first_line()
    {
        std::string line;
        char c = 0;
        while (::read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Ends it and answers all it printed after what was read so far.
    std::string end_and_read_the_rest()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        std::string rest;
        char buffer[256];
        for (ssize_t count; (count = ::read(m_out, buffer, sizeof(buffer))) > 0;)
            rest.append(buffer, static_cast<std::size_t>(count));
        return rest;
    }

private:
    pid_t m_pid { -1 };
    int m_out { -1 };
};

// Starts that all find the lock file damaged at once mend it one at a time: exactly one of them runs as the
// primary. Each has its own runtime folder and a process of ours squats the user-wide name, so the data folder's
// lock alone decides.
TEST(SingleInstance, StartsMendingTheLockAtOnceEndWithOnePrimary)
{
    for (auto const& damage : lock_damages()) {
        SCOPED_TRACE(damage.name);
        testing::TempDir home;
        testing::TempDir outside;
        std::ofstream(outside.path() / "kept.txt") << "outside";
        auto app_id = unique_app_id();
        auto data = data_folder_of(home.path());
        std::filesystem::create_directories(data);
        damage.plant(data / "instance-lock", outside.path());
        auto name = user_wide_name(app_id, testing::fake_environment({ { "HOME", home.path().string() } }));
        ASSERT_TRUE(name.has_value());
        auto [address, length] = Squatter::abstract(*name);
        Squatter squatter { address, length, Squatter::Answer::Ok };
        ASSERT_TRUE(squatter.bound());

        constexpr int STARTS = 6;
        std::vector<std::unique_ptr<testing::TempDir>> runtimes;
        std::vector<std::unique_ptr<HeldProbe>> starts;
        for (int i = 0; i < STARTS; ++i) {
            runtimes.push_back(std::make_unique<testing::TempDir>());
            starts.push_back(std::make_unique<HeldProbe>(profile_in(home.path(), runtimes.back()->path()), app_id));
        }
        std::map<std::string, int> outcomes;
        for (auto& start : starts) {
            auto line = start->first_line();
            ++outcomes[line.starts_with("primary") ? "primary" : line];
        }
        auto said = [&] {
            std::string text;
            for (auto const& [line, count] : outcomes)
                text += fmt::format("{} x \"{}\"; ", count, line);
            return text;
        };
        EXPECT_EQ(outcomes["primary"], 1) << said();
        EXPECT_EQ(outcomes["secondary 1 "], STARTS - 1) << said();
    }
}

// A data folder a start cannot write to gives the reason, not a word of another instance.
TEST(SingleInstance, AnUnwritableDataFolderSaysWhy)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto data = data_folder_of(home.path());
    std::filesystem::create_directories(data);
    // Root writes anywhere: the start then runs as nobody, in folders of nobody's.
    bool as_root = ::getuid() == 0;
    auto environment = profile_in(home.path(), runtime.path());
    if (as_root) {
        for (auto const& folder :
            { home.path(), home.path() / ".local", home.path() / ".local/share", data, runtime.path() })
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        environment = "setpriv --reuid=65534 --regid=65534 --clear-groups " + environment;
    }
    struct Case {
        char const* name;
        std::function<void()> plant;
        std::string reason;
    };
    auto const lock = data / "instance-lock";
    Case const cases[] = {
        { "no lock file yet", [] {}, fmt::format("error cannot create {}: Permission denied", lock.string()) },
        { "a link in its place", [&] { std::filesystem::create_symlink("/nowhere", lock); },
            fmt::format("error cannot remove {}: Permission denied", lock.string()) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::permissions(data, std::filesystem::perms::owner_all);
        std::filesystem::remove(lock);
        c.plant();
        std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto start = run_probe_with(environment, unique_app_id());
        EXPECT_EQ(start.exit_code, 3);
        EXPECT_EQ(start.output, c.reason + "\n");
    }
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
}

// The primary writes its token file whole again only when it is not its own any more: rewriting it (two fsyncs) before
// every answer made each hand-over wait on the disk, for longer than the hand-over limit on a busy machine.
TEST(SingleInstance, AnIntactTokenIsNotWrittenAgainForEachHandOver)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment(
        { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    ASSERT_EQ(instance->index(), 0u);
    std::get<0>(*instance)->on_second_instance([&] { ++activated; });
    auto const token = data_folder_of(home.path()) / "instance-token";
    // The file and the time it was written: a file written anew may get a freed inode's number again.
    auto identity = [&] {
        struct stat info { };
        if (::stat(token.c_str(), &info) != 0)
            return std::string();
        return fmt::format("{} {}.{}", info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    auto const written = identity();
    ASSERT_NE(written, "");
    for (int start = 1; start <= 2; ++start) {
        EXPECT_EQ(run_probe_with(profile_in(home.path(), runtime.path()), app_id).output, "secondary 1 \n");
        EXPECT_TRUE(wait_for([&] { return activated.load() == start; }));
    }
    EXPECT_EQ(identity(), written) << "the token file was written again";
}

// A primary that cannot write its token (its data folder was made read-only after the lock file was made) cannot prove
// itself to a later start. Such a start never makes it act, and ends at once with the true reason instead of asking
// again until its limit (which toggled the quick pane hundreds of times). The primary says why it cannot be reached.
TEST(SingleInstance, APrimaryThatCannotWriteItsTokenIsNeverMadeToAct)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    auto data = data_folder_of(home.path());
    std::filesystem::create_directories(data);
    std::ofstream(data / "instance-lock").close();
    std::filesystem::permissions(
        data / "instance-lock", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Root writes anywhere: then both starts run as nobody, in folders of nobody's.
    auto environment = profile_in(home.path(), runtime.path());
    if (::getuid() == 0) {
        for (auto const& folder : { home.path(), home.path() / ".local", home.path() / ".local/share", data,
                 data / "instance-lock", runtime.path() })
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        environment = "setpriv --reuid=65534 --regid=65534 --clear-groups " + environment;
    }
    std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto const token = data / "instance-token";

    HeldProbe primary { environment, app_id };
    EXPECT_EQ(primary.first_line(),
        fmt::format("primary alone: later starts cannot hand over to this one: cannot write {}: Permission denied",
            token.string()));
    auto started = std::chrono::steady_clock::now();
    auto later = run_probe_with(environment, app_id, "quick-pane");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(later.exit_code, 3);
    EXPECT_EQ(later.output,
        fmt::format("error another instance is running on the data folder {}, but it cannot write its token file "
                    "there (Permission denied), so this start cannot check it is this app's; make the data folder "
                    "writable (or free space on it) and start again\n",
            data.string()));
    // Not waiting for the limit: the first answer says it.
    EXPECT_LT(took, std::chrono::milliseconds(HAND_OVER_LIMIT_MS));
    EXPECT_EQ(primary.end_and_read_the_rest(), "") << "the primary acted on a start that could not check it";
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
}

// A peer that sends a byte a second: on a connection it makes (`Side::Client`, after the request's name) or
// on each connection it accepts (`Side::Primary`, after reading the request), until it is stopped.
class Dribbler {
public:
    enum class Side {
        Client,
        Primary,
    };

    Dribbler(Side side, std::filesystem::path const& socket)
        : m_side(side)
        , m_socket(socket)
    {
        if (side == Side::Primary) {
            auto [address, length] = Squatter::at_path(socket);
            m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            m_ready = ::bind(m_listener, reinterpret_cast<sockaddr const*>(&address), length) == 0
                && ::listen(m_listener, 8) == 0;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Dribbler()
    {
        {
            std::lock_guard guard { m_mutex };
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool bound() const { return m_side == Side::Client || m_ready; }
    // Connections this client has made.
    int connections() const { return m_connections.load(); }

private:
    // Waits the pace between two bytes; false once stopped.
    bool pause()
    {
        std::unique_lock guard { m_mutex };
        return !m_changed.wait_for(guard, std::chrono::seconds(1), [this] { return m_stop; });
    }

    void run()
    {
        while (!stopped()) {
            int fd = m_side == Side::Primary ? accept_one() : connect_one();
            if (fd < 0)
                continue;
            if (m_side == Side::Primary) {
                char request[256];
                [[maybe_unused]] auto count = ::recv(fd, request, sizeof(request), 0);
            }
            std::string_view bytes = m_side == Side::Primary
                ? "ok aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                : "activate 0123456789abcdef0123456789abcdef";
            ++m_connections;
            // At most 40 bytes a connection: enough to outlast any limit under test, and a start without one ends.
            for (std::size_t i = 0; i < 40 && pause(); ++i)
                if (::send(fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1)
                    break;
            ::close(fd);
        }
    }

    bool stopped()
    {
        std::lock_guard guard { m_mutex };
        return m_stop;
    }

    int accept_one()
    {
        pollfd watched { m_listener, POLLIN, 0 };
        if (::poll(&watched, 1, 20) <= 0)
            return -1;
        return ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    int connect_one()
    {
        auto [address, length] = Squatter::at_path(m_socket);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
            ::close(fd);
            pause();
            return -1;
        }
        return fd;
    }

    Side m_side;
    std::filesystem::path m_socket;
    int m_listener { -1 };
    bool m_ready { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
};

// A process that holds the data folder and answers a byte at a time cannot hold a start past the hand-over limit:
// the exchange as a whole has one deadline. The margin is for a loaded machine.
TEST(SingleInstance, ASlowAnswerEndsTheStartWithinTheHandOverLimit)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    auto data = data_folder_of(home.path());
    std::filesystem::create_directories(data);
    int lock = ::open((data / "instance-lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    auto folder = runtime.path() / app_id;
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    Dribbler primary { Dribbler::Side::Primary, folder / "instance.sock" };
    ASSERT_TRUE(primary.bound());

    auto started = std::chrono::steady_clock::now();
    auto start = run_probe_with(profile_in(home.path(), runtime.path()), app_id);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(start.exit_code, 3);
    EXPECT_TRUE(start.output.starts_with(fmt::format("error another instance is running on the data folder {}, but the "
                                                     "process listening did not answer in time",
        data.string())))
        << start.output;
    // The probe's own start comes on top of the limit: a few seconds on a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(HAND_OVER_LIMIT_MS) + std::chrono::seconds(5));
    ::close(lock);
}

// Peers that send their request a byte at a time, reconnecting whenever they are dropped, do not keep the primary
// from answering a real start.
TEST(SingleInstance, SlowPeersDoNotKeepAStartFromBeingAnswered)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    std::atomic<int> activated { 0 };
    auto environment = testing::fake_environment(
        { { "XDG_RUNTIME_DIR", runtime.path().string() }, { "HOME", home.path().string() } });
    auto instance = SingleInstance::acquire(app_id, [](std::function<void()> task) { task(); }, environment);
    ASSERT_TRUE(instance.has_value()) << instance.error();
    ASSERT_EQ(instance->index(), 0u);
    auto& primary = std::get<0>(*instance);
    primary->on_second_instance([&] { ++activated; });
    std::vector<std::unique_ptr<Dribbler>> peers;
    for (int i = 0; i < 4; ++i)
        peers.push_back(std::make_unique<Dribbler>(Dribbler::Side::Client, primary->socket_path()));
    ASSERT_TRUE(wait_for([&] {
        return std::ranges::all_of(peers, [](auto const& peer) { return peer->connections() > 0; });
    }));

    EXPECT_EQ(run_probe_with(profile_in(home.path(), runtime.path()), app_id).output, "secondary 1 \n");
    EXPECT_TRUE(wait_for([&] { return activated.load() == 1; }));
}


// A primary that proves itself and then takes nothing more: it shuts its reading side before it answers, so the
// start's go cannot be sent. Counts the connections it gets.
class GoRefuser {
public:
    GoRefuser(std::filesystem::path const& socket_path, std::filesystem::path const& token_path)
    {
        m_token = instance::random_hex(instance::TOKEN_BYTES);
        EXPECT_TRUE(instance::write_token_file(token_path, { m_token, socket_path }));
        auto address = instance::path_address(socket_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_bound = address && ::bind(m_listener, reinterpret_cast<sockaddr const*>(&address->address), address->length) == 0
            && ::listen(m_listener, 8) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~GoRefuser()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_connections)
            ::close(fd);
        ::close(m_listener);
    }
    bool bound() const { return m_bound; }
    int connections() const { return m_count.load(); }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd watched { m_listener, POLLIN, 0 };
            if (::poll(&watched, 1, 20) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_count;
            m_connections.push_back(fd);
            std::string line;
            char c = 0;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
                line += c;
            ::shutdown(fd, SHUT_RD);
            auto reply = fmt::format("{} {}\n", instance::TAKEN_REPLY, instance::proof_of(m_token, line));
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    std::string m_token;
    int m_listener { -1 };
    bool m_bound { false };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_count { 0 };
    std::vector<int> m_connections;
    std::thread m_thread;
};

// A start whose go could not be sent has made nobody act: it must not end as handed over (exit 0 while no window
// comes forward), nor run beside the primary, nor ask it again.
TEST(SingleInstance, AStartWhoseGoCannotBeSentIsNotHandedOver)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    auto data = data_folder_of(home.path());
    std::filesystem::create_directories(data);
    int lock = ::open((data / "instance-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    auto folder = runtime.path() / app_id;
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    GoRefuser primary { folder / "instance.sock", data / "instance-token" };
    ASSERT_TRUE(primary.bound());

    auto start = run_probe_with(profile_in(home.path(), runtime.path()), app_id);
    EXPECT_EQ(start.exit_code, 3);
    EXPECT_EQ(start.output,
        fmt::format("error another instance is running on the data folder {}, but it did not take this start's go; "
                    "start again\n",
            data.string()));
    EXPECT_EQ(primary.connections(), 1);
    ::close(lock);
}


// The environment of a start whose flock fails with ENOLCK under `refusing`, as on a network home whose lock service
// is down. The sanitizers' runtime need not come first: the shim only forwards to the C library.
std::string refusing_locks_under(std::filesystem::path const& refusing, std::string const& environment)
{
    return fmt::format("env LD_PRELOAD='{}' QUORVEL_TEST_NO_LOCKS_UNDER='{}' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" "
                       "{}",
        QUORVEL_NO_LOCKS_SHIM, refusing.string(), environment);
}

// A data folder whose file system refuses locks: a lock in this computer's runtime folder, named after the data
// folder, stands in, so the app runs and a second start on this computer still hands over to it.
TEST(SingleInstance, ADataFolderThatRefusesLocksIsGuardedOnThisComputer)
{
    testing::TempDir home;
    testing::TempDir runtime;
    auto app_id = unique_app_id();
    auto data = data_folder_of(home.path());
    auto const environment = refusing_locks_under(home.path(), profile_in(home.path(), runtime.path()));
    HeldProbe primary { environment, app_id };
    auto const first = primary.first_line();
    EXPECT_TRUE(first.starts_with(fmt::format("primary alone: cannot lock the data folder {}: No locks available; ",
        data.string())))
        << first;
    EXPECT_NE(first.find("keeps out other instances on this computer but not on another computer"), std::string::npos)
        << first;
    // The stand-in is held, in the runtime folder.
    std::vector<std::filesystem::path> stand_ins;
    for (auto const& entry : std::filesystem::directory_iterator(runtime.path() / app_id))
        if (entry.path().filename().string().starts_with("data-lock."))
            stand_ins.push_back(entry.path() / "instance-lock");
    ASSERT_EQ(stand_ins.size(), 1u);
    EXPECT_TRUE(is_held_lock_file(stand_ins.front()));

    // The stand-in keeps a second start off the data folder: it hands over.
    auto second = run_probe_with(refusing_locks_under(home.path(), profile_in(home.path(), runtime.path())), app_id);
    EXPECT_EQ(second.output, "secondary 1 \n");
    EXPECT_EQ(primary.end_and_read_the_rest(), "activated\n");
}

// With no folder of this computer to lock either, the start ends at once and says what to do.
TEST(SingleInstance, WithNoFolderToLockAStartSaysWhatToDo)
{
    testing::TempDir home;
    auto data = data_folder_of(home.path());
    // No runtime folder: the instance folder lies in the state folder, in the same home.
    auto const environment = refusing_locks_under(home.path(),
        fmt::format("env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR HOME='{}'", home.path().string()));
    auto start = run_probe_with(environment, unique_app_id());
    EXPECT_EQ(start.exit_code, 3);
    EXPECT_TRUE(start.output.starts_with(fmt::format("error cannot lock the data folder {}: No locks available: its file "
                                                     "system refuses locks",
        data.string())))
        << start.output;
    EXPECT_NE(start.output.find("start again once the home's lock service runs again"), std::string::npos) << start.output;
}

}
}
