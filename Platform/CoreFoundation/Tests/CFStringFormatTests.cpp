/*
 * Checks the printf-style formatting of CFString, including %@ and numbered arguments, by
 * comparing results as UTF-8 text. Most tests build a table of expected and actual strings with
 * fmt, which sends a C format and its arguments through CFStringCreateWithFormatAndArguments, and
 * hand it to check, which reports mismatches by row. The locale test changes LC_NUMERIC, which is
 * process-wide, and restores it before its checks run.
 */
#include <CoreFoundation/CFString.h>
#include <gtest/gtest.h>

#include "CFTestSupport.h"
#include "TestScratch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using cftest::Owned;
using cftest::utf8;

// The UTF-8 result of formatting with a format given as UTF-8.
std::string fmt(const char* format, ...)
{
    // The arguments are read by the types the format names, so a call must pass exactly those
    // after the usual promotions: an Owned goes in as dot.get(), and %qd takes 7LL. The text is
    // returned as a std::string, so both CF objects can be released on return.
    Owned f(CFStringCreateWithCString(nullptr, format, kCFStringEncodingUTF8));
    va_list args;
    va_start(args, format);
    Owned s(CFStringCreateWithFormatAndArguments(nullptr, nullptr, static_cast<CFStringRef>(f.get()), args));
    va_end(args);
    return utf8(static_cast<CFStringRef>(s.get()));
}

struct Case {
    std::string expected;
    std::string actual;
};

void check(const std::vector<Case>& cases)
{
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

} // namespace

TEST(CFStringFormat, IntegerConversionsWithFlagsWidthsAndLengths)
{
    // Length modifiers narrow the promoted int before printing: for %hhd 300 becomes 300 - 256 =
    // 44 and 255 becomes -1, and for %hu 70000 becomes 70000 - 65536 = 4464. A negative width from
    // an argument, here -4, means left-justified in 4 columns.
    check({
        { "42 -7", fmt("%d %i", 42, -7) },
        { "[   42][42   ][00042][+42][ 42]", fmt("[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42) },
        { "-9223372036854775808", fmt("%ld", LONG_MIN) },
        { "9223372036854775807", fmt("%lld", LLONG_MAX) },
        { "4294967295 18446744073709551615", fmt("%u %lu", UINT_MAX, ULONG_MAX) },
        { "ff FF 0xff deadbeefcafe", fmt("%x %X %#x %lx", 255u, 255u, 255u, 0xdeadbeefcafeul) },
        { "44 4464 -1", fmt("%hhd %hu %hhd", 300, 70000, 255) },
        { "12 -3 7", fmt("%zu %zd %qd", size_t(12), ssize_t(-3), 7LL) },
        { "[   7][7   ][007]", fmt("[%*d][%*d][%.*d]", 4, 7, -4, 7, 3, 7) },
        { "17", fmt("%o", 15u) },
        { "100%", fmt("%d%%", 100) },
    });
}

TEST(CFStringFormat, FloatingPointConversions)
{
    check({
        { "3.500000", fmt("%f", 3.5) },
        { "3.14 [  2.50]", fmt("%.2f [%6.2f]", 3.14159, 2.5) },
        { "0.0001 1e+20 1.5", fmt("%g %g %g", 0.0001, 1e20, 1.5) },
        { "1.234568e+04 1.2E+04", fmt("%e %.1E", 12345.678, 12345.678) },
        { "2.5", fmt("%Lg", 2.5L) },
        { "-inf nan", fmt("%f %f", -HUGE_VAL, NAN) },
    });
}

TEST(CFStringFormat, TextConversions)
{
    const char unterminated[3] = { 'a', 'b', 'c' }; // ASan catches a read past it
    const UniChar bullet[] = { 0x2022 };
    Owned dot(CFStringCreateWithCharacters(nullptr, bullet, 1));
    check({
        { "loop", fmt("%s", "loop") },
        { "(null)", fmt("%s", static_cast<const char*>(nullptr)) },
        { "ab", fmt("%.2s", unterminated) },
        { "[  abc][abc  ]", fmt("[%5s][%-5s]", "abc", "abc") },
        { "caf\xC3\xA9", fmt("%s", "caf\xC3\xA9") },
        { "\xE2\x80\xA2", fmt("%s", "\xA5") }, // not UTF-8: read as MacRoman
        { "A", fmt("%c", 'A') },
        { "\xE2\x82\xAC", fmt("%lc", wint_t(0x20AC)) },
        { "wide \xC3\xA9", fmt("%ls", L"wide \u00e9") },
        { "Tempo 120", fmt("%@ %d", CFSTR("Tempo"), 120) },
        { "\xE2\x80\xA2", fmt("%@", dot.get()) },
        { "(null)", fmt("%@", static_cast<CFTypeRef>(nullptr)) },
        { "<CFNull>", fmt("%@", kCFNull) },
        { "[   ab][ab   ][ab]", fmt("[%5@][%-5@][%.2@]", CFSTR("ab"), CFSTR("ab"), CFSTR("abc")) },
        { "0x0", fmt("%p", static_cast<void*>(nullptr)) },
        { "0x1234abcd", fmt("%p", reinterpret_cast<void*>(std::uintptr_t(0x1234abcd))) },
    });
}

TEST(CFStringFormat, ArgumentTextIsNeverReadAsAFormat)
{
    int untouched = 7;
    // Text that arrives through %@ or %s is copied out and not scanned again. An unknown
    // conversion uses up no argument either: after %k and %1$k, the %d still reads 5.
    check({
        { "%s%n%@ 1", fmt("%@ %d", CFSTR("%s%n%@"), 1) },
        { "%x%p", fmt("%s", "%x%p") },
        { "before  after", fmt("before %n after", &untouched) }, // %n writes nothing
        { "%k %1$k 5", fmt("%k %1$k %d", 5) }, // unknown conversions stay as written
        { "tail %", fmt("tail %") },
        { "tail %5l", fmt("tail %5l") },
    });
    EXPECT_EQ(untouched, 7);
}

TEST(CFStringFormat, FormatsIgnoreTheUserNumberLocale)
{
    // A German locale writes 2,5; build one with localedef when none is installed.
    lwtest::ScratchDir scratch;
    // Copied at once, because a later setlocale call may overwrite the string this pointer leads
    // to.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        std::string command
            = "localedef -i de_DE -f UTF-8 '" + (scratch / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "no German locale and no localedef";
        // LOCPATH makes glibc look for locales in the scratch directory. It is needed just for the
        // next setlocale call and is cleared before the skip below can leave the test.
        setenv("LOCPATH", scratch.path().c_str(), 1);
        const bool made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        unsetenv("LOCPATH");
        if (!made)
            GTEST_SKIP() << "the German locale could not be loaded";
    }
    // Everything that depends on the locale is computed here, before the old one is restored.
    // snprintf follows LC_NUMERIC and so proves that the comma is in force, while the CFString
    // calls must keep to the point in both directions.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    std::string formatted = fmt("%.1f %g", 2.5, 0.25);
    Owned s(CFStringCreateWithCString(nullptr, "2.5", kCFStringEncodingASCII));
    double parsed = CFStringGetDoubleValue(static_cast<CFStringRef>(s.get()));
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_STREQ(probe, "2,5"); // the locale is really in force
    EXPECT_EQ(formatted, "2.5 0.25");
    EXPECT_EQ(parsed, 2.5);
}

TEST(CFStringFormat, AppendFormatAddsToAMutableString)
{
    Owned m(CFStringCreateMutable(nullptr, 0));
    auto ms = static_cast<CFMutableStringRef>(const_cast<void*>(m.get()));
    CFStringAppendFormat(ms, nullptr, CFSTR("%d-"), 1);
    CFStringAppendFormat(ms, nullptr, CFSTR("%@"), CFSTR("two"));
    EXPECT_EQ(utf8(ms), "1-two");
    // The string may be its own format.
    CFStringAppendFormat(ms, nullptr, ms);
    EXPECT_EQ(utf8(ms), "1-two1-two");
    Owned direct(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s=%u"), "n", 3u));
    EXPECT_EQ(utf8(static_cast<CFStringRef>(direct.get())), "n=3");
    EXPECT_EQ(CFStringCreateWithFormat(nullptr, nullptr, nullptr), nullptr);
}

TEST(CFStringFormat, NumberedArgumentsAreReadWithTheTypesTheirConversionsName)
{
    // Reaching argument 3 means stepping over 1 and 2, so their types must be known from other
    // conversions in the same format. Width and precision can be numbered too: %2$*1$@ takes width
    // 4 from argument 1 and pads "ab" to "  ab". Numbers 0 and 65 are refused and their
    // conversions stay as written; %0$d uses up nothing, so the %d after it reads 4.
    check({
        { "b a", fmt("%2$@ %1$@", CFSTR("a"), CFSTR("b")) },
        { "2.5 7 x 7", fmt("%3$.1f %1$d %2$s %1$d", 7, "x", 2.5) },
        { "18446744073709551615 one", fmt("%2$qu %1$@", CFSTR("one"), ULLONG_MAX) },
        { "[  ab][9]", fmt("[%2$*1$@][%3$d]", 4, CFSTR("ab"), 9) },
        { "[3.14]", fmt("[%2$.*1$f]", 2, 3.14159) },
        { "a 5 6", fmt("%1$@ %d %d", CFSTR("a"), 5, 6) }, // unnumbered ones go on after the last
        // No conversion names argument 2, so its type is unknown: nothing from there on is read.
        { "a %3$d", fmt("%1$@ %3$d", CFSTR("a"), 1, 2) },
        { "%65$d", fmt("%65$d", 1) },
        { "%0$d 4", fmt("%0$d %d", 4) },
    });
}

TEST(CFStringFormat, EveryOrderOfNumberedArgumentsGivesTheSameValues)
{
    const std::array<std::string, 7> conversions
        = { "%1$@", "%2$@", "%3$qu", "%4$@", "%5$qu", "%6$@", "%7$.1f" };
    const std::array<std::string, 7> values
        = { "Disc", "12.5 GB", "13421772800", "50.0 GB", "53687091200", "25.0%", "25.0" };
    // Must start sorted: next_permutation stops after the last order in sequence, so this start
    // covers 7! = 5040 orders.
    std::array<int, 7> order = { 0, 1, 2, 3, 4, 5, 6 };
    do {
        std::string format, expected;
        for (int k : order) {
            format += conversions[std::size_t(k)] + "|";
            expected += values[std::size_t(k)] + "|";
        }
        // The arguments keep their places while the format changes. Pointers, 64-bit integers and
        // a double are mixed, and 13421772800 does not fit in 32 bits, so a wrong type or size
        // shows up. ASSERT ends the test at the first bad order.
        ASSERT_EQ(fmt(format.c_str(), CFSTR("Disc"), CFSTR("12.5 GB"), 13421772800ULL, CFSTR("50.0 GB"),
                      53687091200ULL, CFSTR("25.0%"), 25.0),
            expected)
            << format;
    } while (std::next_permutation(order.begin(), order.end()));
}
