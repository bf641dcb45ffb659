// The EuCon surfaces' text and fader conversions: UTF-8 labels reach the library whole in any
// locale, malformed bytes become replacement characters, and faders follow their decibel law.

#include "QZEuConText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace QZControlSurface::EuCon;

// Decodes labels into a guarded buffer and compares the resulting characters, then checks the
// fader law inside, at and beyond its range. The buffer has one cell more than the capacity passed
// on, so an overrun shows as a changed guard value. The capacity must be at least 1, since a
// terminating zero is expected within it.
std::vector<std::int32_t> widened(const char* text, std::size_t capacity)
{
    std::vector<std::int32_t> buffer(capacity + 1, 0x7777); // one guard beyond the capacity
    const std::size_t n = WidenUTF8(text, buffer.data(), capacity);
    EXPECT_EQ(buffer[capacity], 0x7777) << "nothing written past the capacity";
    EXPECT_EQ(buffer[n], 0) << "terminated";
    return std::vector<std::int32_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
}

TEST(EuConText, LabelsAreDecodedAsUTF8InTheCLocale)
{
    // A conversion that relied on the process locale could not decode the multi-byte labels here.
    std::setlocale(LC_ALL, "C");
    // Each byte that cannot be decoded gives its own replacement character, so the three-byte
    // surrogate gives three.
    const struct {
        const char* what;
        const char* text;
        std::size_t capacity;
        std::vector<std::int32_t> expected;
    } cases[] = {
        { "plain", "Kick", 32, { 'K', 'i', 'c', 'k' } },
        { "two-, three- and four-byte characters", "B\xC3\xA4ss \xE2\x82\xAC\xF0\x9F\x8E\xB8", 32,
            { 'B', 0xE4, 's', 's', ' ', 0x20AC, 0x1F3B8 } },
        { "cut at the capacity less one", "Overhead", 5, { 'O', 'v', 'e', 'r' } },
        { "a lone continuation byte", "a\x80z", 32, { 'a', 0xFFFD, 'z' } },
        { "a sequence cut by the end", "a\xE2\x82", 32, { 'a', 0xFFFD, 0xFFFD } },
        { "an overlong slash", "\xC0\xAF", 32, { 0xFFFD, 0xFFFD } },
        { "a surrogate", "\xED\xA0\x80", 32, { 0xFFFD, 0xFFFD, 0xFFFD } },
        { "null", nullptr, 32, {} },
        { "one cell holds only the zero", "Kick", 1, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(widened(c.text, c.capacity), c.expected) << c.what;
    EXPECT_EQ(WidenUTF8("Kick", nullptr, 8), 0u);
}

TEST(EuConText, FadersFollowTheirDecibelLaw)
{
    // The law is linear in decibels: (0 + 96) / 108 = 0.8889. Values outside -96..12 dB or 0..1
    // are held at the nearer end.
    EXPECT_NEAR(DecibelsToFader(0.0f), 96.0 / 108.0, 1e-6);
    EXPECT_NEAR(DecibelsToFader(0.0f), 0.8889, 1e-4);
    EXPECT_EQ(DecibelsToFader(-120.0f), 0.0f);
    EXPECT_EQ(DecibelsToFader(20.0f), 1.0f);
    EXPECT_EQ(FaderToDecibels(1.5f), 12.0f);
    EXPECT_EQ(FaderToDecibels(-1.0f), -96.0f);
    EXPECT_NEAR(FaderToDecibels(DecibelsToFader(-10.0f)), -10.0f, 1e-4);
    // NaN must come through as NaN rather than be clamped to an end of the range.
    EXPECT_TRUE(std::isnan(DecibelsToFader(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(FaderToDecibels(std::numeric_limits<float>::quiet_NaN())));
}

} // namespace
