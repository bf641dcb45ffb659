/*
 * Keeps a gain parameter's own value apart from a master factor: the mixer holds the product of
 * the two, while callers read and write the value without the factor. Writes convert with toEngine
 * and then multiply by m_scale; reads divide by m_scale and then convert with fromEngine, so the
 * two paths undo each other in reverse order. The object registers with its master on construction
 * and leaves it on destruction.
 */
#include "CEngineScaledGainParameter.h"

#include "AudioFileUtilities.h"
#include "MixerAPI.h"

namespace loop
{

CEngineScaledGainParameter::CEngineScaledGainParameter(
    const CEngineMasterGainParameterRef& master, QZParameter* parameter, IEngine* engine, int converterKind)
    : CEngineParameter(parameter, engine, converterKind)
    , m_master(master)
{
    if (m_master)
        m_master->addScaledParameter(this);
}

CEngineScaledGainParameter::~CEngineScaledGainParameter() noexcept(false)
{
    // Unregistering comes before the reference is dropped, and noexcept(false) lets an exception
    // from it out instead of ending the process.
    if (m_master)
        m_master->removeScaledParameter(this);
    m_master.reset();
}

void CEngineScaledGainParameter::setMasterScale(float factor)
{
    // Read under the old factor, before m_scale changes. With no unit conversion, a value of 0.5
    // at factor 1 is stored as 0.5; at factor 0.5 it is rewritten as 0.25 and still reads as 0.5.
    const float userValue = getCurrentValue();
    m_scale = factor;
    setCurrentValue(userValue);
}

void CEngineScaledGainParameter::setCurrentValue(float value)
{
    if (!m_parameter)
        return;
    toEngine(value);
    if (flags() & kWritable)
        QZParameterSetCurrentValue(m_parameter, value * m_scale);
}

float CEngineScaledGainParameter::getCurrentValue()
{
    if (!m_parameter)
        return 0.0f;
    float value = 0.0f;
    if (flags() & kReadable) {
        if (OSStatus status = QZParameterGetCurrentValue(m_parameter, &value))
            raiseStatus(status, "QZParameterGetCurrentValue failed with %ld", long(status));
        value /= m_scale;
    }
    fromEngine(value);
    return value;
}

float CEngineScaledGainParameter::getCurrentValueFromAudioUnit()
{
    if (!m_parameter)
        return 0.0f;
    float value = 0.0f;
    if (flags() & kReadable) {
        if (OSStatus status = QZParameterGetCurrentValueFromAudioUnit(m_parameter, &value))
            raiseStatus(status, "QZParameterGetCurrentValueFromAudioUnit failed with %ld", long(status));
        value /= m_scale;
    }
    fromEngine(value);
    return value;
}

void CEngineScaledGainParameter::postValueAtTime(float value, double positionInBeats)
{
    if (!m_engine || !m_parameter)
        return;
    toEngine(value);
    // The factor is fixed when the event is posted; setMasterScale rewrites only the current
    // value.
    if (OSStatus status = QZParameterPostValueAtTime(m_parameter, value * m_scale, framesOf(positionInBeats)))
        raiseStatus(status, "QZParameterPostValueAtTime failed with %ld", long(status));
}

void CEngineScaledGainParameter::postRamp(float fromValue, double fromBeats, float toValue, double toBeats)
{
    if (!m_engine || !m_parameter)
        return;
    const double fromFrame = framesOf(fromBeats);
    const double toFrame = framesOf(toBeats);
    toEngine(fromValue);
    toEngine(toValue);
    if (OSStatus status
        = QZParameterPostRamp(m_parameter, fromValue * m_scale, fromFrame, toValue * m_scale, toFrame))
        raiseStatus(status, "QZParameterPostRamp failed with %ld", long(status));
}

} // namespace loop
