#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using lwtest::AllocationScope;

TEST(AllocationCounter, CountsEveryFormOfNew)
{
    AllocationScope scope;
    auto a = std::make_unique<int>(1);
    auto b = std::make_unique<int[]>(8);
    struct alignas(64) Wide {
        char bytes[64];
    };
    auto c = std::make_unique<Wide>();
    int* d = new (std::nothrow) int(3);
    delete d;
    EXPECT_EQ(scope.count(), 4u);
}

TEST(AllocationCounter, StaysAtZeroWithoutAllocation)
{
    std::vector<float> buffer(512);
    AllocationScope scope;
    for (float& x : buffer)
        x = x * 0.5f + 1.0f;
    std::string small = "short"; // fits the small-string buffer
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(small.size(), 5u);
}

TEST(AllocationCounter, SeparatesThreadsButSeesThemInTheProcessCount)
{
    AllocationScope scope;
    std::thread worker([] {
        std::vector<int> v(100);
        (void)v;
    });
    worker.join(); // std::thread itself allocates its state on this thread
    const auto own = scope.count();
    EXPECT_GE(scope.processCount(), own + 1);
}

TEST(AllocationCounter, PeakBytesSeesTheLargestMomentNotTheSum)
{
    AllocationScope scope;
    {
        std::vector<char> big(1 << 20);
        big[0] = 1;
    }
    for (int i = 0; i < 8; ++i) {
        std::vector<char> small(1 << 16);
        small[0] = 1;
    }
    EXPECT_GE(scope.peakBytes(), std::uint64_t(1) << 20);
    EXPECT_LT(scope.peakBytes(), (std::uint64_t(1) << 20) + (std::uint64_t(1) << 18));
    const std::uint64_t live = lwtest::liveAllocationBytes();
    auto held = std::make_unique<char[]>(4096);
    EXPECT_GE(lwtest::liveAllocationBytes(), live + 4096);
    held.reset();
    EXPECT_EQ(lwtest::liveAllocationBytes(), live);
}
