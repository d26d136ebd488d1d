// The process's end after its clean-up: background work that ignores cancellation cannot keep it alive.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/exit_deadline.hpp"
#include "log/logging.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Stands for a transfer that never ends: the thread that called it never returns.
[[noreturn]] void hang_for_ever()
{
    for (;;)
        ::pause();
}

TEST(ExitDeadline, AProcessStillBusyAfterTheLimitEndsWithItsCodeAfterTheLastStep)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            end_process_within(20ms, 7, [] { std::fputs("last step ran\n", stderr); });
            hang_for_ever();
        },
        ::testing::ExitedWithCode(7), "last step ran");
}

TEST(ExitDeadline, AProcessThatEndsInTimeKeepsItsOwnEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            end_process_within(10min, 7, [] { std::fputs("last step ran\n", stderr); });
            std::fputs("ended by itself\n", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "ended by itself");
}

// The limit can pass after `main` has returned, while the static objects are torn down: a library's exit handler
// that blocks, or the sanitizer's own leak check on a large process. The deadline's log line must still be written.
TEST(ExitDeadline, TheLimitPassingAfterStaticTeardownStillLogsAndEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the logging's first use, so it runs after the logging's statics would be destroyed.
            std::atexit([] { hang_for_ever(); });
            log::init({ .console = log::ConsoleStream::Stderr });
            log::info(log::CORE, "logging up");
            end_process_within(20ms, 7);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "ending the process");
}

}
}
