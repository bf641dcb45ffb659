/*
 * Pins down what AllocationScope reports: operator new calls in count(), C allocation calls and
 * frees in cCalls(), the whole process in processCount() and the most bytes held at once in
 * peakBytes(). Set-up that allocates comes before the scope opens, so that the expected numbers
 * hold only what the test does inside it.
 */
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
    // An alignment of 64 is above what plain operator new guarantees on common platforms, so
    // make_unique<Wide> goes through the overload that takes an alignment.
    struct alignas(64) Wide {
        char bytes[64];
    };
    auto c = std::make_unique<Wide>();
    int* d = new (std::nothrow) int(3);
    delete d;
    // Four are the plain, array, over-aligned and nothrow forms; the delete above adds nothing to
    // this count.
    EXPECT_EQ(scope.count(), 4u);
}

// C libraries under the stand-ins (the resampler among them) allocate with the C functions: each
// call counts, and so does each free, apart from operator new's count.
TEST(AllocationCounter, CountsTheCAllocationCallsAndTheirFrees)
{
    struct Case {
        const char* name;
        void* (*allocate)();
    } const cases[] = {
        { "malloc", [] { return std::malloc(24); } },
        { "calloc", [] { return std::calloc(3, 8); } },
        { "realloc of no block", [] { return std::realloc(nullptr, 24); } },
        { "posix_memalign",
            []() -> void* {
                void* p = nullptr;
                return posix_memalign(&p, 64, 24) == 0 ? p : nullptr;
            } },
        { "aligned_alloc", [] { return std::aligned_alloc(64, 64); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* (*volatile allocate)() = c.allocate; // no call the compiler could leave out
        AllocationScope scope;
        void* p = allocate();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(scope.cCalls(), 1u);
        std::free(p);
        EXPECT_EQ(scope.cCalls(), 2u);
        EXPECT_EQ(scope.count(), 0u);
    }
    // A block grown elsewhere.
    void* (*volatile reallocate)(void*, std::size_t) = &std::realloc;
    // Allocated before the scope, so only the growth (1) and then the free (2) are counted.
    void* p = std::malloc(8);
    ASSERT_NE(p, nullptr);
    AllocationScope scope;
    p = reallocate(p, 1 << 20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(scope.cCalls(), 1u);
    std::free(p);
    EXPECT_EQ(scope.cCalls(), 2u);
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
    // The worker's vector is allocated on another thread, so it shows in the process count but not
    // in own. The check is a lower bound because other threads may allocate too.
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
    // The big block is 1048576 bytes. The eight small ones are freed one by one; summed they would
    // add 524288 and break the upper bound, which leaves 262144 bytes of slack.
    EXPECT_GE(scope.peakBytes(), std::uint64_t(1) << 20);
    EXPECT_LT(scope.peakBytes(), (std::uint64_t(1) << 20) + (std::uint64_t(1) << 18));
    // The live figure must rise by at least the block's 4096 bytes and return exactly to this
    // start once it is freed.
    const std::uint64_t live = lwtest::liveAllocationBytes();
    auto held = std::make_unique<char[]>(4096);
    EXPECT_GE(lwtest::liveAllocationBytes(), live + 4096);
    held.reset();
    EXPECT_EQ(lwtest::liveAllocationBytes(), live);
}
