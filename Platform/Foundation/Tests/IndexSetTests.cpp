// The index set keeps each index once, in ascending order.

#include <Foundation/IndexSet.h>

#include <gtest/gtest.h>

#include <vector>

using Foundation::IndexSet;

TEST(IndexSet, KeepsEachIndexOnceInAscendingOrder)
{
    IndexSet set { 7, 0, 3, 7, 0xFFFFFFFFu };
    set.addIndex(3);
    set.addIndex(1);
    set.removeIndex(5); // absent: nothing
    set.removeIndex(7);
    EXPECT_EQ(std::vector<std::uint32_t>(set.begin(), set.end()),
        (std::vector<std::uint32_t> { 0, 1, 3, 0xFFFFFFFFu }));
    EXPECT_EQ(set.count(), 4u);
    EXPECT_TRUE(set.containsIndex(3));
    EXPECT_FALSE(set.containsIndex(7));
    EXPECT_FALSE(IndexSet().containsIndex(0));
}
