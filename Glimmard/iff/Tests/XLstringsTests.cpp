/*
 * Checks a string pool that hands out one stored copy per distinct text, so that equal texts can
 * be compared by pointer. Texts come in as C strings, as bytes with a length, or as integers, and
 * all three forms share the same pool. The counters record requests and hits, and they survive
 * clear().
 */
#include "XLstrings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Glimmard;

TEST(XLstringsTest, EqualTextsShareOneCopy)
{
    XLstrings strings;
    const char* first = strings.string("abc");
    // A separate buffer with the same characters, so a match here proves that contents are
    // compared and not addresses.
    std::string again = "abc";
    EXPECT_EQ(strings.string(again.c_str()), first);
    EXPECT_EQ(strings.calls(), 2);
    EXPECT_EQ(strings.matches(), 1);
    EXPECT_NE(strings.string("abd"), first);
    EXPECT_NE(strings.string("ab"), first);
    EXPECT_STREQ(first, "abc");
}

TEST(XLstringsTest, IntegersInternAsTheirDecimalText)
{
    XLstrings strings;
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = { { 0, "0" }, { 42, "42" }, { -7, "-7" }, { INT32_MIN, "-2147483648" },
        { INT32_MAX, "2147483647" } };
    for (const auto& c : cases) {
        // The number goes in first and its text second, so the pointer check below shows both
        // overloads reaching one copy. INT32_MIN is included because its magnitude does not fit in
        // an int32_t.
        EXPECT_STREQ(strings.string(c.value), c.text);
        EXPECT_EQ(strings.string(c.value), strings.string(c.text));
    }
}

TEST(XLstringsTest, TextsSharingTheirHashedPrefixStayApart)
{
    XLstrings strings;
    const std::string a = "abcdefghijklmnopqrst";
    std::string b = a;
    // Index 18 lies beyond the 16 bytes that are hashed, so both texts land in one bucket and only
    // a full comparison can tell them apart.
    b[18] = 'X';
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(XLstrings::bucketOf(a.data(), a.size()), XLstrings::bucketOf(b.data(), b.size()));
    const char* internedA = strings.string(a.c_str());
    const char* internedB = strings.string(b.c_str());
    EXPECT_NE(internedA, internedB);
    EXPECT_EQ(internedA, a);
    EXPECT_EQ(internedB, b);
    EXPECT_EQ(strings.string(a.c_str()), internedA);
    // A prefix of the same first 16 bytes differs only in length.
    EXPECT_NE(strings.string(a.data(), 17), internedA);
}

TEST(XLstringsTest, TextsWithNulBytes)
{
    XLstrings strings;
    const char withNul[] = { 'a', '\0', 'b' };
    const char* interned = strings.string(withNul, 3);
    // Reads 4 bytes for a text of 3, to show that the copy gets a terminating zero after its own
    // embedded one.
    EXPECT_EQ(std::string(interned, 4), std::string("a\0b\0", 4));
    EXPECT_NE(strings.string("a"), interned);
    EXPECT_EQ(strings.string(withNul, 3), interned);
    EXPECT_EQ(strings.string("", 0), strings.string(""));
    EXPECT_EQ(XLstrings::bucketOf("", 0), 0u);
}

TEST(XLstringsTest, ClearForgetsTextsAndKeepsCounters)
{
    XLstrings strings;
    (void)strings.string("abc");
    (void)strings.string("abc");
    strings.clear();
    EXPECT_EQ(strings.calls(), 2);
    EXPECT_EQ(strings.matches(), 1);
    EXPECT_STREQ(strings.string("abc"), "abc");
    EXPECT_EQ(strings.matches(), 1); // not found again after clear
    // Enough texts to need more than one arena page.
    for (int i = 0; i < 3000; ++i)
        ASSERT_STREQ(strings.string(i), std::to_string(i).c_str());
    // 1234 was stored by the loop, so both calls must find that copy even though many texts were
    // added after it.
    EXPECT_EQ(strings.string(1234), strings.string("1234"));
}

TEST(XLstringsTest, StatisticsText)
{
    XLstrings strings;
    for (const char* text : { "a", "b", "a", "a" })
        (void)strings.string(text);
    testing::internal::CaptureStderr();
    strings.printStats("lexer");
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("FLmpool stats for class lexer:"), std::string::npos) << text;
    // The printed ratio is matches divided by calls: the second and third "a" are hits, so 2 / 4
    // gives 0.50, whereas hits over misses would give 1.00.
    EXPECT_NE(
        text.find("XLstrings stats for class lexer:\n    number of calls   : 4\n    number of matches : 2\n"
                  "    hit/miss ratio    : 0.50\n\n"),
        std::string::npos)
        << text;
    testing::internal::CaptureStderr();
    strings.printStats(nullptr);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("XLstrings stats for class unknown:"), std::string::npos);
}
