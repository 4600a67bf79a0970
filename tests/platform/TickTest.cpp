/*
 * Checks that millisecond ticks wrap at 32 bits, that elapsed time survives the wrap, and that a
 * sleep shows up in the tick count.
 */
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarvex::platform;

namespace {

TEST(TickTest, TicksWrapAt32Bits)
{
    EXPECT_EQ(TickFromMilliseconds(0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_EQ(TickFromMilliseconds(0x100000000ull), 0u);
    EXPECT_EQ(TickFromMilliseconds(0x100000000ull + 5), 5u);

    // Elapsed time across the wrap is the unsigned difference.
    const uint32_t before = TickFromMilliseconds(0xFFFFFFFFull - 9);
    const uint32_t after = TickFromMilliseconds(0x100000000ull + 20);
    // From 0xFFFFFFF6 it takes 10 ticks to reach 0, and 20 more follow.
    EXPECT_EQ(TickElapsed(before, after), 30u);
    EXPECT_LT(after, before);
}

TEST(TickTest, TickFollowsTheSteadyClock)
{
    const uint32_t start = TickCountMs();
    SleepMs(30);
    // Only a lower bound, since a sleep may overrun.
    EXPECT_GE(TickElapsed(start, TickCountMs()), 30u);
    SleepMs(0); // yields, returns
}

} // namespace
