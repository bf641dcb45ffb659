/*
 * Defines the named frame rates and classifies a rate by comparing it with them at four decimals.
 */
#include "CRate.h"

#include <cmath>
#include <initializer_list>

const double CRate::kUnknown = -1.0;
const double CRate::kFramesOnly = 100.0;
const double CRate::k24 = 24.0;
const double CRate::k25 = 25.0;
const double CRate::k50 = 50.0;
const double CRate::kNTSC24 = 24.0 / 1.001;
const double CRate::kNTSC30 = 30.0 / 1.001;
const double CRate::kNTSC60 = 60.0 / 1.001;
const double CRate::kNTSC24Rounded = 23.976;
const double CRate::kNTSC30Rounded = 29.97;
const double CRate::kNTSC60Rounded = 59.94;

bool CRate::isEqual(double other) const
{
    return std::llround(m_value * 10000.0) == std::llround(other * 10000.0);
}

bool CRate::isDropCapable() const
{
    // Both 60 forms are needed: 60/1.001 rounds to 599401, but 59.94 to 599400.
    return isEqual(kNTSC30) || isEqual(kNTSC30Rounded) || isEqual(kNTSC60) || isEqual(kNTSC60Rounded);
}

bool CRate::isNonStandard() const
{
    // Whole rates leave here, and so does the unknown rate, -1.0.
    if (m_value == std::floor(m_value))
        return false;
    for (double standard : { kNTSC30, kNTSC24, kNTSC60, kNTSC30Rounded, kNTSC24Rounded, kNTSC60Rounded }) {
        if (isEqual(standard))
            return false;
    }
    return true;
}
