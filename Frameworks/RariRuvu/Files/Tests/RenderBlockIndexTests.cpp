// The render hand-over on its own, as the block caches use it: what the render thread finds, and
// which blocks the cache may not delete or re-key yet.

#include "AllocationCounter.h"
#include "CRenderBlockIndex.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

// Drives the index on one thread through publish, adopt, find and finishCycle, in the orders the
// two sides could produce. A published map becomes findable only at adopt, and mayBeListed answers
// for a block across both the waiting and the adopted map. The blocks carry no data, so lookups
// are judged by address alone.
struct Block : loop::CRenderListedBlock {
};

using Index = loop::CRenderBlockIndex<int, Block>;

} // namespace

TEST(RenderBlockIndex, RenderSideFindsOnlyTheAdoptedPublication)
{
    Block a, b;
    Index index(4);
    EXPECT_EQ(nullptr, index.find(1));
    EXPECT_TRUE(index.publish(std::map<int, Block*> { { 1, &a }, { 5, &b } }, false));
    EXPECT_EQ(nullptr, index.find(1)); // published, not adopted
    {
        lwtest::AllocationScope scope;
        index.adopt();
        EXPECT_EQ(&a, index.find(1));
        EXPECT_EQ(&b, index.find(5));
        // Key 3 falls between the published keys and 9 lies past the last, so a lookup must match
        // exactly and not settle for a neighbour.
        EXPECT_EQ(nullptr, index.find(3));
        EXPECT_EQ(nullptr, index.find(9));
        index.finishCycle();
        EXPECT_EQ(0u, scope.count());
    }
    EXPECT_FALSE(index.isPending());
    EXPECT_TRUE(index.publish(std::map<int, Block*> { { 5, &b } }, false));
    // With false as the second argument a waiting publication is kept and the new one refused, so
    // the adopt below brings in the map holding only 5. The next test passes true, which lets a
    // later map replace a waiting one.
    EXPECT_FALSE(index.publish(std::map<int, Block*> {}, false)); // the first is still pending
    index.adopt();
    EXPECT_EQ(nullptr, index.find(1));
    EXPECT_EQ(&b, index.find(5));
}

TEST(RenderBlockIndex, BlocksStayListedUntilAPublicationWithoutThemIsAdopted)
{
    struct Case {
        const char* name;
        bool published, adopted, republishedWithout, adoptedAgain, expected;
    } cases[] = {
        { "never published", false, false, false, false, false },
        { "published, waiting", true, false, false, false, true },
        { "adopted", true, true, false, false, true },
        { "replaced before adoption", true, false, true, false, true },
        { "replaced and the replacement adopted", true, false, true, true, false },
        { "dropped by a later adopted publication", true, true, true, true, false },
        { "dropped, not yet adopted", true, true, true, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block listed, other;
        Index index(2);
        if (c.published)
            index.publish(std::map<int, Block*> { { 1, &listed }, { 2, &other } }, true);
        if (c.adopted) {
            index.adopt();
            index.finishCycle();
        }
        if (c.republishedWithout)
            index.publish(std::map<int, Block*> { { 2, &other } }, true);
        if (c.adoptedAgain) {
            index.adopt();
            index.finishCycle();
        }
        // Replacing a map does not release its blocks: published and then republished without it,
        // listed still counts as listed, and only the adopt that follows turns the answer to
        // false.
        EXPECT_EQ(c.expected, index.mayBeListed(listed));
        // The second block is in both maps, so no replacement or adoption ever drops it once it
        // was published.
        EXPECT_EQ(c.published, index.mayBeListed(other));
    }
}
