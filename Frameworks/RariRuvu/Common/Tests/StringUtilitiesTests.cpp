// Text services: numbered names, typed numbers, sizes, codes, notes, same-file tests, truncation.

#include "StringUtilities.h"

#include <AppKit/AttributedString.h>

#include <TestScratch.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>

using AppKit::AttributedString;
using AppKit::Range;

namespace
{
// Checks the StringUtilities text services with tables of literal inputs, from trailing numbers
// and number syntax to file identity and truncation by width. app() builds one QApplication on
// first use and returns that same one afterwards; the truncation test needs it before it can
// measure text in a font. The same-file test works on real files in a scratch folder, and the
// others on strings and numbers in memory.
QApplication& app()
{
    // Qt holds argc by reference and keeps using argv while the application lives, so they are
    // static. The application is never deleted and lives until the process ends.
    static int argc = 1;
    static char name[] = "string-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}
} // namespace

TEST(TrailingCount, ReadsTheNumberAfterTheLastDelimiter)
{
    // The range starts at the delimiter: in "Take-12" it is { 4, 3 }, the text "-12". With ten
    // digits only the last nine form the value, 234567890, and the range starts one character
    // before them, at 5. A count of 0 is treated as no number.
    struct Case {
        const char* text;
        const char* delim;
        qlonglong value;
        Range range; // location -1: not found
    } cases[] = {
        { "Take-12", "-", 12, { 4, 3 } },
        { "Take", "-", 0, { -1, 0 } },
        { "Take-1234567890", "-", 234567890, { 5, 10 } },
        { "A-1-2", "-", 2, { 3, 2 } },
        { "Take-x", "-", 0, { -1, 0 } },
        { "Zoda 0", " ", 0, { -1, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Range r { 99, 99 };
        EXPECT_EQ(
            StringUtilities::getTrailingCount(QString::fromLatin1(c.text), QString::fromLatin1(c.delim), &r),
            c.value);
        EXPECT_EQ(r.location, c.range.location);
        if (c.range.location >= 0) {
            EXPECT_EQ(r.length, c.range.length);
        }
    }
    EXPECT_EQ(StringUtilities::getTrailingCount(QStringLiteral("Take-7"), QStringLiteral("-"), nullptr), 7);
}

TEST(TrailingCount, IncrementNumbersCopiedNames)
{
    // The incremented number is written anew, so "09" becomes "10". "Zoda 0" has no count by the
    // rule above, so the delimiter and 1 are appended to it, as for an empty name.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = { { "Zoda", "Zoda 1" }, { "Zoda 1", "Zoda 2" }, { "Zoda 09", "Zoda 10" },
        { "Zoda 0", "Zoda 0 1" }, { "", " 1" } };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtilities::incrementTrailingCount(QString::fromLatin1(c.in), QStringLiteral(" ")),
            QString::fromLatin1(c.out));
}

TEST(StringFromDouble, DropsTrailingZeros)
{
    // Only zeros after the decimal point may go: 10.0 with no places stays "10", and 100.0 with
    // one place gives "100", not "1".
    struct Case {
        double value;
        int places;
        const char* text;
    } cases[] = { { 2.5, 3, "2.5" }, { 3.0, 2, "3" }, { 3.14159, 2, "3.14" }, { 10.0, 0, "10" },
        { -0.125, 3, "-0.125" }, { 100.0, 1, "100" } };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtilities::stringFromDouble(c.value, c.places), QString::fromLatin1(c.text))
            << c.value;
}

TEST(NumberValidation, SignDigitsAndOneSeparator)
{
    // Integers are judged by spelling, not by value: "1." and "1.0" are numbers but not integers.
    // "-0" counts as non-negative but not as positive, and a comma is refused as separator.
    struct Case {
        const char* text;
        bool number, integer, positiveInteger, nonNegativeInteger;
    } cases[] = {
        { "12", true, true, true, true },
        { "-1.5", true, false, false, false },
        { "+.5", true, false, false, false },
        { ".5", true, false, false, false },
        { "1.", true, false, false, false },
        { "0", true, true, false, true },
        { "-0", true, true, false, true },
        { "1.0", true, false, false, false },
        { "-3", true, true, false, false },
        { "", false, false, false, false },
        { "-", false, false, false, false },
        { "1-2", false, false, false, false },
        { "--1", false, false, false, false },
        { "1.2.3", false, false, false, false },
        { "1,5", false, false, false, false },
        { " 1", false, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString s = QString::fromLatin1(c.text);
        EXPECT_EQ(StringUtilities::isValidNumber(s), c.number);
        EXPECT_EQ(StringUtilities::isValidInteger(s), c.integer);
        EXPECT_EQ(StringUtilities::isValidPositiveInteger(s), c.positiveInteger);
        EXPECT_EQ(StringUtilities::isNonNegativeInteger(s), c.nonNegativeInteger);
    }
    bool positive = true, integer = true, zero = true;
    EXPECT_TRUE(StringUtilities::isValidPositive(QStringLiteral("0.5"), &positive, &integer, &zero));
    EXPECT_TRUE(positive);
    EXPECT_FALSE(integer);
    EXPECT_TRUE(zero); // the integer part is 0
}

TEST(FileSize, UnitsAndRounding)
{
    app();
    // Units step by 1024. KB are rounded to whole numbers, 1536 / 1024 = 1.5 giving 2, while MB
    // and GB keep two decimals, 1572864 / 1048576 giving 1.50.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = { { 512, "512 bytes" }, { 1536, "2 KB" }, { 1572864, "1.50 MB" }, { 5ull << 30, "5.00 GB" },
        { 1023, "1023 bytes" }, { 0, "0 bytes" } };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtilities::fileSizeStringForBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(FourCharacterCode, PrintableBytesOnly)
{
    EXPECT_EQ(StringUtilities::stringWithFourCharacterCode(0x61756D78), QStringLiteral("aumx"));
    EXPECT_EQ(StringUtilities::stringWithFourCharacterCode(1), QStringLiteral("????"));
    // Bytes are read from the highest down: 0x41 is A, 0xFF and 0x7F are not printable ASCII and
    // become ?, and 0x20 is kept as a space.
    EXPECT_EQ(StringUtilities::stringWithFourCharacterCode(0x41FF7F20), QStringLiteral("A?? "));
}

TEST(MIDINotes, NamesWithSharps)
{
    // The name follows the note modulo 12 and has no octave, 127 % 12 = 7 giving G. Note 0 stands
    // for no key, although 12 is a C.
    struct Case {
        int note;
        const char* name;
    } cases[] = { { 0, "none" }, { 12, "C" }, { 60, "C" }, { 61, "C#" }, { 69, "A" }, { 127, "G" } };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtilities::localizedKeyStringForMIDINote(c.note), QString::fromLatin1(c.name))
            << c.note;
    EXPECT_EQ(
        StringUtilities::doubleLocalizedCaseInsensitiveCompare(QStringLiteral("abc"), QStringLiteral("ABC")),
        0);
    EXPECT_EQ(
        StringUtilities::doubleLocalizedCaseInsensitiveCompare(QStringLiteral("a"), QStringLiteral("B")), -1);
}

TEST(SameFile, EqualPathsOrSameInode)
{
    lwtest::ScratchDir scratch;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is linked.
    std::ofstream(scratch / "a") << "x";
    std::filesystem::create_hard_link(scratch / "a", scratch / "b");
    // Same content but an inode of its own, so it must not count as the same file.
    std::ofstream(scratch / "c") << "x";
    const QString a = QString::fromStdString((scratch / "a").string());
    EXPECT_TRUE(StringUtilities::refersToSameFileAsPath(a, a));
    EXPECT_TRUE(StringUtilities::refersToSameFileAsPath(a, QString::fromStdString((scratch / "b").string())));
    EXPECT_TRUE(
        StringUtilities::refersToSameFileAsPath(a, QString::fromStdString((scratch / "." / "a").string())));
    EXPECT_FALSE(
        StringUtilities::refersToSameFileAsPath(a, QString::fromStdString((scratch / "c").string())));
    EXPECT_FALSE(
        StringUtilities::refersToSameFileAsPath(a, QString::fromStdString((scratch / "missing").string())));
    // Equal path text must be enough here, without a file to look up.
    EXPECT_TRUE(
        StringUtilities::refersToSameFileAsPath(QStringLiteral("/nowhere"), QStringLiteral("/nowhere")));
}

TEST(Truncation, EndStyleCutsFromTheEndAndAppendsTheEllipsis)
{
    app();
    const AppKit::TextAttributes attrs { AppKit::boldSystemFontOfSize(9), QColor(Qt::black) };
    const AttributedString label(QStringLiteral("abcdef"), attrs);
    const AttributedString ellipsis
        = StringUtilities::createEllipsisUsingStyle(label, StringUtilities::kTruncateEnd);
    // Room for three letters and the ellipsis, so some of the six must go. Glyph widths depend on
    // the font at hand, hence the checks look at the shape of the result and not at exact letters.
    const float target = static_cast<float>(
        AttributedString(QStringLiteral("abc"), attrs).size().width() + ellipsis.size().width());

    const AttributedString end
        = StringUtilities::truncateToWidth(label, target, StringUtilities::kTruncateEnd);
    EXPECT_TRUE(end.string().endsWith(QChar(0x2026)));
    EXPECT_TRUE(QStringLiteral("abcdef").startsWith(end.string().chopped(1)));
    EXPECT_LT(end.size().width(), target + 0.01);

    const AttributedString start
        = StringUtilities::truncateToWidth(label, target, StringUtilities::kTruncateStart);
    EXPECT_TRUE(start.string().startsWith(QChar(0x2026)));
    EXPECT_TRUE(QStringLiteral("abcdef").endsWith(start.string().mid(1)));

    const AttributedString middle
        = StringUtilities::truncateToWidth(label, target, StringUtilities::kTruncateMiddle);
    EXPECT_TRUE(middle.string().contains(QChar(0x2026)));
    EXPECT_TRUE(middle.string().startsWith(u'a'));
    EXPECT_TRUE(middle.string().endsWith(u'f'));

    // Wide enough, no style, or a single character: unchanged.
    EXPECT_EQ(StringUtilities::truncateToWidth(label, 10000, StringUtilities::kTruncateEnd).string(),
        label.string());
    EXPECT_EQ(
        StringUtilities::truncateToWidth(label, 5, StringUtilities::kNoTruncation).string(), label.string());
    EXPECT_EQ(
        StringUtilities::truncateToWidth(AttributedString(QStringLiteral("a"), attrs), 0.5f, 3).string(),
        QStringLiteral("a"));
    // Far too narrow: only the ellipsis is left.
    EXPECT_EQ(StringUtilities::truncateToWidth(label, 0.0f, StringUtilities::kTruncateEnd).string(),
        QString(QChar(0x2026)));
}

TEST(Truncation, ComposedCharactersAreNeverSplit)
{
    // Eight UTF-16 units in four pairs of letter and accent, so the valid edges are 0, 2, 4, 6 and
    // 8.
    const QString text = QStringLiteral("e\u0301e\u0301e\u0301e\u0301");
    // Both ends move outwards to a pair edge: { 1, 1 } becomes { 0, 2 } and { 0, 3 } becomes { 0,
    // 4 }. { 6, 5 } is cut at the text's end, 8, and a start at that end gives { 0, 0 }.
    struct Case {
        Range in, out;
    } cases[] = { { { 1, 1 }, { 0, 2 } }, { { 0, 3 }, { 0, 4 } }, { { 6, 5 }, { 6, 2 } },
        { { 8, 1 }, { 0, 0 } }, { { 2, 2 }, { 2, 2 } } };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtilities::adjustRange(c.in, text, text.size()), c.out)
            << c.in.location << "," << c.in.length;
    EXPECT_EQ(StringUtilities::adjustRange({ 0, 1 }, text, 0), (Range { 0, 0 }));
}
