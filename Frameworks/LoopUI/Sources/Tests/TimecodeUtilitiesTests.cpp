// Time-representation label keys and the frame-rate menu values, as tables.

#include "TimecodeUtilities.h"

#include <gtest/gtest.h>

// Two tables feed TimecodeUtilities: integer codes from -1 to 8 go through both label functions,
// and frame rates go through the conversions to and from the menu's rounded values. The codes just
// outside the representation range, 0 and 8, pin what happens at its ends: no representation
// label, but still a ruler label.
TEST(TimecodeUtilities, LabelKeysOfRepresentationAndRulerCodes)
{
    struct Case {
        int code;
        const char* representationLabel; // null: none
        const char* rulerLabel;
    };
    const Case cases[] = {
        { -1, nullptr, "TimeRepMenu HH:MM:SS" },
        { 0, nullptr, "TimeRepMenu HH:MM:SS" },
        { 1, "TimeRepMenu Seconds", "TimeRepMenu Frames" },
        { 2, "TimeRepMenu Samples", "TimeRepMenu Drop Frames" },
        { 3, "TimeRepMenu Measures & Beats", "TimeRepMenu Non-drop Frames" },
        { 4, "TimeRepMenu HH:MM:SS", "TimeRepMenu Samples" },
        { 5, "TimeRepMenu Frames", "TimeRepMenu Seconds" },
        { 6, "TimeRepMenu Drop Frames", "TimeRepMenu HH:MM:SS" },
        { 7, "TimeRepMenu Non-drop Frames", "TimeRepMenu HH:MM:SS" },
        { 8, nullptr, "TimeRepMenu HH:MM:SS" },
    };
    for (const Case& c : cases) {
        const QString label = TimecodeUtilities::unlocalizedLabelStringForTimeRepUnits(c.code);
        // A null QString is expected, not merely an empty one: isNull() is false for an empty
        // string built from "".
        if (c.representationLabel)
            EXPECT_EQ(label, QString::fromLatin1(c.representationLabel)) << c.code;
        else
            EXPECT_TRUE(label.isNull()) << c.code;
        EXPECT_EQ(TimecodeUtilities::unlocalizedLabelStringForTimeRulerUnits(c.code),
            QString::fromLatin1(c.rulerLabel))
            << c.code;
    }
}

TEST(TimecodeUtilities, FrameRatesBetweenMenuValuesAndExactRates)
{
    struct Case {
        double rate;
        double menuItem; // the rate as the menu shows it
    };
    // 24000/1001 is about 23.976024, so it and the typed 23.976 both become 23.98. 59.9 is too far
    // from 59.94 to be taken for it and stays as it is.
    const Case toMenu[] = {
        { 24000.0 / 1001.0, 23.98 },
        { 30000.0 / 1001.0, 29.97 },
        { 60000.0 / 1001.0, 59.94 },
        { 23.976, 23.98 }, // the same to four decimals
        { 29.97, 29.97 },
        { 23.98, 23.98 },
        { 24.0, 24.0 },
        { 25.0, 25.0 },
        { 30.0, 30.0 },
        { 50.0, 50.0 },
        { 59.9, 59.9 },
    };
    for (const Case& c : toMenu)
        EXPECT_EQ(TimecodeUtilities::videoFrameRateToVideoFrameRateMenuItem(c.rate), c.menuItem) << c.rate;

    // The way back is not a full inverse: 23.976 becomes 23.98 above, but given as a menu item it
    // comes back unchanged.
    const Case fromMenu[] = {
        { 24000.0 / 1001.0, 23.98 },
        { 30000.0 / 1001.0, 29.97 },
        { 60000.0 / 1001.0, 59.94 },
        { 23.976, 23.976 }, // not a menu value
        { 24.0, 24.0 },
        { 25.0, 25.0 },
        { 30.0, 30.0 },
        { 50.0, 50.0 },
    };
    for (const Case& c : fromMenu)
        EXPECT_EQ(TimecodeUtilities::videoFrameRateMenuItemToVideoFrameRate(c.menuItem), c.rate)
            << c.menuItem;
}
