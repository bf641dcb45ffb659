/*
 * Splits a mute change three ways: to the linked dependents, to the strip's setMute and to the
 * strip's own mix-engine parameter, which a solo elsewhere may hold at 1.0. m_muted keeps the
 * user's choice throughout, and the getters answer from it while m_mutedBySolo is set.
 */
#include "CEngineTrackMuteParameter.h"

#include "CEngineTrackBase.h"
#include "IEngineTrackBase.h"
#include "MixerAPI.h"

#include <utility>

namespace loop
{

namespace
{

bool isOn(float value)
{
    return value != 0.0f; // NaN counts as on
}

} // namespace

template <class Call> void CEngineTrackMuteParameter::toDependentsOnly(Call call)
{
    // The own parameter is null only during the call; it has to come back on a throw too, or later
    // changes would no longer reach the track.
    QZParameter* own = std::exchange(m_parameter, nullptr);
    try {
        call();
    } catch (...) {
        m_parameter = own;
        throw;
    }
    m_parameter = own;
}

CEngineTrackMuteParameter::CEngineTrackMuteParameter(
    IEngineTrackBase* track, QZParameter* parameter, IEngine* engine, int converterKind)
    : CEngineLinkedParameter(parameter, engine, converterKind)
    , m_track(track)
{
}

CEngineTrackMuteParameter::~CEngineTrackMuteParameter() noexcept(false)
{
    m_track = nullptr;
}

bool CEngineTrackMuteParameter::ownerIsSoloed()
{
    if (!m_track)
        return false;
    IEngineParameterRef solo = m_track->getParameter(3);
    return solo && solo->getCurrentValue() != 0.0f;
}

void CEngineTrackMuteParameter::setCurrentValue(float value)
{
    // The dependents and the strip first; the own mix-engine parameter last, held by a solo.
    toDependentsOnly([&] { CEngineLinkedParameter::setCurrentValue(value); });
    if (m_track)
        m_track->setMute(value, 0.0);
    m_muted = isOn(value);
    // Held by a solo, a value of 0.0 clears m_muted but the track still gets 1.0; if the owner is
    // soloed itself, the track gets 0.0.
    if (m_engine && m_parameter)
        applyToTrack(m_mutedBySolo && !ownerIsSoloed() ? 1.0f : value);
}

void CEngineTrackMuteParameter::applyToTrack(float value)
{
    CEngineTrackBase::setTrackSwitchValue(m_parameter, value);
}

float CEngineTrackMuteParameter::getCurrentValue()
{
    if (m_mutedBySolo)
        return m_muted ? 1.0f : 0.0f;
    return CEngineLinkedParameter::getCurrentValue();
}

float CEngineTrackMuteParameter::getCurrentValueFromAudioUnit()
{
    if (m_mutedBySolo)
        return m_muted ? 1.0f : 0.0f;
    return CEngineLinkedParameter::getCurrentValueFromAudioUnit();
}

void CEngineTrackMuteParameter::postValueAtTime(float value, double positionInBeats)
{
    if (m_track)
        m_track->setMute(value, positionInBeats);
    toDependentsOnly([&] { CEngineLinkedParameter::postValueAtTime(value, positionInBeats); });
    if (!m_mutedBySolo && m_engine && m_parameter) // a solo holds the own parameter
        applyToTrack(value);
    m_muted = isOn(value);
}

void CEngineTrackMuteParameter::detach()
{
    m_track = nullptr;
    CEngineLinkedParameter::detach();
}

void CEngineTrackMuteParameter::setMutedBySolo(bool heldBySolo)
{
    const float own = m_muted ? 1.0f : 0.0f;
    // With the user's mute off, a hold gives 1.0 and its end gives 0.0 again; with it on, both
    // give 1.0.
    const float value = !ownerIsSoloed() && heldBySolo ? 1.0f : own;
    const bool muted = m_muted;
    m_mutedBySolo = false; // set the value through unheld
    CEngineLinkedParameter::setCurrentValue(value);
    // The 1.0 of a hold must not become the user's state, which the next call reads to end the
    // hold.
    m_muted = muted;
    m_mutedBySolo = heldBySolo;
}

} // namespace loop
