// Time bases on the stepped clock: rates, stops, and waits that end exactly when time reaches them.

#include <QuickTime/TimeBases.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

// Steps a clock by hand and checks what time bases read from it and when waits on them end.
// clockOf finds a clock component by subtype, and the fixture gives each of its tests a new time
// base on the stepped clock. The tests then set a rate, advance the clock and read the time or
// wait on a second thread. The clock is shared and nothing here sets it back, so expected times
// count from the moment a base was put on it.
Component clockOf(OSType subtype)
{
    ComponentDescription d { clockComponentType, subtype, 'vrdn', 0, 0 };
    return FindNextComponent(nullptr, &d);
}

constexpr UInt64 kSecond = 1'000'000'000;

class SteppedTimeBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tb = NewTimeBase();
        ASSERT_NE(m_tb, nullptr);
        ASSERT_NE(clockOf(kSteppedClockSubType), nullptr);
        SteppedClockAdvance(3 * kSecond); // the base starts at 0 wherever the clock stands
        SetTimeBaseMasterClock(m_tb, clockOf(kSteppedClockSubType), nullptr);
    }
    void TearDown() override { DisposeTimeBase(m_tb); }
    TimeBase m_tb = nullptr;
};

TEST_F(SteppedTimeBase, TimeFollowsTheRateAndHoldsAtZero)
{
    struct Step {
        Fixed rate;
        UInt64 clockNanos;
        TimeValue want; // in 1/600 s
    };
    // The wanted times add up from row to row. At 600 units a second, rate 0x8000 (one half) turns
    // one second into 300, so 600 becomes 900. Rate 0x20000 (double) turns a quarter second into
    // 300, so 1200 becomes 1500.
    const Step steps[] = {
        { 0x10000, 0, 0 },
        { 0x10000, kSecond, 600 },
        { 0x8000, kSecond, 900 },
        { 0, 5 * kSecond, 900 },
        { 0x10000, kSecond / 2, 1200 },
        { 0x20000, kSecond / 4, 1500 },
    };
    EXPECT_EQ(GetTimeBaseTime(m_tb, 600, nullptr), 0);
    for (const auto& step : steps) {
        SetTimeBaseRate(m_tb, step.rate);
        SteppedClockAdvance(step.clockNanos);
        EXPECT_EQ(GetTimeBaseTime(m_tb, 600, nullptr), step.want) << "rate " << step.rate;
    }
    TimeRecord whole {};
    // 1500 at scale 600 is 2.5 s, which is 120000 at 48000.
    EXPECT_EQ(GetTimeBaseTime(m_tb, 48000, &whole), 120000);
    EXPECT_EQ(whole.scale, 48000);
    EXPECT_EQ(whole.base, m_tb);
    EXPECT_EQ(GetTimeBaseRate(m_tb), 0x20000);
}

TEST_F(SteppedTimeBase, WaitsEndWhenTheClockIsSteppedPastThemAndNotBefore)
{
    SetTimeBaseRate(m_tb, 0x10000);
    // Stays -1 if the wait returns false, which fails the check after the join.
    std::atomic<TimeValue> seenAtWake { -1 };
    std::thread waiter([&] {
        if (TimeBaseWaitUntil(m_tb, 1500, 600, nullptr))
            seenAtWake = GetTimeBaseTime(m_tb, 600, nullptr);
    });
    // Ten steps of 150 reach 1500 exactly on the last one. A thread that starts late finds the
    // time already reached, so the join does not depend on which thread runs first.
    for (int i = 0; i < 10; ++i)
        SteppedClockAdvance(kSecond / 4); // 150 each
    waiter.join();
    EXPECT_GE(seenAtWake.load(), 1500);

    Boolean cancelled = false;
    // At rate 1 this target lies about 1667 s ahead and the clock is not stepped again, so the
    // cancel flag is what ends the wait.
    std::thread stopped([&] { EXPECT_FALSE(TimeBaseWaitUntil(m_tb, 1'000'000, 600, &cancelled)); });
    // The flag is set before the wake so that a woken waiter finds it. The store is atomic because
    // the other thread reads the flag at the same time.
    __atomic_store_n(&cancelled, Boolean(true), __ATOMIC_RELEASE);
    TimeBaseWakeWaiters();
    stopped.join();
}

// A frame is not a whole number of nanoseconds: a wait for frame t ends when the time base reads t
// at that scale, not a part of a nanosecond before.
TEST_F(SteppedTimeBase, AWaitEndsWhenTheTimeReadsItsValueAtItsScale)
{
    const struct {
        TimeScale scale;
        TimeValue t;
    } cases[] = { { 48000, 1024 }, { 44100, 1000 }, { 30000, 1001 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        TimeBase tb = NewTimeBase();
        SetTimeBaseMasterClock(tb, clockOf(kSteppedClockSubType), nullptr);
        SetTimeBaseRate(tb, 0x10000);
        // Just short of the frame: the whole nanoseconds below it.
        SteppedClockAdvance(UInt64(c.t) * kSecond / UInt64(c.scale));
        // For 1024 at 48000 the clock moved 21,333,333 ns of 21,333,333.33, which is 1023.99998
        // frames and reads 1023.
        EXPECT_EQ(GetTimeBaseTime(tb, c.scale, nullptr), c.t - 1);
        Boolean cancelled = false;
        std::atomic<bool> returned { false };
        // A correct wait cannot end by itself here, as the clock stands still. The 20 ms sleep
        // leaves a wrong one time to return true first, and the loop repeats the wake in case one
        // came before the wait began.
        std::thread canceller([&] {
            while (!returned.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                __atomic_store_n(&cancelled, Boolean(true), __ATOMIC_RELEASE);
                TimeBaseWakeWaiters();
            }
        });
        EXPECT_FALSE(TimeBaseWaitUntil(tb, c.t, c.scale, &cancelled)) << "ended before the time read " << c.t;
        returned = true;
        canceller.join();

        // 21,333,334 ns is just past frame 1024, so the time now reads it and the next wait
        // returns true without another step.
        SteppedClockAdvance(1);
        EXPECT_EQ(GetTimeBaseTime(tb, c.scale, nullptr), c.t);
        EXPECT_TRUE(TimeBaseWaitUntil(tb, c.t, c.scale, nullptr));
        DisposeTimeBase(tb);
    }
}

TEST(TimeBase, ClocksAreComponents)
{
    TimeBase tb = NewTimeBase();
    for (OSType subtype : { kHostClockSubType, kOutputDeviceClockSubType, kSteppedClockSubType })
        EXPECT_NE(clockOf(subtype), nullptr);
    SetTimeBaseMasterClock(tb, clockOf(kHostClockSubType), nullptr);
    EXPECT_EQ(GetTimeBaseTime(tb, 600, nullptr), 0) << "a new time base stands still";
    ComponentInstance host = OpenComponent(clockOf(kHostClockSubType));
    TimeRecord now {};
    EXPECT_EQ(ClockGetTime(host, &now), noErr);
    EXPECT_EQ(now.scale, 1'000'000'000);
    CloseComponent(host);
    DisposeTimeBase(tb);
}

} // namespace
