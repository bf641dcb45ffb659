#pragma once
// A number field with limits that refuses, keystroke by keystroke and with a beep, text that
// cannot become a valid value: too long for the limits, too many decimals, a sign or digit that
// no further typing can bring into range. Main thread.
//
// Set up in this order: the combined format (setFormat), then setMinimumFromDouble and
// setMaximumFromDouble, which overwrite the lengths that scanning the formats raised.

#include <AppKit/NumberFormatter.h>

#include <cstdint>

struct ValidNumberDescription {
    std::uint32_t maxLength = 0; // characters of the format that take space
    std::uint32_t maxInteger = 0; // digit places before the decimal point
    std::uint32_t maxFractional = 0; // digit places after it
};

class ValidNumberFormatter : public AppKit::NumberFormatter
{
public:
    void setMinimumFromDouble(double minimum);
    void setMaximumFromDouble(double maximum);
    void setPositiveFormat(const QString& format) override;
    void setNegativeFormat(const QString& format) override;
    void updatePositiveFormat();
    void updateNegativeFormat();

    // Counts "#" and "0" as digit places (fractional after a "."), "." and any other character
    // as taking space, "," as nothing. The literal ".", not the locale's separator.
    static void _scanFormat(const QString& format, ValidNumberDescription& description);
    // Characters of the integer part of a limit: 1 for 0, else floor(|log10 |d||) + 1, plus 1 for
    // a minus sign.
    static std::uint32_t integerLength(double limit);

    // error receives the reason, on acceptance too. newEditingString is never written.
    bool isPartialStringValid(
        const QString& partial, QString* newEditingString, QString* error) const override;

    std::uint32_t maxLengthForMinimumValue() const { return m_maxLengthForMinimumValue; }
    std::uint32_t maxLengthForMaximumValue() const { return m_maxLengthForMaximumValue; }
    const ValidNumberDescription& positiveDescription() const { return m_positive; }
    const ValidNumberDescription& negativeDescription() const { return m_negative; }

private:
    std::uint32_t m_maxLengthForMinimumValue = 0;
    std::uint32_t m_maxLengthForMaximumValue = 0;
    ValidNumberDescription m_negative;
    ValidNumberDescription m_positive;
};
