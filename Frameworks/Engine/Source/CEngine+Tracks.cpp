// The engine's bookkeeping of its strips: solo state and the preview's solo requests.

#include "CEngine.h"

#include "CEngineTrackMuteParameter.h"

namespace loop
{

namespace
{

bool isSoloed(const IEngineTrackBaseRef& strip)
{
    IEngineParameterRef solo = strip ? strip->getParameter(3) : IEngineParameterRef();
    return solo && solo->getCurrentValue() != 0.0f;
}

} // namespace

void CEngine::updateSoloState()
{
    bool anySolo = false;
    for (const auto* list : { &m_tracks, &m_sendBuses })
        for (const auto& strip : *list)
            anySolo = anySolo || isSoloed(strip);
    for (const auto* list : { &m_tracks, &m_sendBuses })
        for (const auto& strip : *list) {
            if (!strip)
                continue;
            IEngineParameterRef mute = strip->getParameter(2);
            if (auto* trackMute = dynamic_cast<CEngineTrackMuteParameter*>(mute.get()))
                trackMute->setMutedBySolo(anySolo);
        }
}

void CEngine::changePreviewSoloCount(bool more)
{
    if (more) {
        if (m_previewSoloCount++ == 0)
            setPreviewTrackSolo(true);
        return;
    }
    // Automation changes a bus's solo without counting, so a release may come unpaired.
    if (m_previewSoloCount == 0)
        return;
    if (--m_previewSoloCount == 0)
        setPreviewTrackSolo(false);
}

void CEngine::setPreviewTrackSolo(bool on)
{
    if (m_previewTrack)
        m_previewTrack->getParameter(3)->setCurrentValue(on ? 1.0f : 0.0f);
}

} // namespace loop
