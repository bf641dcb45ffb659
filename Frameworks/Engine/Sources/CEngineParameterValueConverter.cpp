/*
 * Turns mix-engine values into user values and back in place, through a converter picked by a
 * small kind number that converterKindForUnit derives from a unit code.
 */
#include "CEngineParameterValueConverter.h"

#include "EngineDecibels.h"

#include <cmath>

namespace loop
{

std::unique_ptr<CEngineParameterValueConverter> CEngineParameterValueConverter::makeForKind(int kind)
{
    switch (kind) {
    case 1:
        return std::make_unique<CEPVGainConverter>();
    case 2:
        return std::make_unique<CEPVPanConverter>();
    default:
        return nullptr;
    }
}

void CEPVGainConverter::fromEngineValue(float& value) const
{
    value = LinearToDB(value);
}

void CEPVGainConverter::toEngineValue(float& value) const
{
    value = DBToLinear(value);
}

void CEPVGainConverter::convertUnit(std::uint32_t& unit) const
{
    unit = 13;
}

void CEPVPanConverter::fromEngineValue(float& value) const
{
    // Rounds to the nearest whole number, halves going up: 0.256 gives floor(26.1) = 26, and
    // -0.125 gives floor(-12.0) = -12.
    value = std::floor(100.0f * value + 0.5f);
}

void CEPVPanConverter::toEngineValue(float& value) const
{
    value = value / 100.0f;
}

int converterKindForUnit(std::uint32_t unit)
{
    switch (unit) {
    case 14:
        return 1;
    case 18:
        return 2;
    default:
        return 0;
    }
}

} // namespace loop
