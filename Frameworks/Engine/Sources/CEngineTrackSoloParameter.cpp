/*
 * Writes a solo change to the strip's mix-engine track, then has the engine re-evaluate its solo
 * state. Both setters call setOnTrack before soloStateChanged, so updateSoloState runs with the
 * new value already in place. Output buses stay out of that evaluation.
 */
#include "CEngineTrackSoloParameter.h"

#include "CEngine.h"
#include "CEngineTrackBase.h"
#include "IEngineOutputBus.h"
#include "MixerAPI.h"

namespace loop
{

CEngineTrackSoloParameter::CEngineTrackSoloParameter(
    IEngineTrackBase* track, QZParameter* parameter, IEngine* engine, int converterKind)
    : CEngineParameter(parameter, engine, converterKind)
    , m_track(track)
{
}

CEngineTrackSoloParameter::~CEngineTrackSoloParameter() noexcept(false)
{
    m_track = nullptr;
}

void CEngineTrackSoloParameter::setCurrentValue(float value)
{
    auto* engine = dynamic_cast<CEngine*>(m_engine);
    // The old state has to be read before setOnTrack overwrites it: going from 0.0 to 1.0 changes
    // the count, setting 1.0 again does not.
    const bool soloed = value != 0.0f;
    // An output bus counts in the preview's solo requests, once per change of its own state.
    if (engine && dynamic_cast<IEngineOutputBus*>(m_track) && soloed != (getCurrentValue() != 0.0f))
        engine->changePreviewSoloCount(soloed);
    m_soloed = soloed;
    setOnTrack(value);
    soloStateChanged();
}

void CEngineTrackSoloParameter::postValueAtTime(float value, double positionInBeats)
{
    // Taken now, never as an event for the render thread (setTrackSwitchValue).
    setOnTrack(value);
    (void)positionInBeats;
    m_soloed = value != 0.0f;
    soloStateChanged();
}

void CEngineTrackSoloParameter::setOnTrack(float value)
{
    // Without a parameter or an engine the track is left alone, while the setters still go on to
    // soloStateChanged.
    if (!m_parameter || !m_engine)
        return;
    CEngineTrackBase::setTrackSwitchValue(m_parameter, value);
}

void CEngineTrackSoloParameter::detach()
{
    m_track = nullptr;
    CEngineParameter::detach();
}

void CEngineTrackSoloParameter::soloStateChanged()
{
    if (!m_track || dynamic_cast<IEngineOutputBus*>(m_track))
        return;
    if (auto* engine = dynamic_cast<CEngine*>(m_engine))
        engine->updateSoloState();
}

} // namespace loop
