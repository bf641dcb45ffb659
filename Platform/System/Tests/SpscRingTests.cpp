#include <CoreServices/SpscRing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

std::vector<int> sequence(int from, std::size_t count)
{
    std::vector<int> values(count);
    std::iota(values.begin(), values.end(), from);
    return values;
}

// Moves both indexes on by `by` through the ring, so the next element lands at slot `by` masked.
void advance(spsc::Ring<int>& ring, std::size_t by)
{
    for (std::size_t i = 0; i < by; ++i) {
        int value = 0;
        ASSERT_TRUE(ring.push(int(i)));
        ASSERT_TRUE(ring.pop(value));
    }
}

} // namespace

TEST(SpscRing, CapacityIsThePowerOfTwoAtOrAboveTheRequest)
{
    const std::pair<std::size_t, std::size_t> cases[]
        = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 5, 8 }, { 8, 8 }, { 1000, 1024 } };
    for (const auto& [requested, capacity] : cases) {
        spsc::Ring<int> ring(requested);
        EXPECT_EQ(ring.capacity(), capacity) << requested;
        EXPECT_EQ(ring.writable(), capacity) << requested;
    }
}

TEST(SpscRing, EmptyRingGivesNothing)
{
    spsc::Ring<int> ring(4);
    int value = -1;
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_FALSE(ring.pop(value));
    EXPECT_EQ(value, -1);
    std::vector<int> out(3, -1);
    EXPECT_EQ(ring.read(out.data(), out.size()), 0u);
    EXPECT_EQ(out, std::vector<int>(3, -1));
    EXPECT_EQ(ring.readRegions().size(), 0u);

    // Drained after a round trip, it is empty again.
    ASSERT_TRUE(ring.push(7));
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(ring.pop(value));
}

TEST(SpscRing, FullRingTakesNoMoreAndKeepsWhatItHolds)
{
    spsc::Ring<int> ring(8);
    const std::vector<int> in = sequence(1, 11);
    // Every slot is usable; the rest of a bulk write is refused, not wrapped over the oldest.
    EXPECT_EQ(ring.write(in.data(), in.size()), 8u);
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.writeRegions().size(), 0u);
    EXPECT_FALSE(ring.push(99));
    EXPECT_EQ(ring.write(in.data(), 1), 0u);
    EXPECT_EQ(ring.readable(), 8u);

    std::vector<int> out(8);
    EXPECT_EQ(ring.read(out.data(), out.size()), 8u);
    EXPECT_EQ(out, sequence(1, 8));

    // One freed slot takes exactly one more.
    ASSERT_EQ(ring.write(in.data(), 8), 8u);
    int value = 0;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_TRUE(ring.push(42));
    EXPECT_FALSE(ring.push(43));
}

// A bulk transfer that crosses the ring's end is split in two runs and keeps its order.
TEST(SpscRing, BulkTransfersSplitAtTheEnd)
{
    struct Case {
        std::size_t start; // slot the first element lands in
        std::size_t count;
        std::size_t firstRun;
    };
    const Case cases[] = {
        { 0, 8, 8 }, // the whole ring, no split
        { 5, 3, 3 }, // ends exactly at the end
        { 5, 4, 3 }, // one past the end
        { 7, 8, 1 }, // full, starting at the last slot
        { 3, 6, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        spsc::Ring<int> ring(8);
        advance(ring, c.start);
        const spsc::Regions<int> free = ring.writeRegions(c.count);
        EXPECT_EQ(free.first.size(), c.firstRun);
        EXPECT_EQ(free.second.size(), c.count - c.firstRun);

        const std::vector<int> in = sequence(100, c.count);
        ASSERT_EQ(ring.write(in.data(), in.size()), c.count);
        const spsc::Regions<int> held = ring.readRegions();
        ASSERT_EQ(held.first.size(), c.firstRun);
        ASSERT_EQ(held.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(held[i], in[i]) << i;

        std::vector<int> out(c.count);
        EXPECT_EQ(ring.read(out.data(), out.size()), c.count);
        EXPECT_EQ(out, in);
        EXPECT_EQ(ring.readable(), 0u);
    }
}

TEST(SpscRing, InPlaceRegionsPublishOnlyWhatIsCommitted)
{
    spsc::Ring<int> ring(4);
    advance(ring, 3);
    spsc::Regions<int> free = ring.writeRegions();
    ASSERT_EQ(free.size(), 4u);
    for (std::size_t i = 0; i < free.size(); ++i)
        free[i] = int(10 + i);
    EXPECT_EQ(ring.readable(), 0u) << "nothing is visible before the commit";
    ring.commitWrite(3);
    EXPECT_EQ(ring.readable(), 3u);
    EXPECT_EQ(ring.writable(), 1u);

    const spsc::Regions<int> held = ring.readRegions(2);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0], 10);
    EXPECT_EQ(held[1], 11);
    ring.commitRead(2);
    int value = 0;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(ring.pop(value));
}

TEST(SpscRing, ResetEmptiesAnIdleRing)
{
    spsc::Ring<int> ring(4);
    advance(ring, 2);
    ASSERT_TRUE(ring.push(1));
    ring.reset();
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.writable(), 4u);
    EXPECT_EQ(ring.writeRegions().first.size(), 4u) << "filling starts at slot 0 again";
}

// One producer and one consumer move a long sequence through a small ring in uneven bulk and
// single steps; every element must arrive once, whole and in order. Meant for ThreadSanitizer too.
TEST(SpscRing, TwoThreadsPassEveryElementInOrder)
{
    struct Item {
        std::uint64_t value = 0;
        std::uint64_t check = 0; // ~value: a torn or stale slot shows
    };
    constexpr std::uint64_t kItems = 1 << 18;
    spsc::Ring<Item> ring(64);

    std::thread producer([&ring] {
        std::uint64_t next = 0;
        std::size_t step = 0;
        Item batch[23];
        while (next < kItems) {
            const std::size_t want = std::min<std::uint64_t>(1 + step++ % 23, kItems - next);
            if (want == 1) {
                if (ring.push({ next, ~next }))
                    ++next;
                else
                    std::this_thread::yield();
                continue;
            }
            for (std::size_t i = 0; i < want; ++i)
                batch[i] = { next + i, ~(next + i) };
            const std::size_t written = ring.write(batch, want);
            next += written;
            if (written == 0)
                std::this_thread::yield();
        }
    });

    std::uint64_t expected = 0;
    std::uint64_t faults = 0;
    std::uint64_t firstFault = 0;
    std::size_t step = 0;
    Item out[17];
    while (expected < kItems) {
        const std::size_t want = 1 + step++ % 17;
        std::size_t got = 0;
        if (step % 3 == 0) {
            // In place, as a render callback reads.
            const spsc::Regions<Item> held = ring.readRegions(want);
            for (got = 0; got < held.size(); ++got)
                out[got] = held[got];
            ring.commitRead(got);
        } else {
            got = ring.read(out, want);
        }
        for (std::size_t i = 0; i < got; ++i, ++expected)
            if (out[i].value != expected || out[i].check != ~expected)
                firstFault = faults++ == 0 ? expected : firstFault;
        if (got == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(faults, 0u) << "first wrong element at " << firstFault;
    EXPECT_EQ(expected, kItems);
    EXPECT_EQ(ring.readable(), 0u);
}
