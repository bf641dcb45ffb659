/*
 * Checks the tee that appears when a source gains a second consumer: how it is wired in and out,
 * how it merges regions, and how it keeps lines for slower consumers. Fan builds a source with its
 * consumers and runs a pass by hand, first a setup-only init for each consumer, then an init with
 * its region under the same generation. Lines are pulled with read(), and the tests compare the
 * rows the source computed with those the consumers saw.
 */
#include "ILTestNodes.h"
#include "ILtee.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

// Both ends count: rows(5, 9) gives 5, 6, 7, 8, 9.
std::vector<int> rows(int first, int last)
{
    std::vector<int> all(std::size_t(last - first + 1));
    std::iota(all.begin(), all.end(), first);
    return all;
}

// Consumers of one source, set up and given their regions for one pass by hand.
struct Fan {
    TestSource source;
    std::vector<TestWriter> consumers;
    std::vector<std::vector<unsigned char>> buffers;

    Fan(int width, int height, int count)
        : source(width, height)
        , consumers(std::size_t(count))
        , buffers(std::size_t(count), std::vector<unsigned char>(std::size_t(width) * 4))
    {
        // The nodes point at one another once connected, so the vector is sized beforehand and
        // must not grow afterwards.
        for (TestWriter& consumer : consumers)
            (void)consumer.connect(&source);
    }
    ~Fan()
    {
        for (TestWriter& consumer : consumers)
            (void)consumer.disconnect();
    }
    ILtee* tee() const { return source.tee; }
    // Regions pair with consumers by position; a consumer without one is given null, which the
    // tests rely on to mean the whole frame. A failed ASSERT leaves only this function, not the
    // test that called it.
    void pass(std::uint32_t generation, const std::vector<ILrect>& regions)
    {
        for (TestWriter& consumer : consumers)
            ASSERT_EQ(consumer.init(1.0f, kILsetupOnly, generation), 0);
        for (std::size_t i = 0; i < consumers.size(); ++i)
            ASSERT_EQ(consumers[i].init(1.0f, i < regions.size() ? &regions[i] : nullptr, generation), 0);
    }
    int read(std::size_t i) { return consumers[i].getLine(ILlines { buffers[i].data(), nullptr, nullptr }); }
    std::vector<int> seenRows(std::size_t i) const
    {
        std::vector<int> seen;
        for (const auto& line : consumers[i].seen)
            seen.push_back(line.row);
        return seen;
    }
};

} // namespace

// The first consumer stays the tee's direct output and later ones get branches, which is why
// branch(0) carries index 1.
TEST(ILteeTest, ASecondConsumerInsertsATeeAndTheLastBranchTakesItAway)
{
    TestSource source(8, 4);
    TestPass a, b, c, d;
    (void)a.connect(&source);
    EXPECT_EQ(source.output, &a);
    EXPECT_EQ(source.tee, nullptr);

    (void)b.connect(&source);
    ILtee* tee = source.tee;
    ASSERT_NE(tee, nullptr);
    EXPECT_EQ(source.output, tee);
    EXPECT_EQ(tee->inputNode, &source);
    EXPECT_EQ(tee->output, &a);
    EXPECT_EQ(a.inputNode, tee);
    ASSERT_EQ(tee->branchCount(), 1);
    EXPECT_EQ(b.inputNode, tee->branch(0));
    EXPECT_EQ(tee->branch(0)->index, 1);

    (void)c.connect(&source);
    (void)d.connect(&source);
    ASSERT_EQ(tee->branchCount(), 3);
    EXPECT_EQ(c.inputNode, tee->branch(1));

    // The last branch moves into the freed slot.
    (void)b.disconnect();
    // With b, c and d in slots 0, 1 and 2, removing b puts d in slot 0, and its index has to
    // follow the new slot.
    ASSERT_EQ(tee->branchCount(), 2);
    EXPECT_EQ(d.inputNode, tee->branch(0));
    EXPECT_EQ(tee->branch(0)->index, 1);
    EXPECT_EQ(tee->branch(0)->input(0), nullptr); // answers for the source, which has no input

    (void)c.disconnect();
    EXPECT_EQ(source.tee, tee);
    (void)d.disconnect();
    EXPECT_EQ(source.tee, nullptr);
    EXPECT_EQ(source.output, &a);
    EXPECT_EQ(a.inputNode, &source);
}

// The consumers outlive the source here, so its deletion must clear their input pointers, which
// would otherwise dangle.
TEST(ILteeTest, DeletingTheSharedSourceDeletesItsTee)
{
    auto* source = new TestSource(8, 4);
    TestPass a, b;
    (void)a.connect(source);
    (void)b.connect(source);
    delete source;
    EXPECT_EQ(a.inputNode, nullptr);
    EXPECT_EQ(b.inputNode, nullptr);
}

TEST(ILteeTest, MergedRegionsAreComputedOnceEach)
{
    Fan fan(8, 30, 2);
    // Rectangles are x, y, width, height. Rows 0 to 9 and rows 5 to 19 merge into 0 to 19, and
    // columns 2 to 5 lie within 0 to 7, giving { 0, 0, 8, 20 }.
    fan.pass(1, { { 0, 0, 8, 10 }, { 2, 5, 4, 15 } });
    ASSERT_EQ(fan.source.requested.size(), 1u);
    EXPECT_EQ(fan.source.requested[0], (ILrect { 0, 0, 8, 20 }));
    for (int i = 0; i < 15; ++i) {
        if (i < 10) {
            ASSERT_EQ(fan.read(0), 0);
        }
        ASSERT_EQ(fan.read(1), 0);
    }
    EXPECT_EQ(fan.source.computed, rows(0, 19));
    EXPECT_EQ(fan.seenRows(0), rows(0, 9));
    EXPECT_EQ(fan.seenRows(1), rows(5, 19));
    EXPECT_EQ(fan.consumers[1].seen[0].x, 2); // its own columns of the shared line
    EXPECT_EQ(fan.consumers[0].badPixels + fan.consumers[1].badPixels, 0);
    // Rows the first no longer needs were let go as the second passed them.
    EXPECT_EQ(fan.tee()->cachedLines(), 0);
}

TEST(ILteeTest, LinesEveryConsumerSkipsAreNeverComputed)
{
    Fan fan(8, 20, 3);
    fan.pass(1, {});
    ASSERT_EQ(fan.consumers[0].skipLines(5), 0);
    ASSERT_EQ(fan.consumers[1].skipLines(3), 0);
    ASSERT_EQ(fan.consumers[2].skipLines(6), 0);
    // The skips now add up to 5, 3 + 2 = 5 and 6, so row 5 is the lowest still wanted. Four reads
    // each then cover rows 5 to 8, 5 to 8 and 6 to 9.
    ASSERT_EQ(fan.consumers[1].skipLines(2), 0);
    for (std::size_t i = 0; i < 3; ++i)
        for (int n = 0; n < 4; ++n)
            ASSERT_EQ(fan.read(i), 0);
    // Row 5 is the first that anybody reads.
    EXPECT_EQ(fan.source.skipped, 5);
    EXPECT_EQ(fan.source.computed, rows(5, 9));
    EXPECT_EQ(fan.seenRows(2), rows(6, 9));
}

TEST(ILteeTest, LateAndSurplusRegionRequestsAreReported)
{
    Fan fan(8, 20, 2);
    fan.pass(1, {});
    ASSERT_EQ(fan.read(0), 0);
    ILrect region { 0, 0, 8, 20 };
    testing::internal::CaptureStderr();
    // A read has already started the pass, so no region can be added to it any more.
    EXPECT_EQ(fan.tee()->request(1, region), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "internal error: late initialization\n");

    for (TestWriter& consumer : fan.consumers)
        ASSERT_EQ(consumer.init(1.0f, kILsetupOnly, 2), 0);
    EXPECT_EQ(fan.tee()->request(0, region), 1);
    EXPECT_EQ(fan.tee()->request(1, region), 1);
    testing::internal::CaptureStderr();
    // A third request for two consumers is only warned about and still returns 1, while the late
    // one above fails with -1.
    EXPECT_EQ(fan.tee()->request(1, region), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "T-ROI: too many initializations\n");
}

TEST(ILteeTest, AConsumerLeftOutOfThePassHoldsNoLines)
{
    Fan fan(8, 20, 2);
    fan.pass(1, {});
    // Only the tee's own consumer takes part in the next pass.
    ASSERT_EQ(fan.consumers[0].init(1.0f, nullptr, 2), 0);
    // The second consumer was part of pass 1 only. Were it still counted as a reader at row 0, all
    // 20 rows would pile up for it.
    for (int n = 0; n < 20; ++n)
        ASSERT_EQ(fan.read(0), 0);
    EXPECT_EQ(fan.tee()->cacheHighWater(), 1);
    EXPECT_EQ(fan.source.computed, rows(0, 19));
}

TEST(ILteeTest, TheCacheHoldsOnlyTheLinesBetweenTheSlowestAndFastestConsumer)
{
    Fan fan(8, 100, 3);
    fan.pass(1, {});
    int positions[3] = { 0, 0, 0 };
    int widest = 0;
    for (int step = 1; step <= 60; ++step) {
        for (int i = 0; i < 3; ++i) {
            // The consumers read on every step, every second and every third. The gap peaks inside
            // step 60, when the first has read 60 lines and the third still 19: 60 - 19 = 41. The
            // third then reads too, and the gap ends at 40.
            if (step % (i + 1) == 0) {
                ASSERT_EQ(fan.read(std::size_t(i)), 0);
                ++positions[i];
                const auto [slowest, fastest] = std::minmax_element(positions, positions + 3);
                widest = std::max(widest, *fastest - *slowest);
                EXPECT_EQ(fan.tee()->cachedLines(), *fastest - *slowest);
            }
        }
    }
    EXPECT_EQ(fan.tee()->cacheHighWater(), widest);
    EXPECT_EQ(widest, 41);
    EXPECT_EQ(fan.source.computed, rows(0, 59));
}

TEST(ILteeTest, ConsumersOnTwoThreadsReadTheSameLines)
{
    Fan fan(64, 400, 2);
    fan.pass(1, {});
    std::thread other([&fan] {
        for (int n = 0; n < 400; ++n)
            if (fan.read(1) != 0)
                return;
    });
    for (int n = 0; n < 400; ++n)
        ASSERT_EQ(fan.read(0), 0);
    // The second consumer's seen rows are filled on the other thread, so they may be read only
    // after the join.
    other.join();
    EXPECT_EQ(fan.seenRows(0), rows(0, 399));
    EXPECT_EQ(fan.seenRows(1), rows(0, 399));
    EXPECT_EQ(fan.source.computed, rows(0, 399));
    EXPECT_EQ(fan.consumers[0].badPixels + fan.consumers[1].badPixels, 0);
}

TEST(ILteeTest, TheTeeFinishesItsInputOncePerPass)
{
    Fan fan(8, 4, 3);
    fan.pass(1, {});
    for (TestWriter& consumer : fan.consumers)
        EXPECT_EQ(consumer.finish(), 0);
    EXPECT_EQ(fan.source.finishes, 1);
    // One finish is enough in this pass, whereas the three in the first pass reached the source as
    // one.
    fan.pass(2, {});
    EXPECT_EQ(fan.consumers[2].finish(), 0);
    EXPECT_EQ(fan.source.finishes, 2);
}
