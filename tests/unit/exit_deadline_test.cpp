// The process's end after its clean-up: background work that ignores cancellation cannot keep it alive.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/exit_deadline.hpp"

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

}
}
