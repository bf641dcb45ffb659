/*
 * Tests a semaphore, a pool of equal elements, a set of array pools chosen by element count, and a
 * page arena. The pool tests take blocks and compare addresses, contents and byte counts with
 * figures worked out from the constructor arguments. Page costs include pointer-sized bookkeeping,
 * so the expected numbers use sizeof(void*). FLmem wants the size back with a freed block, FLamem
 * needs only the pointer because a count lies ahead of the elements, and FLmpool gives memory back
 * through unget, reset or destroy.
 */
#include "FLlock.h"
#include "FLpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

using namespace Glimmard;

namespace
{

// Where pointers have 4 bytes a double may need 8, so both remainders are checked: address 12
// would pass the first and fail the second.
bool alignedForPointersAndDoubles(const void* p)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return address % alignof(void*) == 0 && address % alignof(double) == 0;
}

} // namespace

TEST(FLsemaTest, IsTakenInOneThreadAndFreedInAnother)
{
    // Taken by the main thread, freed by a worker: the next take succeeds.
    FLsema freeAtStart(1);
    ASSERT_EQ(freeAtStart.lock(), 0);
    std::thread freer([&] { EXPECT_EQ(freeAtStart.unlock(), 0); });
    freer.join();
    EXPECT_EQ(freeAtStart.lock(), 0);
    EXPECT_EQ(freeAtStart.unlock(), 0);

    // Created taken: a worker waits on it until the main thread frees it.
    FLsema takenAtStart(0);
    bool workerRan = false;
    std::thread waiter([&] {
        EXPECT_EQ(takenAtStart.lock(), 0);
        workerRan = true;
        takenAtStart.unlock();
    });
    // It does not matter whether this runs before or after the worker reaches lock(): a free made
    // early is kept until it is taken.
    EXPECT_EQ(takenAtStart.unlock(), 0);
    waiter.join();
    EXPECT_TRUE(workerRan);
}

TEST(FLsemaDeathTest, MisuseFailsAnAssertionNamingTheSystemFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is searched for in what the dying process prints on stderr. It holds the
    // function's name, so a crash elsewhere does not count.
    EXPECT_DEATH({ FLsema sema(2); }, "function FLsema, file system");
    EXPECT_DEATH(
        {
            FLsema sema(1);
            sema.lock(2);
        },
        "function lock, file system");
    EXPECT_DEATH(
        {
            FLsema sema(1);
            sema.unlock(2);
        },
        "function unlock, file system");
    EXPECT_DEATH(
        {
            FLsema sema(1);
            sema.poll();
        },
        "function poll, file system");
}

TEST(FLmemTest, ServesItsElementSizeFromPagesAndOtherSizesFromTheHeap)
{
    // externalWhileHeld is the request rounded up to a multiple of 8, or 0 when a page serves it.
    struct Case {
        std::size_t size;
        bool fromPool;
        std::int64_t externalWhileHeld;
    };
    const Case cases[] = {
        { 24, true, 0 },
        { 17, true, 0 }, // rounds up to the element size
        { 25, false, 32 }, // rounds up to 32, not the element size
        { 8, false, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FLmem pool(24, 4);
        void* element = pool.alloc(c.size);
        ASSERT_NE(element, nullptr);
        EXPECT_TRUE(alignedForPointersAndDoubles(element));
        const FLmemStats held = pool.getStats();
        EXPECT_EQ(held.elementSize, 24);
        EXPECT_EQ(held.pageSize, 96);
        // With 8-byte pointers a page costs 96 + 8 = 104 bytes. Requests that go to the heap must
        // not take a page, so they leave 0.
        EXPECT_EQ(held.allocatedBytes, c.fromPool ? 96 + std::int64_t(sizeof(void*)) : 0);
        EXPECT_EQ(held.externalBytes, c.externalWhileHeld);
        pool.free(element, c.size);
        EXPECT_EQ(pool.getStats().externalBytes, 0);
        pool.clear();
    }
}

TEST(FLmemTest, ReusesFreedElementsAndAddsAPageOnlyWhenAllAreTaken)
{
    FLmem pool(16, 2);
    void* a = pool.alloc(16);
    void* b = pool.alloc(16);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 16); // chained in address order
    EXPECT_EQ(pool.getStats().allocatedBytes, 32 + std::int64_t(sizeof(void*)));
    pool.free(a, 16);
    // With b still held, a is the only free element, so it has to come back before another page is
    // taken.
    EXPECT_EQ(pool.alloc(16), a);
    void* c = pool.alloc(16);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(pool.getStats().allocatedBytes, 2 * (32 + std::int64_t(sizeof(void*))));
    // clear() drops both pages although a, b and c are still held, so none of the three may be
    // used after it.
    pool.clear();
    EXPECT_EQ(pool.getStats().allocatedBytes, 0);
}

TEST(FLmemTest, IsSharedBetweenThreads)
{
    FLmem pool(32, 8);
    auto churn = [&] {
        for (int i = 0; i < 2000; ++i) {
            void* element = pool.alloc(32);
            // Writing all 32 bytes covers whatever the pool keeps in an element while it is free.
            // The test passes when both loops run to their end.
            std::memset(element, i & 0xFF, 32);
            pool.free(element, 32);
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    pool.clear();
}

TEST(FLamemTest, SizeClassesOfTheExpressionLanguageAndTheirStatistics)
{
    FLamem arrays;
    // The three fours are element size, granularity and number of lists, and 8 is the blocks to a
    // page. List i serves up to 4(i + 1) elements from blocks of 16(i + 1) + 8 bytes: 24, 40, 56
    // and 72.
    ASSERT_EQ(arrays.init(4, 4, 4, 8), 4);
    void* small = arrays.alloc(3); // list 0: 24-byte blocks
    void* middle = arrays.alloc(7); // list 1: 40-byte blocks
    void* large = arrays.alloc(20); // past the last list: 5 x 4 x 4 + 8 bytes from the heap
    EXPECT_EQ(arrays.nonPooledBytes(), 88);
    const std::int64_t page = sizeof(void*);
    testing::internal::CaptureStderr();
    arrays.printStats("arrays");
    const std::string expected = "FLamem stats for class arrays:\n"
                                 "    element size     : 4\n"
                                 "    granularity      : 4\n"
                                 "    allocation lists : 4\n"
                                 "    max fast array   : 16\n\n"
                                 "    list 0 (range 1-4):\n"
                                 "    element size   : 24\n"
                                 "    page size      : 192\n"
                                 "    allocated mem  : "
        + std::to_string(192 + page)
        + "\n    external alloc : 0\n\n"
          "    list 1 (range 5-8):\n"
          "    element size   : 40\n"
          "    page size      : 320\n"
          "    allocated mem  : "
        + std::to_string(320 + page)
        + "\n    external alloc : 0\n\n"
          "    list 2 (range 9-12):\n"
          "    element size   : 56\n"
          "    page size      : 448\n"
          "    allocated mem  : 0\n"
          "    external alloc : 0\n\n"
          "    list 3 (range 13-16):\n"
          "    element size   : 72\n"
          "    page size      : 576\n"
          "    allocated mem  : 0\n"
          "    external alloc : 0\n\n"
          "    total memory     : "
        + std::to_string(88 + 192 + page + 320 + page)
        + "\n    total external   : 0\n    total non fast   : 88\n\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    arrays.free(small);
    arrays.free(middle);
    arrays.free(large);
    EXPECT_EQ(arrays.nonPooledBytes(), 0);
    arrays.free(nullptr);
}

TEST(FLamemTest, ReallocKeepsTheBlockWithinAClassAndCopiesAcrossClasses)
{
    FLamem arrays;
    arrays.init(4, 4, 4, 8);
    auto* values = static_cast<std::int32_t*>(arrays.alloc(3));
    for (int i = 0; i < 3; ++i)
        values[i] = 10 + i;

    // 3 -> 4: same class, same block, count updated.
    auto* same = static_cast<std::int32_t*>(arrays.realloc(values, 4));
    EXPECT_EQ(same, values);
    EXPECT_EQ(FLamem::count(same), 4u);
    same[3] = 13;

    // 4 -> 5: the next class; the four elements move with it.
    auto* moved = static_cast<std::int32_t*>(arrays.realloc(same, 5));
    EXPECT_NE(moved, same);
    EXPECT_EQ(FLamem::count(moved), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(moved[i], 10 + i);

    // Into the heap and back down keeps the leading elements.
    auto* heap = static_cast<std::int32_t*>(arrays.realloc(moved, 40));
    EXPECT_EQ(arrays.nonPooledBytes(), 40 * 4 + 8);
    // Shrinking to 2 returns to the first list: the leading elements are copied and the heap block
    // is given up, which brings the count to 0.
    auto* back = static_cast<std::int32_t*>(arrays.realloc(heap, 2));
    EXPECT_EQ(arrays.nonPooledBytes(), 0);
    EXPECT_EQ(back[0], 10);
    EXPECT_EQ(back[1], 11);

    EXPECT_EQ(arrays.realloc(back, 0), nullptr);
    EXPECT_EQ(arrays.realloc(nullptr, 0), nullptr);
    EXPECT_EQ(arrays.alloc(0), nullptr);
}

TEST(FLamemTest, ElementsAfterTheHeaderAreAlignedForPointers)
{
    FLamem pointers;
    // Granularity 3 with two lists gives the classes 1-3 and 4-6. The counts below use both, and 9
    // goes to the heap, so alignment is checked on either path.
    pointers.init(sizeof(void*), 3, 2, 4);
    for (std::size_t count : { 1, 2, 3, 5, 6, 9 }) {
        SCOPED_TRACE(count);
        auto** array = static_cast<void**>(pointers.alloc(count));
        EXPECT_TRUE(alignedForPointersAndDoubles(array));
        for (std::size_t i = 0; i < count; ++i)
            array[i] = &array[i];
        // The count is read after all slots were written, so elements overlapping the header would
        // change it.
        EXPECT_EQ(FLamem::count(array), count);
        pointers.free(array);
    }
}

TEST(FLmpoolTest, AllocationsAreAlignedForPointersWhateverCameBefore)
{
    FLmpool arena(64);
    for (std::size_t first : { 1, 3, 4, 5, 12, 13 }) {
        SCOPED_TRACE(first);
        char* odd = static_cast<char*>(arena.alloc(first));
        ASSERT_NE(odd, nullptr);
        void* next = arena.alloc(sizeof(void*));
        EXPECT_TRUE(alignedForPointersAndDoubles(next));
        // A gap is allowed, since 5 bytes need padding after them before a pointer can follow.
        // Only overlap is ruled out.
        EXPECT_GE(static_cast<char*>(next), odd + first);
        // An interned-string entry keeps a pointer there.
        *static_cast<void**>(next) = odd;
    }
}

TEST(FLmpoolTest, PagesUngetAndTheEmptyHeadRecord)
{
    FLmpool arena(64);
    EXPECT_EQ(arena.alloc(0), nullptr); // the head record has no room

    void* big = arena.alloc(200); // larger than a page: the page is sized for it
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 200);
    FLmpoolStats stats = arena.getStats();
    EXPECT_EQ(stats.pages, 1);
    const std::int64_t header = 4 * sizeof(void*);
    EXPECT_EQ(stats.allocatedBytes, 200 + 64 + header);
    EXPECT_EQ(stats.freeBytes, 64);

    struct Case {
        std::size_t given;
        std::int64_t freed;
    };
    // Bytes given back are rounded down to a multiple of 4, so 3 frees nothing, 6 frees 4 and 13
    // frees 12. The 16 freed in all raise the 64 free bytes to 80.
    for (const Case c : { Case { 3, 0 }, Case { 6, 4 }, Case { 13, 12 } }) {
        SCOPED_TRACE(c.given);
        const std::int64_t before = arena.getStats().freeBytes;
        arena.unget(c.given);
        EXPECT_EQ(arena.getStats().freeBytes, before + c.freed);
    }

    // A second page; the first one's rest counts as wasted.
    ASSERT_NE(arena.alloc(100), nullptr);
    stats = arena.getStats();
    EXPECT_EQ(stats.pages, 2);
    // Those 80 bytes were too few for the 100 asked for, so they stay behind in the first page.
    EXPECT_EQ(stats.wastedBytes, 64 + 16);

    testing::internal::CaptureStderr();
    arena.printStats(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "FLmpool stats for class unknown:\n    number of pages : 2\n    allocated mem   : "
            + std::to_string(stats.allocatedBytes) + "\n    free mem        : "
            + std::to_string(stats.freeBytes) + "\n    wasted mem      : 80\n\n");

    // A reset keeps both pages for reuse: allocating again takes no new page.
    arena.reset();
    // The count covers pages in use, so it is 0 here although the memory is still held.
    EXPECT_EQ(arena.getStats().pages, 0);
    ASSERT_NE(arena.alloc(200), nullptr);
    ASSERT_NE(arena.alloc(100), nullptr);
    // The sizes come in the same order as before, 200 then 100, so each kept page fits its
    // request.
    EXPECT_EQ(arena.getStats().allocatedBytes, stats.allocatedBytes);
    arena.destroy();
    EXPECT_EQ(arena.getStats().pages, 0);
}

TEST(FLmemTest, StatisticsText)
{
    // Both sizes round up to a multiple of 8: 20 becomes 24, giving pages of 32 x 24 = 768 bytes,
    // and the outside request of 100 becomes 104.
    FLmem pool(20, 32);
    void* element = pool.alloc(20);
    void* outside = pool.alloc(100);
    testing::internal::CaptureStderr();
    pool.printStats("taglist");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "FLmem stats for class taglist:\n    element size   : 24\n    page size      : 768\n"
        "    allocated mem  : "
            + std::to_string(768 + sizeof(void*)) + "\n    external alloc : 104\n\n");
    pool.free(outside, 100);
    pool.free(element, 20);
    pool.clear();
}
