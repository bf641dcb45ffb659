/*
 * Checks a property list that maps text keys to text values and can fall back on a parent list.
 * define adds or replaces an entry in the list itself, while set changes only an entry that the
 * list already holds. get asks the parent when the list has no entry of its own, whereas find
 * looks only at the list itself. Calls that change a list answer 0 on success.
 */
#include "ILproplist.h"

#include <gtest/gtest.h>

#include <string>

using namespace Glimmard;

TEST(ILproplistTest, KeysAreFoundWithoutRegardToCase)
{
    ILproplist list;
    ASSERT_EQ(list.define("XFilter", "box"), 0);
    EXPECT_STREQ(list.get("XFILTER"), "box");
    EXPECT_STREQ(list.get("xfilter"), "box");
    ASSERT_EQ(list.define("XFILTER", "gauss"), 0);
    EXPECT_STREQ(list.get("XFilter"), "gauss");
    // A key that is merely the beginning of a stored one must not match.
    EXPECT_EQ(list.get("XFilte"), nullptr);
}

TEST(ILproplistTest, SetOfAKeyOnlyTheParentHoldsFailsAndDefineHidesIt)
{
    ILproplist parent;
    ILproplist child;
    child.setParent(&parent);
    ASSERT_EQ(parent.define("Width", "64"), 0);
    EXPECT_STREQ(child.get("width"), "64");

    testing::internal::CaptureStderr();
    EXPECT_EQ(child.set("Width", "32"), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "internal warning: setting an unknown property (Width)\n");
    EXPECT_STREQ(parent.get("Width"), "64");
    EXPECT_EQ(child.find("Width"), nullptr);

    ASSERT_EQ(child.define("Width", "32"), 0);
    EXPECT_STREQ(child.get("Width"), "32");
    EXPECT_STREQ(parent.get("Width"), "64");
    // The same call failed with -1 above; it succeeds now because define gave the child its own
    // entry.
    EXPECT_EQ(child.set("WIDTH", "16"), 0);
    EXPECT_STREQ(child.get("Width"), "16");
}

TEST(ILproplistTest, NumbersAreStoredAsTheirText)
{
    ILproplist list;
    ASSERT_EQ(list.defineFloat("Half", 0.5f), 0);
    ASSERT_EQ(list.defineInt("Minus", -3), 0);
    ASSERT_EQ(list.defineFloat("Small", 1e-5f), 0);
    ASSERT_EQ(list.defineFloat("Whole", 2.0f), 0);
    EXPECT_STREQ(list.get("Half"), "0.5");
    EXPECT_STREQ(list.get("Minus"), "-3");
    EXPECT_STREQ(list.get("Small"), "1e-05");
    EXPECT_STREQ(list.get("Whole"), "2");
    // No type is kept with an entry, so a key defined as a float accepts an integer and the
    // reverse.
    ASSERT_EQ(list.setInt("Half", 7), 0);
    ASSERT_EQ(list.setFloat("Minus", 0.25f), 0);
    EXPECT_STREQ(list.get("Half"), "7");
    EXPECT_STREQ(list.get("Minus"), "0.25");
}

TEST(ILproplistTest, AValueDefinedAsNoneIsAnsweredWithoutAskingTheParent)
{
    ILproplist parent;
    ILproplist child;
    child.setParent(&parent);
    ASSERT_EQ(parent.define("Degrade", "1"), 0);
    // A null value still makes an entry, and that entry stops the search before the parent's "1"
    // is reached.
    ASSERT_EQ(child.define("Degrade", nullptr), 0);
    EXPECT_EQ(child.get("Degrade"), nullptr);
    EXPECT_TRUE(child.holds("Degrade"));
    EXPECT_FALSE(child.holds("Missing"));
    ASSERT_EQ(child.set("Degrade", "0"), 0);
    EXPECT_STREQ(child.get("Degrade"), "0");
}

TEST(ILproplistTest, InheritTakesTheParentAndCopiesEveryEntryInOrder)
{
    ILproplist root;
    ILproplist source;
    source.setParent(&root);
    ASSERT_EQ(root.define("OptimizerLevel", "2"), 0);
    ASSERT_EQ(source.define("A", "1"), 0);
    ASSERT_EQ(source.define("B", nullptr), 0);
    ASSERT_EQ(source.define("C", "3"), 0);
    ILproplist copy;
    // This entry is in the way on purpose: afterwards A must appear once in the walk, with the
    // source's value.
    ASSERT_EQ(copy.define("A", "old"), 0);
    ASSERT_EQ(copy.inherit(source), 0);
    EXPECT_EQ(copy.parent(), &root);
    EXPECT_STREQ(copy.get("OptimizerLevel"), "2");
    std::string keys;
    for (auto* entry = copy.first(); entry; entry = copy.next(entry))
        keys += entry->key;
    // The walk starts at the newest entry, so definitions in the order A, B, C read back as CBA.
    EXPECT_EQ(keys, "CBA");
    EXPECT_STREQ(copy.get("A"), "1");
    EXPECT_TRUE(copy.holds("B"));

    ILproplist::Entry* b = copy.find("b");
    ASSERT_NE(b, nullptr);
    copy.erase(b);
    EXPECT_EQ(copy.find("B"), nullptr);
}
