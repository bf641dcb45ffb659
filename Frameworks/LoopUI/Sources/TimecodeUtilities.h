#pragma once
// Label keys of the time-representation codes, and the frame-rate values of a video frame-rate
// menu against the exact NTSC-family rates. The keys are unlocalized: callers look them up.

#include <QString>

class TimecodeUtilities
{
public:
    // "TimeRepMenu Seconds" for 1 ... "TimeRepMenu Non-drop Frames" for 7; null for any other code.
    static QString unlocalizedLabelStringForTimeRepUnits(int timeRepUnits);
    // The label of the representation a ruler code stands for; HH:MM:SS for unknown codes.
    static QString unlocalizedLabelStringForTimeRulerUnits(int timeRulerUnits);

    // Frames per second. 23.98, 29.97 and 59.94 (exactly) become 24000/1001, 30000/1001 and
    // 60000/1001; every other value is returned unchanged.
    static double videoFrameRateMenuItemToVideoFrameRate(double menuItemRate);
    // A rate that matches an exact one to four decimals becomes its menu value; others unchanged.
    static double videoFrameRateToVideoFrameRateMenuItem(double framesPerSecond);
};
