#pragma once
// CRate: a frame rate in frames per second, with the rate classes timecodes need.

class CRate
{
public:
    static const double kUnknown; // -1.0
    static const double kFramesOnly; // 100.0: rates from here up count bare frames
    static const double k24; // 24.0, film
    static const double k25; // 25.0
    static const double k50; // 50.0
    static const double kNTSC24; // 24/1.001
    static const double kNTSC30; // 30/1.001
    static const double kNTSC60; // 60/1.001
    static const double kNTSC24Rounded; // 23.976
    static const double kNTSC30Rounded; // 29.97
    static const double kNTSC60Rounded; // 59.94

    CRate() = default;
    CRate(double value)
        : m_value(value)
    {
    }

    double getValue() const { return m_value; }
    operator double() const { return m_value; }

    // Equal to 1/10000: both times 10000 round (halves away from zero) to the same number.
    // 29.97 equals 30/1.001 and 23.976 equals 24/1.001; 59.94 does not equal 60/1.001.
    bool isEqual(double other) const;
    bool isUnknown() const { return isEqual(kUnknown); }
    // 30/1.001, 29.97, 60/1.001 or 59.94.
    bool isDropCapable() const;
    // Neither a whole number nor one of the six NTSC rates and their rounded forms.
    bool isNonStandard() const;

    double m_value = kUnknown;
};
