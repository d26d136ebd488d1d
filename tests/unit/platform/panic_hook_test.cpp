#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <functional>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>

#include "app/panic_hook.hpp"
#include "app/startup.hpp"
#include "log/logging.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(PanicHook, MessageForm)
{
    EXPECT_EQ(panic_log_message({ PanicLocation { "src/app/run.cpp", 12, 5 }, "boom" }),
        "panicked at src/app/run.cpp:12:5:\nboom");
    EXPECT_EQ(panic_log_message({ PanicLocation { "a.cpp", 1, 2 }, std::nullopt }), "panicked at a.cpp:1:2");
    EXPECT_EQ(panic_log_message({ std::nullopt, "what" }), "panicked at <unknown location>:\nwhat");
}

TEST(StartUpContext, AFailedBuildKeepsItsReason)
{
    struct Case {
        char const* name;
        std::function<void()> job;
        std::optional<std::string> failure;
    };
    Case const cases[] = {
        { "builds", [] {}, std::nullopt },
        { "throws a standard exception", [] { throw std::runtime_error("the window table is damaged"); },
            "the window table is damaged" },
        { "throws something else", [] { throw 7; }, "an unknown exception" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = run_on_large_stack(8 * 1024 * 1024, "app-context", c.job);
        if (c.failure) {
            ASSERT_FALSE(ran.has_value());
            EXPECT_EQ(ran.error(), *c.failure);
        } else {
            EXPECT_TRUE(ran.has_value());
        }
    }
    // The job runs with the stack it asked for.
    std::size_t given = 0;
    ASSERT_TRUE(run_on_large_stack(16 * 1024 * 1024, "app-context", [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &given);
        pthread_attr_destroy(&attributes);
    }).has_value());
    EXPECT_GE(given, 16u * 1024 * 1024);
}

std::string read_log(std::filesystem::path const& folder)
{
    std::ifstream in { folder / std::string(log::LOG_FILE_NAME) };
    return { std::istreambuf_iterator<char>(in), {} };
}

// Each death test runs in a forked child, so the hook and the logging set-up there leave this process alone.
TEST(PanicHookDeathTest, LogsThenReportsThroughThePreviousHandler)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // The child must see this test's folder.
    testing::TempDir folder;
    auto logs = folder.path() / "logs";
    EXPECT_DEATH(
        {
            install_panic_hook();
            log::init(log::Settings { .console = log::ConsoleStream::Stderr, .folder = logs });
            panic("the context could not be built");
        },
        "panicked at .*panic_hook_test.cpp:[0-9]+:[0-9]+:\nthe context could not be built");
    auto text = read_log(logs);
    EXPECT_NE(text.find("[quorvel_lib][ERROR] panicked at "), std::string::npos) << text;
    EXPECT_NE(text.find(":\nthe context could not be built"), std::string::npos) << text;
}

TEST(PanicHookDeathTest, UncaughtExceptionOnAnotherThreadIsLogged)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // The child must see this test's folder.
    testing::TempDir folder;
    auto logs = folder.path() / "logs";
    EXPECT_DEATH(
        {
            install_panic_hook();
            log::init(log::Settings { .console = log::ConsoleStream::Stderr, .folder = logs });
            std::thread([] { throw std::runtime_error("worker failed"); }).join();
        },
        "worker failed"); // The default handler still names the exception.
    auto text = read_log(logs);
    EXPECT_NE(text.find("[quorvel_lib][ERROR] panicked at <unknown location>:\nworker failed"), std::string::npos) << text;
}

TEST(PanicHookDeathTest, BeforeLoggingOnlyStandardErrorReports)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // The child must see this test's folder.
    testing::TempDir folder;
    auto early = folder.path() / "early.log";
    EXPECT_DEATH(
        {
            // An extra output would see a record even before `log::init`; the hook must write none.
            log::add_sink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(early.string()));
            install_panic_hook();
            panic("too early");
        },
        "panicked at .*:\ntoo early");
    EXPECT_EQ(std::filesystem::file_size(early), 0u);
}

}
}
