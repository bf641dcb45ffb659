/*
 * Tracks the playback position and records each request made of the sequencer. A preroll takes the
 * model from the middleman and resets the buffered position, the tempo and any scheduled silence;
 * slices then push the buffered position forward. The loop offset is kept in beats and, through
 * the model, in seconds.
 */
#include "MiddleManSequencer.h"

#include "MiddleMan.h"
#include "MiddlemanCallRecorder.h"
#include "MiddlemanThread.h"

#include <LoopModel.h>

MiddleManSequencer::~MiddleManSequencer() = default;

void MiddleManSequencer::start()
{
    m_playing.store(true, std::memory_order_release);
    recordMiddlemanCall(QStringLiteral("sequencer.start"));
}

void MiddleManSequencer::stop()
{
    m_playing.store(false, std::memory_order_release);
    recordMiddlemanCall(QStringLiteral("sequencer.stop"));
}

std::int32_t MiddleManSequencer::setCurrentPattern(std::int32_t pattern)
{
    // The exchange swaps and reads in one step, so no change from another thread can slip between
    // the old value and the new.
    return m_currentPattern.exchange(pattern, std::memory_order_acq_rel);
}

void MiddleManSequencer::setMainTimelineLoopOffset(double offset, bool isInPlaybackLoopRegion)
{
    m_mainTimelineLoopOffset.store(offset, std::memory_order_release);
    m_inAPBLoop.store(isInPlaybackLoopRegion, std::memory_order_release);
    // Must follow the store of the offset, which updateOffsetSeconds reads back.
    updateOffsetSeconds();
}

void MiddleManSequencer::updateOffsetSeconds()
{
    // Without a model there is no tempo to convert with, so the seconds fall to 0 while the beats
    // keep their value.
    m_mainTimelineLoopOffsetSeconds = m_model ? m_model->beatsToSeconds(mainTimelineLoopOffset()) : 0.0;
}

void MiddleManSequencer::doSliceOnSequencerThread()
{
    if (m_middleMan && m_middleMan->thread())
        m_middleMan->thread()->runOnceOnTimerThread();
}

void MiddleManSequencer::scheduleSilenceFrom(double beat)
{
    // The first request since a preroll is taken whatever its beat; later ones can only lower it.
    // Requests for 16, 12 and 20 leave 12.
    if (!m_scheduleSilence || beat < m_scheduleSilenceBeats)
        m_scheduleSilenceBeats = beat;
    m_scheduleSilence = true;
}

void MiddleManSequencer::preRollEngineFrom(double beat)
{
    m_prerolling = true;
    // Without a middleman, the model from an earlier call stays in use.
    if (m_middleMan)
        m_model = m_middleMan->modelForPlayback();
    // Clearing the flag is enough: the old beat is ignored once the flag is down.
    m_scheduleSilence = false;
    m_startedAt = beat;
    // Stored unconditionally, unlike in bufferSliceEngineTo, so a preroll can move the position
    // back.
    m_bufferedUpTo.store(beat, std::memory_order_release);
    m_lastTempo = 0.0f;
    recordMiddlemanCall(QStringLiteral("sequencer.preRollEngineFrom"), beat);
    m_prerolling = false;
}

void MiddleManSequencer::preRollMIDIFrom(double beat)
{
    recordMiddlemanCall(QStringLiteral("sequencer.preRollMIDIFrom"), beat);
}

void MiddleManSequencer::bufferSliceEngineTo(double to, double offset)
{
    // The position never moves back here: from 8, a slice to 6 leaves 8 and one to 10 gives 10.
    // The offset and both calls are recorded either way.
    if (to > bufferedUpTo())
        m_bufferedUpTo.store(to, std::memory_order_release);
    m_lastBeatsOffset = offset;
    recordMiddlemanCall(QStringLiteral("sequencer.bufferSliceEngineTo"), to);
    recordMiddlemanCall(QStringLiteral("sequencer.sendToEngineOffset"), offset);
}

void MiddleManSequencer::bufferSliceMIDITo(double /*to*/)
{
}

void MiddleManSequencer::resetStartingPlaybackFlags(bool /*flag*/)
{
    m_videoPlaying = false;
}

void MiddleManSequencer::updateEnvelopeUIFromBeat(double from, double to)
{
    recordMiddlemanCall(QStringLiteral("sequencer.envelopeUIFrom"), from);
    recordMiddlemanCall(QStringLiteral("sequencer.envelopeUITo"), to);
}

void MiddleManSequencer::syncAutomatedValuesToLocation(double beat, LoopModel* model)
{
    // Replaces the preroll's model, null included, so later offset conversions use this one.
    m_model = model;
    recordMiddlemanCall(QStringLiteral("sequencer.syncAutomatedValuesToLocation"), beat);
}

void MiddleManSequencer::changeParamForRow(std::int32_t rowIndex, std::int32_t parameter, float value)
{
    // One request becomes three entries, and their order ties the parameter and value to the row.
    recordMiddlemanCall(QStringLiteral("sequencer.changeParamForRow"), rowIndex);
    recordMiddlemanCall(QStringLiteral("sequencer.parameter"), parameter);
    recordMiddlemanCall(QStringLiteral("sequencer.value"), value);
}

void MiddleManSequencer::sendPreviewTempo(float tempo)
{
    recordMiddlemanCall(QStringLiteral("sequencer.sendPreviewTempo"), tempo);
}

void MiddleManSequencer::sendMasterGain(float gain)
{
    recordMiddlemanCall(QStringLiteral("sequencer.sendMasterGain"), gain);
}

void MiddleManSequencer::sendPreviewParameter(std::int32_t parameter, float value)
{
    recordMiddlemanCall(QStringLiteral("sequencer.sendPreviewParameter"), parameter);
    recordMiddlemanCall(QStringLiteral("sequencer.value"), value);
}
