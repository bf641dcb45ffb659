/*
 * Translates between menu values, ruler codes and the values behind them, without any state. A
 * ruler code is first mapped to a time-representation code, and that code picks the label, so both
 * label functions share one table. The two rate functions read one table of pairs in opposite
 * directions.
 */
#include "TimecodeUtilities.h"

#include <cmath>
#include <iterator>

namespace
{

struct ExactRate {
    double menuItem;
    double exact;
};

constexpr ExactRate kExactRates[] = {
    { 23.98, 24000.0 / 1001.0 },
    { 29.97, 30000.0 / 1001.0 },
    { 59.94, 60000.0 / 1001.0 },
};

// The time-representation code a ruler code stands for.
int timeRepUnitsForRulerUnits(int timeRulerUnits)
{
    switch (timeRulerUnits) {
    case 1:
        return 5; // frames
    case 2:
        return 6; // drop frames
    case 3:
        return 7; // non-drop frames
    case 4:
        return 2; // samples
    case 5:
        return 1; // seconds
    default:
        return 4; // HH:MM:SS
    }
}

} // namespace

QString TimecodeUtilities::unlocalizedLabelStringForTimeRepUnits(int timeRepUnits)
{
    static const char* const kLabels[] = {
        "TimeRepMenu Seconds",
        "TimeRepMenu Samples",
        "TimeRepMenu Measures & Beats",
        "TimeRepMenu HH:MM:SS",
        "TimeRepMenu Frames",
        "TimeRepMenu Drop Frames",
        "TimeRepMenu Non-drop Frames",
    };
    // Codes count from 1 and the table from 0, so the check must come before the subtraction
    // below.
    if (timeRepUnits < 1 || timeRepUnits > int(std::size(kLabels)))
        return {};
    return QString::fromLatin1(kLabels[timeRepUnits - 1]);
}

QString TimecodeUtilities::unlocalizedLabelStringForTimeRulerUnits(int timeRulerUnits)
{
    return unlocalizedLabelStringForTimeRepUnits(timeRepUnitsForRulerUnits(timeRulerUnits));
}

double TimecodeUtilities::videoFrameRateMenuItemToVideoFrameRate(double menuItemRate)
{
    for (const ExactRate& rate : kExactRates) {
        // Equality is exact: 23.976 is not a menu value and comes back unchanged.
        if (menuItemRate == rate.menuItem)
            return rate.exact;
    }
    return menuItemRate;
}

double TimecodeUtilities::videoFrameRateToVideoFrameRateMenuItem(double framesPerSecond)
{
    // Rounding to ten-thousandths lets 23.976 match 24000/1001, as both give 239760. The menu
    // value 23.98 gives 239800 and passes through.
    const double scaled = std::round(framesPerSecond * 10000.0);
    for (const ExactRate& rate : kExactRates) {
        if (scaled == std::round(rate.exact * 10000.0))
            return rate.menuItem;
    }
    return framesPerSecond;
}
