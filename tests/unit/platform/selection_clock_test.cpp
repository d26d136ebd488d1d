// The X server's clock placed against ours, from one round trip: a copy made before a paste must never look made
// after it, however long the round trip took.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/selection_source.hpp"

namespace quorvel::platform {
namespace {

struct Case {
    char const* what;
    std::uint32_t server_ms;
    std::int64_t asked_ms;
    std::int64_t answered_ms;
    std::int64_t offset;
};

TEST(ServerClockOffset, AServerOnThisMachineSharesOurClockWhateverTheRoundTripTook)
{
    Case const cases[] {
        { "answered at once", 5000, 5000, 5001, 0 },
        // The reply waited 200 ms for us on a loaded machine: the middle of the trip was 99 ms off.
        { "dated at the start of a long trip", 5001, 5000, 5200, 0 },
        { "dated at its end", 5200, 5000, 5200, 0 },
        { "dated with the time the server last woke", 4400, 5000, 5003, 0 },
        // Both clocks wrap at 32 bits of milliseconds.
        { "across the server's wrap", 3, 0xffff'fffeLL, 0x1'0000'0010LL, 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(server_clock_offset(c.server_ms, c.asked_ms, c.answered_ms), c.offset) << c.what;
}

TEST(ServerClockOffset, AnotherClockIsPlacedAsLateAsTheRoundTripAllows)
{
    Case const cases[] {
        { "ahead", 90'000, 5000, 5200, 85'000 },
        { "behind", 1000, 5000, 5200, -4000 },
        { "ahead across the wrap", 100, 0xffff'ff00LL, 0xffff'ff10LL, 356 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(server_clock_offset(c.server_ms, c.asked_ms, c.answered_ms), c.offset) << c.what;
}

TEST(ServerClockOffset, AChangeDatedBeforeAMomentIsNeverPlacedAfterIt)
{
    // The server's clock is our clock + 85,000; it read our request 1 ms into a 200 ms round trip.
    std::int64_t const true_offset = 85'000;
    std::int64_t const asked = 5000;
    auto const offset = server_clock_offset(static_cast<std::uint32_t>(asked + 1 + true_offset), asked, asked + 200);
    for (std::int64_t made = 6000; made < 6010; ++made) {
        auto const dated = static_cast<std::uint32_t>(made + true_offset);
        auto const paste = static_cast<std::uint32_t>(made + 1 + offset);
        EXPECT_LE(static_cast<std::int32_t>(dated - paste), 0) << "made at " << made;
    }
}

}
}
