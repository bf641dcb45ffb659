// The host-clock stopwatch.

#include "CTimer.h"

#include <mach/mach_time.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace
{

// Measures with steady_clock, a clock separate from the one inside CTimer, so the timer is not
// checked against itself.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

// Runs first in this executable, before any CTimer exists.
TEST(Timer, HostTimeConvertsBeforeAnyTimerExists)
{
    const double before = double(mach_absolute_time());
    const double nanos = CTimer::getHostTimeNanoseconds();
    const double after = double(mach_absolute_time());
    // The reading is bracketed by raw ticks, which works only where one tick lasts one nanosecond.
    // The bounds include equality because successive reads may return the same value.
    EXPECT_LE(before, nanos);
    EXPECT_LE(nanos, after);
    EXPECT_NEAR(CTimer::getHostTimeSeconds(), after * 1e-9, 0.5);
    EXPECT_NEAR(CTimer::getHostTimeMicroseconds(), after * 1e-3, 0.5e6);
}

TEST(Timer, RunsAddUpAndPausesDoNotCount)
{
    CTimer timer;
    // The wall clock starts before the timer and is read after its last stop, so it encloses both
    // runs.
    const auto wallStart = Clock::now();
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timer.stop();
    const auto pauseStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pause is measured wholly between stop and start, so it is no longer than the real gap.
    // That makes wall - pause a sound upper limit for the elapsed time.
    const double pause = secondsSince(pauseStart);
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer.stop();
    const double wall = secondsSince(wallStart);

    const double elapsed = timer.getElapsedSeconds();
    // sleep_for waits at least the time asked for, so the lower limits of 10 + 20 ms here and 20
    // ms for the last run hold on a busy machine too.
    EXPECT_GE(elapsed, 0.030);
    EXPECT_LE(elapsed, wall - pause);
    EXPECT_GE(timer.getLastRunSeconds(), 0.020);
    EXPECT_LT(timer.getLastRunSeconds(), elapsed);
    EXPECT_DOUBLE_EQ(timer.getElapsedMilliseconds(), timer.getElapsedNanoseconds() * 0.000001);
    EXPECT_DOUBLE_EQ(timer.getElapsedMicroseconds(), timer.getElapsedNanoseconds() * 0.001);
    EXPECT_DOUBLE_EQ(timer.getElapsedNanoseconds(), double(timer.getElapsedTicks()));

    timer.reset();
    EXPECT_EQ(timer.getElapsedTicks(), 0u);
    EXPECT_FALSE(timer.isRunning());
}

TEST(Timer, RepeatedStartAndStopChangeNothing)
{
    CTimer timer;
    // Stopping a timer that was not started must add nothing.
    timer.stop();
    EXPECT_EQ(timer.getElapsedTicks(), 0u);
    timer.start();
    // The sleep comes before the second start: if that call moved the starting point, the elapsed
    // time would fall to almost zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    timer.start(); // must not move the start
    timer.stop();
    EXPECT_GE(timer.getElapsedSeconds(), 0.015);
    const auto ticks = timer.getElapsedTicks();
    timer.stop();
    EXPECT_EQ(timer.getElapsedTicks(), ticks);
}

TEST(Timer, ReadingWhileRunningIncludesTheCurrentRun)
{
    CTimer timer;
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double first = timer.getElapsedSeconds();
    EXPECT_GE(first, 0.005);
    EXPECT_TRUE(timer.isRunning());
    // This is the first run, so its length equals the total; being read later, it can only be the
    // same or larger.
    EXPECT_GE(timer.getLastRunSeconds(), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(timer.getElapsedSeconds(), first);
}

TEST(Timer, StartStopAndReadsAllocateNothing)
{
    CTimer timer;
    // Counting begins after the timer is built, so only start, stop and the reads are measured.
    lwtest::AllocationScope scope;
    double sum = 0;
    for (int i = 0; i < 100; ++i) {
        timer.start();
        sum += timer.getElapsedNanoseconds();
        timer.stop();
        sum += timer.getLastRunSeconds() + CTimer::getHostTimeSeconds();
        sum += double(mach_absolute_time());
    }
    EXPECT_EQ(scope.count(), 0u);
    // Using the sum keeps the reads from being discarded as unused results.
    EXPECT_GT(sum, 0.0);
}
