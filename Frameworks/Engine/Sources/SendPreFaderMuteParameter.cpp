/*
 * Joins the track mute's dependents on construction and leaves them on destruction.
 */
#include "SendPreFaderMuteParameter.h"

namespace loop
{

SendPreFaderMuteParameter::SendPreFaderMuteParameter(
    IEngineTrackBase* track, QZParameter* parameter, IEngine* engine, CEngineLinkedParameter* trackMute)
    : CEngineTrackMuteParameter(track, parameter, engine, 0)
    , m_trackMute(trackMute)
{
    if (m_trackMute)
        m_trackMute->addDependentParameter(this);
}

SendPreFaderMuteParameter::~SendPreFaderMuteParameter() noexcept(false)
{
    // The mute is still needed for this call, so the reference is reset only afterwards.
    if (m_trackMute)
        m_trackMute->removeDependentParameter(this);
    m_trackMute.reset();
}

} // namespace loop
