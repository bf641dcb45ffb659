// The file preview: the preview track, its start and stop beside the timeline, and the reset
// before playback starts.

#include "CEngine.h"

#include <CoreFoundation/DroppedException.h>

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "CException.h"
#include "CTransportSuspension.h"
#include "MixerAPI.h"

#include <algorithm>
#include <utility>

namespace loop
{

namespace
{

// The send parameters pushed to the mix engine again after a reset, in this order.
constexpr int kSendParametersToPush[] = { 9, 10, 11, 12, 13, 0 };

} // namespace

IEngineTrackBaseRef CEngine::getPreviewTrack(const CSequencedObjectRef& section)
{
    rurize::CAutoMutex hold(m_previewMutex);
    try {
        std::uint32_t channels = m_previewTrack ? m_previewTrack->getNumChannels() : minMixerChannels();
        for (const auto& strip : m_outputBuses)
            if (auto* bus = dynamic_cast<CEngineOutputBus*>(strip.get()))
                channels = std::max(channels, bus->getFirstOutputChannel() + bus->getNumChannels());
        if (m_previewTrack && m_previewTrack->getNumChannels() == channels) {
            auto* track = dynamic_cast<IEngineTrack*>(m_previewTrack.get());
            if (section && track)
                track->newAudioSection(section);
            m_previewTrack->setPannerUIMode('6chn');
            if (auto* main = dynamic_cast<CEngineOutputBus*>(getMainOutputBus().get()))
                main->setPreviewMuteLink(true);
            return m_previewTrack;
        }
        CTransportSuspension suspension(*this);
        // The old track leaves the mixer before the new one joins it.
        dropPreviewTrack();
        CEngineTrackRef track(new CEngineTrack(this, getMainOutputBus(), std::max(channels, 2u), nullptr));
        m_previewTrack = track;
        track->setIsPreviewTrack(true);
        // Another width: the pan values stay behind.
        if (m_previewSettings)
            track->applyTrackSettings(*m_previewSettings, false);
        if (section)
            track->newAudioSection(section);
        suspension.resume();
    } catch (...) {
        // A half-made track is no preview track.
        reportDroppedException("the preview track could not be made");
        IEngineTrackBaseRef failed = m_previewTrack;
        m_previewTrack.reset();
        if (failed) {
            try {
                failed->trackIsInvalid();
            } catch (...) {
                // It goes with its reference.
                reportDroppedException("a half-made preview track could not leave the mixer");
            }
        }
    }
    return m_previewTrack;
}

void CEngine::dropPreviewTrack()
{
    const IEngineTrackBaseRef old = std::move(m_previewTrack);
    m_previewTrack.reset();
    if (!old)
        return;
    // One without a mix-engine track (its plug pulled) has nothing newer to give.
    if (auto* track = dynamic_cast<CEngineTrackBase*>(old.get()); track && track->getQZTrack())
        m_previewSettings = track->readTrackSettings();
    old->trackIsInvalid();
}

void CEngine::startPreviewPlay(float tempo)
{
    if (m_playingManually.load())
        rurize::CParamException("CEngine::startPreviewPlay: we're playing manually!").raise();
    if (!m_previewTrack || isPreviewPlaying())
        return;
    if (!isPlaying()) {
        resetPlayback();
        if (auto* track = dynamic_cast<CEngineTrack*>(m_previewTrack.get()))
            track->getTempoState()->change([tempo](TrackTempo& state) { state.tempo = tempo; });
        if (OSStatus status = QZMixerSetPlaybackSpeed(m_masterMixer, m_playbackSpeed))
            raiseStatus(status, "QZMixerSetPlaybackSpeed failed with %ld", long(status));
        if (OSStatus status = QZTransportStart(m_transport))
            raiseStatus(status, "QZTransportStart failed with %ld", long(status));
    }
    m_previewPlaying.store(true);
}

void CEngine::stopPreviewPlay()
{
    if (!isPreviewPlaying())
        return;
    if (auto* track = dynamic_cast<CEngineTrack*>(m_previewTrack.get())) {
        // Silence from the start: the preview ends at once with a short fade.
        track->cueAudioSection(CSequencedObjectRef(), 0.0, 0.0, 0.0, false, 1.0, 1.0, -1.0);
        if (isPlaying()) {
            m_renderHostTime.store(0, std::memory_order_relaxed);
            m_previewPlaying.store(false);
            return;
        }
        track->flushCues();
    }
    if (!isPlaying()) {
        stopAndWait();
        readAndDiscardMeterLevels();
        if (OSStatus status = QZMixerReset(m_masterMixer))
            raiseStatus(status, "QZMixerReset failed with %ld", long(status));
        // The framework sends the tempo list again before the next start.
        rurize::CAutoMutex hold(m_graphMutex);
        m_tempoMap.clear();
    }
    m_renderHostTime.store(0, std::memory_order_relaxed);
    m_previewPlaying.store(false);
}

void CEngine::resetPlayback()
{
    if (isPreviewOrTimelinePlaying())
        return;
    const double beat = getPlayheadLocation();
    if (OSStatus status = QZMixerReset(m_masterMixer))
        raiseStatus(status, "QZMixerReset failed with %ld", long(status));
    for (const auto& strip : m_tracks) {
        auto* track = dynamic_cast<IEngineTrack*>(strip.get());
        if (!track)
            continue;
        for (std::uint32_t index = 0; index < track->getNumSends(); ++index) {
            IEngineSendRef send = track->getSend(index);
            if (!send)
                continue;
            for (int kind : kSendParametersToPush) {
                IEngineParameterRef parameter = send->getParameter(kind);
                if (!parameter)
                    rurize::raiseNullPointer("send parameter");
                parameter->setCurrentValue(parameter->getCurrentValue());
            }
        }
    }
    locate(beat);
    applyDownMix(false);
}

} // namespace loop
