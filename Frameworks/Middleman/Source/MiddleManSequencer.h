#pragma once
// MiddleManSequencer: turns the model into what the engine must do next, slice by slice ahead of
// the playhead. It lives on the middleman thread. Here it keeps its state, its links and the
// operations the port, the tick and the transport call; slicing, cueing and automation come
// with the sequencer issue, and these answer with the state alone until then.
//
// Positions are beats. The main thread reads currentPattern, inAPBLoop, mainTimelineLoopOffset
// and bufferedUpTo for the display; those are atomics.

#include <Foundation/Object.h>

#include <atomic>
#include <cstdint>
#include <memory>

class AudioSection;
class Configuration;
class LoopModel;
class MiddleMan;

class MiddleManSequencer : public Foundation::Object
{
public:
    MiddleManSequencer() = default;
    ~MiddleManSequencer() override;

    // Not retained.
    void setMiddleMan(MiddleMan* middleMan) { m_middleMan = middleMan; }
    void setConfiguration(Configuration* configuration) { m_configuration = configuration; }
    MiddleMan* middleMan() const { return m_middleMan; }
    Configuration* configuration() const { return m_configuration; }
    LoopModel* model() const { return m_model; }

    void start();
    void stop();
    bool isPlaying() const { return m_playing.load(std::memory_order_acquire); }
    bool prerolling() const { return m_prerolling; }

    // Answers the previous pattern; 0 is the main timeline.
    std::int32_t setCurrentPattern(std::int32_t pattern);
    std::int32_t currentPattern() const { return m_currentPattern.load(std::memory_order_acquire); }

    double startedAt() const { return m_startedAt; }
    double bufferedUpTo() const { return m_bufferedUpTo.load(std::memory_order_acquire); }
    double mainTimelineLoopOffset() const { return m_mainTimelineLoopOffset.load(std::memory_order_acquire); }
    double mainTimelineLoopOffsetSeconds() const { return m_mainTimelineLoopOffsetSeconds; }
    bool inAPBLoop() const { return m_inAPBLoop.load(std::memory_order_acquire); }
    void setMainTimelineLoopOffset(double offset, bool isInPlaybackLoopRegion);
    void updateOffsetSeconds();

    void setPreviewSection(const std::shared_ptr<AudioSection>& section) { m_sectionToPreview = section; }
    void setMWEPreviewSection(const std::shared_ptr<AudioSection>& section) { m_mweSectionToPreview = section; }
    const std::shared_ptr<AudioSection>& sectionToPreview() const { return m_sectionToPreview; }
    void forceVideoResync() { m_countdownToResyncronizeVideo = 15; }
    std::int32_t countdownToResyncronizeVideo() const { return m_countdownToResyncronizeVideo; }
    // One tick now, on the middleman thread.
    void doSliceOnSequencerThread();
    // No section is cued at or after the lowest beat given since the last preroll.
    void scheduleSilenceFrom(double beat);
    bool silenceScheduled() const { return m_scheduleSilence; }
    double silenceFrom() const { return m_scheduleSilenceBeats; }

    void preRollEngineFrom(double beat);
    void preRollMIDIFrom(double beat);
    // One slice: everything up to timeline beat `to`, with the main timeline's loop offset.
    void bufferSliceEngineTo(double to, double offset);
    void bufferSliceMIDITo(double to);
    void resetStartingPlaybackFlags(bool flag);
    void updateEnvelopeUIFromBeat(double from, double to);
    // Automated values take their state at beat (the model is not retained).
    void syncAutomatedValuesToLocation(double beat, LoopModel* model);

    // Overrides the port hands over.
    void changeParamForRow(std::int32_t rowIndex, std::int32_t parameter, float value);
    void sendPreviewTempo(float tempo);
    void sendMasterGain(float gain);
    void sendPreviewParameter(std::int32_t parameter, float value);

private:
    LoopModel* m_model = nullptr;
    MiddleMan* m_middleMan = nullptr;
    Configuration* m_configuration = nullptr;
    std::atomic<double> m_bufferedUpTo { 0.0 };
    float m_lastTempo = 0.0f;
    std::atomic<bool> m_playing { false };
    bool m_prerolling = false;
    bool m_videoPlaying = false;
    double m_videoLastDuration = 0.0;
    std::atomic<std::int32_t> m_currentPattern { 0 };
    std::atomic<double> m_mainTimelineLoopOffset { 0.0 };
    double m_mainTimelineLoopOffsetSeconds = 0.0;
    std::atomic<bool> m_inAPBLoop { false };
    double m_startedAt = 0.0;
    double m_lastBeatsOffset = 0.0;
    std::int32_t m_countdownToResyncronizeVideo = 0;
    std::shared_ptr<AudioSection> m_sectionToPreview;
    AudioSection* m_sectionCurrentlyPreviewing = nullptr;
    std::shared_ptr<AudioSection> m_mweSectionToPreview;
    std::int32_t m_lastMWERepetition = -1;
    std::int32_t m_lastRepetition = 0;
    std::int32_t m_timersSinceTempo = 0;
    std::int32_t m_effectUIRefresh = 0;
    bool m_scheduleSilence = false;
    double m_scheduleSilenceBeats = 0.0;
    bool m_updateEnvelopeUI = false;
};
