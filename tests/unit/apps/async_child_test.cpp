// The awaited child runner with small shell scripts: exits, caps, lines, deadlines, cancels and process groups.
// Waits are bounded and generous; nothing here measures speed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "services/state/runtime.hpp"
#include "platform/async_child.hpp"
#include "support/held_descriptors.hpp"
#include "support/test_app.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ChildRunOptions shell(std::string script)
{
    ChildRunOptions options;
    options.request.program = "/bin/sh";
    options.request.arguments = { "-c", std::move(script) };
    options.request.environment = { { "PATH", "/usr/bin:/bin" } };
    options.request.working_dir = "/";
    options.deadline = 20s;
    return options;
}

std::expected<ChildRunResult, std::string> run(ChildRunOptions options)
{
    auto future = asio::co_spawn(async_runtime(), run_child(async_runtime().get_executor(), std::move(options)), asio::use_future);
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
}

bool process_alive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

pid_t read_pid(fs::path const& file)
{
    pid_t pid = 0;
    for (int i = 0; i < 500 && pid == 0; ++i) {
        std::ifstream { file } >> pid;
        if (pid == 0)
            std::this_thread::sleep_for(10ms);
    }
    return pid;
}

bool eventually_dead(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        if (!process_alive(pid))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(AsyncChild, ExitCodeOutputAndErrors)
{
    auto options = shell("printf 'out\\n'; printf 'err' >&2; exit 3");
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ending, ChildEnding::Finished);
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->stdout_bytes, "out\n");
    EXPECT_EQ(result->stderr_bytes, "err");
}

TEST(AsyncChild, AProgramThatCannotStartIsAnError)
{
    ChildRunOptions options;
    options.request.program = "/nonexistent/program";
    options.request.working_dir = "/";
    EXPECT_FALSE(run(std::move(options)));
}

TEST(AsyncChild, InputIsTheNullDeviceOrAPipe)
{
    auto closed = run(shell("if [ -p /dev/stdin ]; then echo pipe; else echo other; fi; cat"));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->stdout_bytes, "other\n");
    auto options = shell("if [ -p /dev/stdin ]; then echo pipe; fi");
    options.input = ChildInput::Pipe;
    auto piped = run(std::move(options));
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->stdout_bytes, "pipe\n");
}

TEST(AsyncChild, OutputIsCappedAndTheWriterFails)
{
    auto options = shell("head -c 100000 /dev/zero; status=$?; echo wrote-all >&2; exit $status");
    options.stdout_cap = 1000;
    options.stderr_cap = 4;
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_bytes.size(), 1000u);
    EXPECT_LE(result->stderr_bytes.size(), 4u);
    EXPECT_NE(result->exit_code, 0) << "writing past the cap must fail, not block";
}

TEST(AsyncChild, LinesAreCutAtTheirCapAndCanStopTheReading)
{
    std::vector<std::pair<std::string, bool>> lines;
    auto options = shell("printf 'one\\r\\n%s\\nthree\\nSTOP\\nafter\\nlast-no-newline' $(head -c 50 /dev/zero | tr '\\0' x)");
    options.line_cap = 10;
    options.on_line = [&](ChildLine const& line) {
        lines.emplace_back(std::string(line.bytes), line.cut);
        return line.bytes == "STOP" ? LineVerdict::Stop : LineVerdict::Continue;
    };
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, bool>> {
                         { "one", false }, { "xxxxxxxxxx", true }, { "three", false }, { "STOP", false } }));
    EXPECT_TRUE(result->stdout_bytes.empty());

    std::vector<std::string> tail;
    auto unterminated = shell("printf 'a\\nb'");
    unterminated.on_line = [&](ChildLine const& line) {
        tail.emplace_back(line.bytes);
        return LineVerdict::Continue;
    };
    ASSERT_TRUE(run(std::move(unterminated)));
    EXPECT_EQ(tail, (std::vector<std::string> { "a", "b" }));
}

TEST(AsyncChild, TheDeadlineKillsTheWholeGroup)
{
    testing::TempDir dir;
    auto pid_file = dir.path() / "grandchild";
    auto options = shell("sleep 60 & echo $! > '" + pid_file.string() + "'; wait");
    options.deadline = 500ms;
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ending, ChildEnding::TimedOut);
    auto grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_dead(grandchild));
}

TEST(AsyncChild, AGrandchildHoldingThePipesDelaysTheAnswerOnlyByTheReaderGrace)
{
    testing::TempDir dir;
    auto pid_file = dir.path() / "grandchild";
    auto options = shell("echo answer; sleep 60 & echo $! > '" + pid_file.string() + "'; exit 0");
    options.reader_grace = 300ms;
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ending, ChildEnding::Finished);
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->stdout_bytes, "answer\n");
    auto grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_dead(grandchild));
}

TEST(AsyncChild, AChildThatExitedBeforeTheDeadlineIsAnsweredWhenItsGrandchildHoldsThePipesPastIt)
{
    testing::TempDir dir;
    auto pid_file = dir.path() / "grandchild";
    auto options = shell("echo answer; sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 0.2; exit 3");
    options.deadline = 500ms;
    options.reader_grace = 1s;
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ending, ChildEnding::Finished);
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->stdout_bytes, "answer\n");
    auto grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_dead(grandchild));
}

TEST(AsyncChild, OutputEndedButNoExitWithinTheGrace)
{
    auto options = shell("exec >&- 2>&-; sleep 60");
    options.exit_grace = 200ms;
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ending, ChildEnding::ExitOverdue);
    EXPECT_EQ(result->exit_code, std::nullopt);
}

TEST(AsyncChild, CancelWritesTheStopLineAndWaitsForTheExit)
{
    auto cancel = std::make_shared<ChildCancel>();
    auto options = shell("echo ready; read line; echo \"got $line\"; exit 4");
    options.input = ChildInput::Pipe;
    options.stop_line = "stop\n";
    options.cancel = cancel;
    options.on_line = [&](ChildLine const& line) {
        if (line.bytes == "ready")
            cancel->cancel();
        return LineVerdict::Continue;
    };
    auto result = run(std::move(options));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ending, ChildEnding::Cancelled);
    EXPECT_EQ(result->exit_code, 4) << "it stopped by itself after reading the line";
}

TEST(AsyncChild, ACancelThatIsIgnoredEndsInAKillAfterTheGrace)
{
    struct Case {
        std::optional<std::string> stop_line;
        ChildInput input;
    };
    Case const cases[] = { { "stop\n", ChildInput::Pipe }, { std::nullopt, ChildInput::Pipe }, { std::nullopt, ChildInput::Null } };
    for (auto const& c : cases) {
        auto cancel = std::make_shared<ChildCancel>();
        cancel->cancel(); // before the start: the run stops at once
        auto options = shell("trap '' TERM; while true; do sleep 1; done");
        options.input = c.input;
        options.stop_line = c.stop_line;
        options.stop_grace = 300ms;
        options.cancel = cancel;
        auto result = run(std::move(options));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ending, ChildEnding::Cancelled);
        EXPECT_EQ(result->signal, SIGKILL);
    }
}

constexpr char const* LIST_OWN_DESCRIPTORS = "exec ls -l /proc/self/fd";

// A child holds its three streams and nothing else of the app's, whatever it is given as input.
TEST(AsyncChild, AChildHoldsOnlyItsOwnDescriptors)
{
    testing::HeldByTheApp app;
    auto input_path = app.folder.path() / "input";
    std::ofstream { input_path } << "input";
    for (auto input : { ChildInput::Null, ChildInput::Pipe, ChildInput::File }) {
        SCOPED_TRACE(static_cast<int>(input));
        auto options = shell(LIST_OWN_DESCRIPTORS);
        options.input = input;
        int const input_file = ::open(input_path.c_str(), O_RDONLY);
        ASSERT_GE(input_file, 0);
        options.input_file = input_file;
        auto result = run(std::move(options));
        ::close(input_file);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->exit_code, 0) << result->stderr_bytes;
        auto open = testing::open_descriptors(result->stdout_bytes);
        std::vector<int> numbers;
        for (auto const& [fd, target] : open)
            numbers.push_back(fd);
        EXPECT_EQ(numbers, (std::vector<int> { 0, 1, 2 })) << result->stdout_bytes;
        for (auto const& target : app.targets()) {
            for (auto const& [fd, held] : open)
                EXPECT_NE(held, target) << "descriptor " << fd;
        }
        if (input == ChildInput::File) {
            EXPECT_EQ(open[0], input_path.string());
        }
    }
}

// Runs `ls` on its own descriptors from a thread on which close_range fails as on a kernel without it (the filter
// goes with the thread, and to the children it starts). None when the filter cannot be set.
std::optional<std::string> listing_without_close_range()
{
    std::optional<std::string> listing;
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return;
        auto request = shell(LIST_OWN_DESCRIPTORS).request;
        request.null_stdin = true;
        request.null_stderr = true;
        auto child = ChildProcess::spawn(request);
        if (!child)
            return;
        std::string text;
        char buffer[4096];
        pollfd readable { child->stdout_pipe().get(), POLLIN, 0 };
        while (::poll(&readable, 1, 20'000) == 1) {
            auto count = ::read(readable.fd, buffer, sizeof buffer);
            if (count <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        child->wait_for(20s);
        listing = std::move(text);
    }).join();
    return listing;
}

TEST(AsyncChild, WithoutCloseRangeAChildStillHoldsOnlyItsOwnDescriptors)
{
    testing::HeldByTheApp app;
    auto listing = listing_without_close_range();
    if (!listing)
        GTEST_SKIP() << "no seccomp filter can be set here";
    auto open = testing::open_descriptors(*listing);
    std::vector<int> numbers;
    for (auto const& [fd, target] : open)
        numbers.push_back(fd);
    EXPECT_EQ(numbers, (std::vector<int> { 0, 1, 2 })) << *listing;
}

TEST(AsyncChild, AChildEndsWhenTheProcessThatStartedItIsKilled)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t const app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        // Stands in for the app: an event loop on a thread that lives as long as the process, running a child that
        // would sleep for ten minutes and first tells its pid.
        ::close(report[0]);
        asio::io_context loop;
        auto options = shell("echo $$; exec sleep 600");
        options.deadline = 600s;
        options.on_line = [fd = report[1]](ChildLine const& line) {
            std::string const text = std::string(line.bytes) + "\n";
            [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
            return LineVerdict::Continue;
        };
        asio::co_spawn(loop, run_child(loop.get_executor(), std::move(options)), asio::detached);
        loop.run();
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(report[0]);
    ASSERT_FALSE(text.empty()) << "the child never started";
    pid_t const child = std::stoi(text);
    // Readable once the child has ended, even while it waits to be reaped by whoever adopted it.
    int const ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(ended, 0);
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    pollfd watch { ended, POLLIN, 0 };
    // The kernel signals the child at once; the bound is only there so a failure does not hang the test.
    bool const child_ended = ::poll(&watch, 1, 60'000) == 1;
    EXPECT_TRUE(child_ended) << "the child outlived the process that started it";
    if (!child_ended)
        ::syscall(SYS_pidfd_send_signal, ended, SIGKILL, nullptr, 0);
    ::close(ended);
}

}
}
