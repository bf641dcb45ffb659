// Beat ranges as data, and the set of ranges from which covered parts are cut.

#include "BeatRange.h"
#include "MutableBeatRangeSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(BeatRangeData, IsSixteenBytesOfHostOrderDoubles)
{
    const BeatRange range { 1.5, -2.25 };
    const QByteArray data = dataWithBeatRange(range);
    // This stops the test on a wrong size, because the copy below reads 16 bytes whatever the
    // array holds.
    ASSERT_EQ(data.size(), 16);
    double halves[2];
    std::memcpy(halves, data.constData(), 16);
    EXPECT_EQ(halves[0], 1.5);
    EXPECT_EQ(halves[1], -2.25);
    EXPECT_EQ(beatRangeFromData(data), range);
    EXPECT_EQ(beatRangeFromData(data + QByteArray("tail")), range); // only the first 16 bytes count
    EXPECT_EQ(beatRangeFromData(data.left(15)), BeatRange {}); // too short: never read past it
}

TEST(MutableBeatRangeSet, Intersection)
{
    // Two ranges intersect when each starts before the other ends. Thus 0..4 and 4..6 don't, since
    // 4 < 4 fails, but the empty 5..5 does lie in 4..6, since 5 < 6 and 4 < 5.
    struct Case {
        BeatRange held;
        BeatRange asked;
        bool expected;
    } cases[] = {
        { { 0, 4 }, { 4, 6 }, false }, // touching at one end
        { { 4, 6 }, { 0, 4 }, false },
        { { 5, 5 }, { 4, 6 }, true }, // an empty range inside counts
        { { 0, 4 }, { 3, 6 }, true },
        { { 2, 3 }, { 0, 8 }, true },
        { { 0, 8 }, { 2, 3 }, true },
        { { 0, 1 }, { 2, 3 }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MutableBeatRangeSet(c.held).intersectsBeatRange(c.asked), c.expected)
            << "[" << c.held.start << "," << c.held.end << ") vs [" << c.asked.start << "," << c.asked.end
            << ")";
}

TEST(MutableBeatRangeSet, RemovalCutsWhatItCovers)
{
    // The removals of a row are applied in turn to the same set. In the last row 0..10 becomes
    // 0..2 and 3..10, then 0..2, 3..5 and 6..10, and cutting 0..1 leaves 1..2 at the front.
    struct Case {
        const char* name;
        BeatRange held;
        std::vector<BeatRange> removed;
        std::vector<BeatRange> expected;
    } cases[] = {
        { "middle splits in two", { 0, 8 }, { { 2, 3 } }, { { 0, 2 }, { 3, 8 } } },
        { "covering removes", { 2, 3 }, { { 0, 8 } }, {} },
        { "touching the start leaves it", { 0, 2 }, { { 2, 3 } }, { { 0, 2 } } },
        { "touching the end leaves it", { 3, 5 }, { { 2, 3 } }, { { 3, 5 } } },
        { "head cut", { 0, 8 }, { { 0, 3 } }, { { 3, 8 } } },
        { "tail cut", { 0, 8 }, { { 6, 9 } }, { { 0, 6 } } },
        { "successive cuts", { 0, 10 }, { { 2, 3 }, { 5, 6 }, { 0, 1 } }, { { 1, 2 }, { 3, 5 }, { 6, 10 } } },
    };
    for (const Case& c : cases) {
        MutableBeatRangeSet set(c.held);
        for (const BeatRange& r : c.removed)
            set.removeBeatRange(r);
        // The lists are compared element by element, so the pieces also have to come out in
        // ascending order, with no empty ones left behind.
        EXPECT_EQ(set.ranges(), c.expected) << c.name;
    }
}
