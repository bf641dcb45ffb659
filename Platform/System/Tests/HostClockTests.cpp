/*
 * Checks the host clock calls against CLOCK_MONOTONIC and against each other. Most tests bracket
 * one reading between two others: the value must lie between them, which needs no tolerance for
 * slow machines. The later tests use mach_absolute_time as their reference, relying on the earlier
 * ones that tie it to monotonic nanoseconds.
 */
#include <CoreServices/CoreServices.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <time.h>

TEST(HostClock, TimeBaseIsOneToOne)
{
    mach_timebase_info_data_t info { 0, 0 };
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
    EXPECT_EQ(mach_timebase_info(nullptr), KERN_INVALID_ARGUMENT);
}

TEST(HostClock, TicksAreMonotonicNanoseconds)
{
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const uint64_t ticks = mach_absolute_time();
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Seconds and nanoseconds join into one count: 5 s and 20 ns give 5000000020.
    const uint64_t lo = uint64_t(before.tv_sec) * 1000000000ULL + uint64_t(before.tv_nsec);
    const uint64_t hi = uint64_t(after.tv_sec) * 1000000000ULL + uint64_t(after.tv_nsec);
    EXPECT_LE(lo, ticks);
    EXPECT_LE(ticks, hi);

    uint64_t last = mach_absolute_time();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = mach_absolute_time();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(HostClock, UpTimeReadsTheSameClock)
{
    const uint64_t before = mach_absolute_time();
    const Nanoseconds ns = AbsoluteToNanoseconds(UpTime());
    const uint64_t after = mach_absolute_time();
    // The result comes as two 32-bit halves; hi is widened before the shift so its bits are not
    // lost.
    const uint64_t upNanos = (uint64_t(ns.hi) << 32) | ns.lo;
    EXPECT_LE(before, upNanos);
    EXPECT_LE(upNanos, after);
}

TEST(HostClock, TickCountIsSixtiethsOfTheHostClock)
{
    const uint64_t before = mach_absolute_time();
    const UInt32 ticks = TickCount();
    const uint64_t after = mach_absolute_time();
    // Nanoseconds to sixtieths, rounded down: 2500000000 gives 150.
    EXPECT_GE(uint64_t(ticks), uint32_t(before * 60 / 1000000000ULL));
    EXPECT_LE(uint64_t(ticks), uint32_t(after * 60 / 1000000000ULL));

    // A tenth of a second is six ticks, give or take the one in progress.
    const UInt32 start = TickCount();
    const timespec tenth { 0, 100000000 };
    nanosleep(&tenth, nullptr);
    // Unsigned subtraction stays right even if the counter wraps between the two readings.
    const UInt32 elapsed = TickCount() - start;
    EXPECT_GE(elapsed, 6u);
    EXPECT_LE(elapsed, 60u); // a loaded machine may oversleep, never by seconds
}
