/*
 * Converts between amplitude ratios and decibels; for example, 0.5 becomes about -6.02 dB and
 * back.
 */
#include "DecibelConversions.h"

#include <cmath>

namespace loop
{

float DBToLinear(float decibels)
{
    return float(std::pow(10.0, double(decibels) / 20.0));
}

float LinearToDB(float linear)
{
    if (linear <= 0.0f)
        return -96.0f;
    return float(20.0 * std::log(double(linear)) / std::log(10.0));
}

} // namespace loop
