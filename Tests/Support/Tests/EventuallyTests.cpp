#include "Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// What another thread makes true is seen; the wait ends then, long before the cap.
TEST(Eventually, SeesWhatAnotherThreadMakesTrue)
{
    std::atomic<bool> set { false };
    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        set = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(lwtest::eventually([&] { return set.load(); }, 60s, 1ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
    setter.join();
}

// A condition that never holds answers false, and only once the whole cap has passed.
TEST(Eventually, AnswersFalseOnlyAfterTheCap)
{
    int polls = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lwtest::eventually(
        [&] {
            ++polls;
            return false;
        },
        100ms, 10ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_GE(polls, 2) << "checked at the start and again after the cap";
}

// The pump runs before every poll, so what it delivers is seen by the same poll; a condition
// true at once neither sleeps nor pumps again.
TEST(Eventually, PumpsBeforeEachPoll)
{
    int pumped = 0;
    int polls = 0;
    EXPECT_TRUE(lwtest::eventuallyPumping([&] { ++pumped; },
        [&] {
            ++polls;
            return pumped >= 3;
        },
        60s, 0ms));
    EXPECT_EQ(pumped, 3);
    EXPECT_EQ(polls, 3);

    pumped = 0;
    EXPECT_TRUE(lwtest::eventuallyPumping([&] { ++pumped; }, [] { return true; }, 0ms, 0ms));
    EXPECT_EQ(pumped, 1);
}
