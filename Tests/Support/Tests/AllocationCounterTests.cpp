#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// C libraries beneath the render path allocate with malloc and its kin: each call counts once, and
// a free counts as a free.
TEST(AllocationCounter, CountsTheCAllocationFunctionsAndFree)
{
    struct Case {
        const char* name;
        void* (*allocate)();
    };
    const Case cases[] = {
        { "malloc", [] { return std::malloc(24); } },
        { "calloc", [] { return std::calloc(3, 8); } },
        { "realloc of null", [] { return std::realloc(nullptr, 24); } },
        { "aligned_alloc", [] { return std::aligned_alloc(64, 128); } },
        { "posix_memalign",
            [] {
                void* p = nullptr;
                return posix_memalign(&p, 64, 128) == 0 ? p : nullptr;
            } },
    };
    for (const Case& c : cases) {
        AllocationScope scope;
        void* p = c.allocate();
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(scope.count(), 1u) << c.name;
        EXPECT_EQ(scope.frees(), 0u) << c.name;
        std::free(p);
        EXPECT_EQ(scope.frees(), 1u) << c.name;
    }
    void* grown = std::malloc(16);
    AllocationScope scope;
    grown = std::realloc(grown, 1 << 16);
    EXPECT_EQ(scope.count(), 1u);
    std::free(grown);
    EXPECT_EQ(scope.frees(), 1u);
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
