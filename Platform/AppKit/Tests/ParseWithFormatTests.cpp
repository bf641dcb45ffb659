// Numbers read from preference strings by a format: how many are read and where reading stops.

#include <AppKit/ParseWithFormat.h>

#include <gtest/gtest.h>

#include <QString>

#include <array>
#include <limits>
#include <vector>

namespace
{

// Runs the parser over a table of texts and formats, then over a span shorter than its format, and
// compares both the returned count and the values stored. A number counts once it has parsed
// whole, so "1 8x 72" yields 2: the 8 is kept and the x ends the reading. A number too large for
// long ends it in the same way, with nothing stored for it.
TEST(ParseWithFormat, ReadsTheNumbersTheFormatLaysOutAndStopsAtTheFirstMismatch)
{
    const struct {
        const char* text;
        const char* format;
        std::vector<long> expected;
    } cases[] = {
        { "1 8 72", "%ld %ld %ld", { 1, 8, 72 } },
        { "  1\t8\n72 trailing", "%ld %ld %ld", { 1, 8, 72 } },
        { "12", "%ld %ld %ld", { 12 } },
        { "", "%ld %ld %ld", {} },
        { "x 8 72", "%ld %ld %ld", {} },
        { "1 8x 72", "%ld %ld %ld", { 1, 8 } },
        { "0, 3", "%ld, %ld", { 0, 3 } },
        { "0,3", "%ld, %ld", { 0, 3 } },
        { "0 3", "%ld, %ld", { 0 } },
        { "-2, -1", "%ld, %ld", { -2, -1 } },
        { "+7, -0", "%ld, %ld", { 7, 0 } },
        { "-, 4", "%ld, %ld", {} },
        { "9223372036854775807, -9223372036854775808", "%ld, %ld",
            { std::numeric_limits<long>::max(), std::numeric_limits<long>::min() } },
        { "1, 9223372036854775808", "%ld, %ld", { 1 } },
        { "99999999999999999999999999999, 1", "%ld, %ld", {} },
    };
    for (const auto& c : cases) {
        // No row expects -99, so a slot still holding it after the call was not written.
        std::array<long, 3> values { -99, -99, -99 };
        const QString text = QString::fromLatin1(c.text);
        const int read = AppKit::_NSParseWithFormat(text, QString::fromLatin1(c.format), values);
        // Stops the test on a wrong count, as the loops below split the array at that count.
        ASSERT_EQ(int(c.expected.size()), read) << c.text;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(c.expected[i], values[i]) << c.text << " value " << i;
        for (std::size_t i = c.expected.size(); i < values.size(); ++i)
            EXPECT_EQ(-99, values[i]) << c.text << " untouched " << i;
    }
}

TEST(ParseWithFormat, NeverWritesPastTheValuesGiven)
{
    std::array<long, 2> values { 0, 0 };
    // The format asks for three numbers but the span holds one, so the count is 1 and the second
    // element keeps its 0.
    EXPECT_EQ(1, AppKit::_NSParseWithFormat(u"5 6 7", u"%ld %ld %ld", std::span<long>(values).first(1)));
    EXPECT_EQ(5, values[0]);
    EXPECT_EQ(0, values[1]);
}

} // namespace
