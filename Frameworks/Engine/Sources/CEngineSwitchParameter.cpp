/*
 * Answers the parameter interface from one bool: setCurrentValue reduces the float to on or off,
 * and both getters return that state, so the audio unit variant asks no audio unit.
 */
#include "CEngineSwitchParameter.h"

namespace loop
{

CEngineSwitchParameter::CEngineSwitchParameter()
    : CEngineParameter(nullptr, nullptr, 0)
{
}

void CEngineSwitchParameter::setCurrentValue(float value)
{
    // Compared with the stored 1.0 or 0.0, not with the float last passed: 0.5 on a switch already
    // on gets past this test and stores true again.
    if (value == getCurrentValue())
        return;
    m_on = value != 0.0f;
}

float CEngineSwitchParameter::getCurrentValue()
{
    return m_on ? 1.0f : 0.0f;
}

float CEngineSwitchParameter::getCurrentValueFromAudioUnit()
{
    return getCurrentValue();
}

// Timed changes are dropped and the current state stays.
void CEngineSwitchParameter::postValueAtTime(float, double) { }

void CEngineSwitchParameter::getRangeInfo(float* minimum, float* maximum, float* defaultValue, UInt32* unit)
{
    getRangeInfoWithFlags(minimum, maximum, defaultValue, unit, nullptr);
}

void CEngineSwitchParameter::getRangeInfoWithFlags(
    float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags)
{
    if (minimum)
        *minimum = 0.0f;
    if (maximum)
        *maximum = 1.0f;
    if (defaultValue)
        *defaultValue = 0.0f;
    if (unit)
        *unit = 2;
    if (flags)
        *flags = kWritable | kReadable;
}

bool CEngineSwitchParameter::isMeter()
{
    return false;
}

bool CEngineSwitchParameter::isRealtime()
{
    return true;
}

void CEngineSwitchParameter::detach() { }

} // namespace loop
