/*
 * Hands bypass changes straight to the owning strip: setCurrentValue goes through postValueAtTime
 * at beat 0.0, which ends in the strip's setBypass, and getBypassValue asks the strip again on
 * each call, so no copy of the state is kept here.
 */
#include "CEngineTrackBypassParameter.h"

#include "IEngineTrackBase.h"

namespace loop
{

CEngineTrackBypassParameter::CEngineTrackBypassParameter(IEngineTrackBase* track, IEngine* engine)
    : CEngineParameter(nullptr, engine, 0)
    , m_track(track)
{
}

CEngineTrackBypassParameter::~CEngineTrackBypassParameter() noexcept(false)
{
    m_track = nullptr;
}

void CEngineTrackBypassParameter::setCurrentValue(float value)
{
    postValueAtTime(value, 0.0);
}

void CEngineTrackBypassParameter::postValueAtTime(float value, double positionInBeats)
{
    if (m_track)
        m_track->setBypass(value != 0.0f, positionInBeats);
}

void CEngineTrackBypassParameter::copyName(CFStringRef* /*name*/) { }

void CEngineTrackBypassParameter::getRangeInfoWithFlags(
    float* /*minimum*/, float* /*maximum*/, float* /*defaultValue*/, UInt32* /*unit*/, UInt32* /*flags*/)
{
}

bool CEngineTrackBypassParameter::isRealtime()
{
    return true;
}

void CEngineTrackBypassParameter::detach()
{
    // The strip is not counted, so the pointer is cleared here; later changes are dropped and
    // getBypassValue answers 0.0.
    m_track = nullptr;
    CEngineParameter::detach();
}

float CEngineTrackBypassParameter::getBypassValue()
{
    return m_track && m_track->isBypassed() ? 1.0f : 0.0f;
}

} // namespace loop
