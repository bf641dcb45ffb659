/*
 * Checks comparing, searching, prefix and suffix tests and number parsing on CFString. Each test
 * is built around literal cases, mostly tables whose rows are turned into strings by make, lent to
 * the CF call by str and released at the end of the iteration. Positions and lengths count UTF-16
 * units, not the UTF-8 bytes in which the tables are written.
 */
#include <CoreFoundation/CFString.h>
#include <gtest/gtest.h>

#include "CFTestSupport.h"

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

using cftest::Owned;

Owned make(const char* text)
{
    return Owned(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}
// Lends the reference without retaining it, so the Owned must outlive the use of the result.
CFStringRef str(const Owned& o)
{
    return static_cast<CFStringRef>(o.get());
}

} // namespace

TEST(CFStringSearch, CompareOptions)
{
    struct Case {
        const char* a;
        const char* b;
        CFStringCompareFlags options;
        CFComparisonResult expected;
    };
    // Without the numeric flag "Loop 2" sorts after "loop 10", since '2' is above '1'; with it, 2
    // is below 10. The row of long nines holds numbers too large for a 64-bit integer, so digit
    // runs cannot be compared by converting them to one.
    const Case cases[] = {
        { "abc", "abd", 0, kCFCompareLessThan }, { "abc", "ab", 0, kCFCompareGreaterThan },
        { "", "", 0, kCFCompareEqualTo }, { "B", "a", 0, kCFCompareLessThan }, // unit order: capitals first
        { "abc", "ABC", 0, kCFCompareGreaterThan },
        { "abc", "ABC", kCFCompareCaseInsensitive, kCFCompareEqualTo },
        { "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", kCFCompareCaseInsensitive, kCFCompareEqualTo },
        { "Loop 2", "loop 10", kCFCompareCaseInsensitive, kCFCompareGreaterThan },
        { "Loop 2", "loop 10", kCFCompareCaseInsensitive | kCFCompareNumerically, kCFCompareLessThan },
        { "a10b", "a9c", kCFCompareNumerically, kCFCompareGreaterThan },
        { "file007", "file7", kCFCompareNumerically, kCFCompareEqualTo },
        { "x99999999999999999999999", "x100000000000000000000000", kCFCompareNumerically,
            kCFCompareLessThan },
        { "1.5", "1.10", kCFCompareNumerically, kCFCompareLessThan }, // digit runs, not decimals
        { "\xC3\xA9", "e\xCC\x81", 0, kCFCompareGreaterThan }, // precomposed against combining
        { "\xC3\xA9", "e\xCC\x81", kCFCompareNonliteral, kCFCompareEqualTo },
        { "B", "a", kCFCompareLocalized, kCFCompareGreaterThan }, // dictionary order
        { "abc", "abd", kCFCompareBackwards | kCFCompareAnchored, kCFCompareLessThan }, // find-only flags
    };
    for (const Case& c : cases) {
        Owned a = make(c.a);
        Owned b = make(c.b);
        EXPECT_EQ(CFStringCompare(str(a), str(b), c.options), c.expected)
            << c.a << " vs " << c.b << " options " << c.options;
        // Swapping the operands must flip the sign. Negation expresses this because the results
        // are -1, 0 and 1, and equal stays 0.
        EXPECT_EQ(CFStringCompare(str(b), str(a), c.options), -c.expected)
            << c.b << " vs " << c.a << " options " << c.options;
    }
}

TEST(CFStringSearch, CompareWithARangeOfTheFirstString)
{
    // The range cuts the first string alone: (2, 4) is "Loop", (2, 5) is "Loopx" and sorts after
    // it, and (2, 3) is "Loo", a shorter prefix that sorts before it.
    Owned s = make("xxLoopxx");
    EXPECT_EQ(CFStringCompareWithOptions(str(s), CFSTR("Loop"), CFRangeMake(2, 4), 0), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompareWithOptions(str(s), CFSTR("loop"), CFRangeMake(2, 4), kCFCompareCaseInsensitive),
        kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompareWithOptions(str(s), CFSTR("Loop"), CFRangeMake(2, 5), 0), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompareWithOptions(str(s), CFSTR("Loop"), CFRangeMake(2, 3), 0), kCFCompareLessThan);
}

TEST(CFStringSearch, FindOptions)
{
    struct Case {
        const char* text;
        const char* find;
        CFRange range; // {0, -1}: the whole text
        CFStringCompareFlags options;
        CFIndex location; // kCFNotFound: not found
        CFIndex length;
    };
    // Anchored ties a match to the start of the range, or to its end when combined with Backwards.
    // Range {2, 5} is "llo w", so "llo" matches there and "o w" does not. Locations count from the
    // start of the text: the 'o' found in {5, 6} is at 7. Ranges that leave the text find nothing,
    // even {3, 9}, which begins on an 'l'. Literals are split after some escapes because a
    // following b or B would be read as another hex digit.
    const Case cases[] = {
        { "hello world", "o", { 0, -1 }, 0, 4, 1 },
        { "hello world", "o", { 0, -1 }, kCFCompareBackwards, 7, 1 },
        { "hello world", "O", { 0, -1 }, 0, kCFNotFound, 0 },
        { "hello world", "WORLD", { 0, -1 }, kCFCompareCaseInsensitive, 6, 5 },
        { "hello world", "hello", { 0, -1 }, kCFCompareAnchored, 0, 5 },
        { "hello world", "world", { 0, -1 }, kCFCompareAnchored, kCFNotFound, 0 },
        { "hello world", "world", { 0, -1 }, kCFCompareAnchored | kCFCompareBackwards, 6, 5 },
        { "hello world", "hello", { 0, -1 }, kCFCompareAnchored | kCFCompareBackwards, kCFNotFound, 0 },
        { "hello world", "o", { 5, 6 }, 0, 7, 1 },
        { "hello world", "o", { 0, 4 }, 0, kCFNotFound, 0 },
        { "hello world", "world", { 0, 10 }, 0, kCFNotFound, 0 }, // runs past the range
        { "hello world", "o w", { 2, 5 }, kCFCompareAnchored, kCFNotFound, 0 },
        { "hello world", "llo", { 2, 5 }, kCFCompareAnchored, 2, 3 },
        { "hello world", "", { 0, -1 }, 0, kCFNotFound, 0 },
        { "hi", "high", { 0, -1 }, 0, kCFNotFound, 0 },
        { "x\xC3\xA4"
          "b\xC3\x84"
          "B",
            "\xC3\x84"
            "B",
            { 0, -1 }, kCFCompareCaseInsensitive, 1, 2 },
        { "x\xC3\xA4"
          "b\xC3\x84"
          "B",
            "\xC3\x84"
            "B",
            { 0, -1 }, kCFCompareCaseInsensitive | kCFCompareBackwards, 3, 2 },
        { "hello", "l", { -1, 3 }, 0, kCFNotFound, 0 },
        { "hello", "l", { 3, 9 }, 0, kCFNotFound, 0 },
    };
    for (const Case& c : cases) {
        Owned text = make(c.text);
        Owned find = make(c.find);
        // The test is on the length, so the row with location -1 and length 3 still reaches the
        // call as an invalid range.
        CFRange range = c.range.length < 0 ? CFRangeMake(0, CFStringGetLength(str(text))) : c.range;
        // No row expects -7, so a call that reports success without filling in the result fails
        // the checks below.
        CFRange found = CFRangeMake(-7, -7);
        Boolean ok = CFStringFindWithOptions(str(text), str(find), range, c.options, &found);
        if (c.location == kCFNotFound) {
            EXPECT_FALSE(ok) << c.text << " / " << c.find;
        } else {
            EXPECT_TRUE(ok) << c.text << " / " << c.find;
            EXPECT_EQ(found.location, c.location) << c.text << " / " << c.find;
            EXPECT_EQ(found.length, c.length) << c.text << " / " << c.find;
        }
        // CFStringFind takes no range, so it can repeat just the whole-text rows. It signals a
        // miss through the location kCFNotFound with length 0, which is why such rows carry length
        // 0.
        if (c.range.length < 0) {
            CFRange r = CFStringFind(str(text), str(find), c.options);
            EXPECT_EQ(r.location, c.location) << c.text << " / " << c.find;
            EXPECT_EQ(r.length, c.length) << c.text << " / " << c.find;
        }
    }
}

TEST(CFStringSearch, PrefixesAndSuffixes)
{
    struct Case {
        const char* text;
        const char* piece;
        bool prefix;
        bool suffix;
    };
    // An empty piece is neither a prefix nor a suffix, not even of an empty text.
    const Case cases[] = {
        { "Drums.aif", "Drums", true, false },
        { "Drums.aif", ".aif", false, true },
        { "Drums.aif", ".AIF", false, false }, // case counts
        { "Drums.aif", "Drums.aif", true, true },
        { "Drums.aif", "", false, false },
        { "aif", "Drums.aif", false, false },
        { "", "", false, false },
    };
    for (const Case& c : cases) {
        Owned text = make(c.text);
        Owned piece = make(c.piece);
        EXPECT_EQ(bool(CFStringHasPrefix(str(text), str(piece))), c.prefix) << c.text << " / " << c.piece;
        EXPECT_EQ(bool(CFStringHasSuffix(str(text), str(piece))), c.suffix) << c.text << " / " << c.piece;
    }
}

TEST(CFStringSearch, NumericValues)
{
    struct IntCase {
        const char* text;
        SInt32 value;
    };
    // Parsing skips leading whitespace, takes a sign that must touch the digits and stops at the
    // first other character, so "- 3" gives 0 and "12.9" gives 12. Values out of range stick at
    // the nearest limit: 2147483648 gives INT32_MAX.
    const IntCase ints[] = {
        { "42", 42 },
        { "  -17 bpm", -17 },
        { "+5", 5 },
        { "\t\n8", 8 },
        { "abc", 0 },
        { "", 0 },
        { "- 3", 0 },
        { "2147483647", INT32_MAX },
        { "2147483648", INT32_MAX },
        { "-2147483648", INT32_MIN },
        { "-99999999999999999999", INT32_MIN },
        { "12.9", 12 },
    };
    for (const IntCase& c : ints) {
        Owned s = make(c.text);
        EXPECT_EQ(CFStringGetIntValue(str(s)), c.value) << c.text;
    }

    struct DoubleCase {
        const char* text;
        double value;
    };
    // A comma ends the number, so "1,5" is 1. Too large an exponent gives an infinity with the
    // sign of the text, and too small a one gives 0.
    const DoubleCase doubles[] = {
        { "3.25", 3.25 },
        { "  -1e3", -1000.0 },
        { "+0.5x", 0.5 },
        { "1,5", 1.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { ".5", 0.5 },
        { "120 bpm", 120.0 },
        { "1e999", HUGE_VAL },
        { "-1e999", -HUGE_VAL },
        { "1e-999", 0.0 },
        { "+-2", 0.0 },
    };
    for (const DoubleCase& c : doubles) {
        Owned s = make(c.text);
        // Exact comparison works because the finite values, such as 3.25 and 0.5, have exact
        // binary forms, and an infinity equals itself.
        EXPECT_EQ(CFStringGetDoubleValue(str(s)), c.value) << c.text;
    }
}
