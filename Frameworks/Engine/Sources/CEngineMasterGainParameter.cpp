/*
 * Keeps one linear gain factor and hands it to each registered scaled gain parameter whenever the
 * factor, the registrations or the override change. The base class gets a null mix-engine
 * parameter, so values, name and range are answered here, while its converter still translates
 * between user and linear values. A value set under the override is stored aside and pushed once
 * the override ends.
 */
#include "CEngineMasterGainParameter.h"

#include "CEngineScaledGainParameter.h"
#include "EngineDecibels.h"

#include <algorithm>

namespace loop
{

// m_savedGain can copy m_gain because m_gain is declared first in the class; with the declarations
// swapped it would read an uninitialised value.
CEngineMasterGainParameter::CEngineMasterGainParameter(IEngine* engine, int converterKind)
    : CEngineParameter(nullptr, engine, converterKind)
    , m_gain(DBToLinear(kStartDecibels))
    , m_savedGain(m_gain)
{
}

CEngineMasterGainParameter::~CEngineMasterGainParameter() noexcept(false) = default;

void CEngineMasterGainParameter::setCurrentValue(float value)
{
    toEngine(value);
    if (m_unityOverride) {
        m_savedGain = value;
        return;
    }
    m_gain = value;
    pushFactor();
}

float CEngineMasterGainParameter::getCurrentValue()
{
    float value = m_unityOverride ? 1.0f : m_gain;
    fromEngine(value);
    return value;
}

float CEngineMasterGainParameter::getCurrentValueFromAudioUnit()
{
    return getCurrentValue();
}

void CEngineMasterGainParameter::postValueAtTime(float, double) { }

void CEngineMasterGainParameter::copyName(CFStringRef* name)
{
    if (name)
        *name = CFStringCreateWithCString(kCFAllocatorDefault, "Master Gain", kCFStringEncodingUTF8);
}

void CEngineMasterGainParameter::getRangeInfoWithFlags(
    float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags)
{
    // The range is in decibels; without a gain converter users see the linear factors.
    const bool decibels = isGainConverted();
    const auto user = [&](float dB) { return decibels ? dB : DBToLinear(dB); };
    // Without a converter the minimum is 0, not the linear form of -96 dB, so full silence lies
    // within the range.
    if (minimum)
        *minimum = decibels ? kMinimumDecibels : 0.0f;
    if (maximum)
        *maximum = user(kMaximumDecibels);
    if (defaultValue)
        *defaultValue = user(kStartDecibels);
    if (unit)
        *unit = 13;
    if (flags)
        *flags = 0xC8000000u;
}

void CEngineMasterGainParameter::addScaledParameter(CEngineScaledGainParameter* parameter)
{
    m_scaledParameters.push_back(parameter);
    pushFactor();
}

// A parameter added twice is listed twice, and each call takes out one entry; an unknown one
// changes nothing.
void CEngineMasterGainParameter::removeScaledParameter(CEngineScaledGainParameter* parameter)
{
    auto it = std::find(m_scaledParameters.begin(), m_scaledParameters.end(), parameter);
    if (it == m_scaledParameters.end())
        return;
    m_scaledParameters.erase(it);
    pushFactor();
}

void CEngineMasterGainParameter::setUnityOverride(bool on)
{
    // A repeated switch must stop here: a second "on" would save the forced 1.0 over the real
    // gain.
    if (on == m_unityOverride)
        return;
    m_unityOverride = on;
    if (on) {
        m_savedGain = m_gain;
        m_gain = 1.0f;
    } else {
        m_gain = m_savedGain;
    }
    pushFactor();
}

void CEngineMasterGainParameter::pushFactor()
{
    for (CEngineScaledGainParameter* parameter : m_scaledParameters)
        parameter->setMasterScale(m_gain);
}

} // namespace loop
