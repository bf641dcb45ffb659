#pragma once
// MiddleManSequencer: turns the model into what the engine must do next, slice by slice ahead of
// the playhead: for every row and for the preview track the section that sounds at each moment,
// cued with its start offset, pitch, speed and fade, and the envelope ramps.
//
// Threads: everything runs on the middleman thread (the tick holds the model's lock), except
// the preview-section setters (main thread) and the display reads. Positions are beats: timeline
// beats keep growing across loop wraps; pattern beat = timeline beat - the loop offset. The main
// thread reads currentPattern, inAPBLoop, mainTimelineLoopOffset, bufferedUpTo and prerolling;
// those are atomics. The preview sections are counted references swapped under a small lock; a
// slice takes one counted copy of each.

#include <Foundation/Object.h>

#include <IEngine.h>
#include <IEngineTrack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AudioSection;
class Configuration;
class Envelope;
class LoopModel;
class LoopParameter;
class LoopPattern;
class LoopRow;
class MiddleMan;

namespace loop
{
class CSequence;
class CSequencedObject;
} // namespace loop

class MiddleManSequencer : public Foundation::Object
{
public:
    MiddleManSequencer() = default;
    MiddleManSequencer(const MiddleManSequencer&) = delete;
    MiddleManSequencer& operator=(const MiddleManSequencer&) = delete;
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
    bool prerolling() const { return m_prerolling.load(std::memory_order_acquire); }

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

    // Any thread; the next slice picks the section up.
    void setPreviewSection(const std::shared_ptr<AudioSection>& section);
    void setMWEPreviewSection(const std::shared_ptr<AudioSection>& section);
    std::shared_ptr<AudioSection> sectionToPreview() const;
    std::shared_ptr<AudioSection> mweSectionToPreview() const;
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
    // Asks the main thread to bring the parameters' displayed values in step with their
    // envelopes (the beats are not used); requests pile up into one.
    void updateEnvelopeUIFromBeat(double from, double to);
    // Main thread: each envelope's parameter of model takes its value at the playhead while the
    // sequencer plays or prerolls. Nothing when no request is pending; when a tick holds the
    // model, the request stays for the next one.
    void _updateEnvelopeUI(const std::shared_ptr<LoopModel>& model);
    // Automated values take their state at beat (the model is not retained).
    void syncAutomatedValuesToLocation(double beat, LoopModel* model);

    // The section of row trackIndex at pattern beat t of pattern (null: none); *next receives
    // the next pattern beat at which what sounds changes (1e11: nothing ahead).
    AudioSection* sectionAtTimeInPattern(
        double t, const LoopPattern& pattern, std::uint32_t trackIndex, double* next);
    // The same at main-timeline pattern beat t, looking through the pattern sequence when the
    // main pattern has nothing there; *repeatOffset receives the pattern beat at which the
    // repetition of the pattern found begins.
    AudioSection* sectionAtTime(double t, std::uint32_t trackIndex, double* next, double* repeatOffset);
    // The section pass of one slice, up to timeline beat `to`.
    void bufferSections(double to, double offset);

    // Envelope values at pattern beat t.
    static float steppedValueAtTime(double t, const Envelope* envelope);
    static double whereIsTheEnevelopePoint(double t, const Envelope* envelope);
    static float rampedValueAtTime(double t, const Envelope* envelope);
    static float rampedTaperedValueAtTime(double t, const Envelope* envelope);
    // A ramp between two levels in decibels, split where it crosses whole steps of the fader's
    // taper; positions are pattern beats, posted at position + offset.
    static void postGainRamp(loop::IEngineParameter& parameter, float startValue, double startPosition,
        float endValue, double endPosition, double offset);
    // v scaled from the tempo the parameter was linked at to currentTempo (0: unscaled), kept
    // inside the parameter's range.
    static float valueWithTempoLink(float v, const LoopParameter* parameter, float currentTempo);
    // Every envelope's value at bufferedUpTo; each is posted once until it changes.
    void bufferEnvelopes(double beat, double offset);

    // Overrides the port hands over.
    void changeParamForRow(std::int32_t rowIndex, std::int32_t parameter, float value);
    void sendPreviewTempo(float tempo);
    void sendMasterGain(float gain);
    void sendPreviewParameter(std::int32_t parameter, float value);

protected:
    // The engine and its tracks (row -2: the preview track), through the engine builder; tests
    // put a recording engine here.
    virtual loop::IEngineRef engine() const;
    virtual loop::IEngineTrackRef trackForRow(std::int32_t row) const;
    // The engine strip of mixer object `index` (empty for the master row).
    virtual loop::IEngineTrackBaseRef trackBaseForMixerObject(std::uint32_t index) const;
    // The transport's playhead, a timeline beat.
    virtual double playheadLocation() const;
    // Posts an application-defined event of subtype (2: tempo changed, 3: effect displays to
    // refresh, 8: video sound cued again) for the model; does not wait.
    virtual void postEvent(short subtype);

    // The tempo and the video sound of a slice, first and last of its steps.
    void bufferTempoEnvelope(double to, double offset);
    void bufferVideoSound(double to, double offset);
    float lastTempo() const { return m_lastTempo; }
    void forgetLastTempo() { m_lastTempo = 0.0f; }
    bool videoPlaying() const { return m_videoPlaying; }

private:
    void bufferSlice(double to, double offset);
    void bufferRow(std::uint32_t i, std::uint32_t rows, double to, double offset, loop::IEngineTrack& track,
        const std::shared_ptr<AudioSection>& preview, const std::shared_ptr<AudioSection>& mwePreview);
    float transposeRatioAt(double patternBeat) const;
    // The index of the first object of a row's sequence that can still sound at or after
    // pattern beat t; the objects before it have ended, or are not sections.
    std::uint32_t firstObjectNotEndedAt(
        const loop::CSequence& sequence, std::uint32_t trackIndex, double t, bool preroll);
    void checkForAndPostEnvelopeRamps(double to, double offset);
    void postSoloMuteBypass(loop::IEngineTrackBase& strip, const LoopRow& row);
    // Visits each mixer object that has an engine strip, then the master row (without one); a visit
    // that answers false ends the walk.
    template <class Visit> void forEachAutomatedRow(bool preroll, Visit&& visit);
    void postPendingEffectRefresh();
    void reportTempoChange();

    LoopModel* m_model = nullptr;
    MiddleMan* m_middleMan = nullptr;
    Configuration* m_configuration = nullptr;
    std::atomic<double> m_bufferedUpTo { 0.0 };
    float m_lastTempo = 0.0f;
    std::atomic<bool> m_playing { false };
    std::atomic<bool> m_prerolling { false };
    bool m_videoPlaying = false;
    double m_videoLastDuration = 0.0;
    std::atomic<std::int32_t> m_currentPattern { 0 };
    std::atomic<double> m_mainTimelineLoopOffset { 0.0 };
    double m_mainTimelineLoopOffsetSeconds = 0.0;
    std::atomic<bool> m_inAPBLoop { false };
    double m_startedAt = 0.0;
    double m_lastBeatsOffset = 0.0;
    std::int32_t m_countdownToResyncronizeVideo = 0;
    mutable std::mutex m_previewMutex;
    std::shared_ptr<AudioSection> m_sectionToPreview;
    // Identity only: a weak reference, so that a new section made where a released one lay is
    // still seen as new.
    std::weak_ptr<AudioSection> m_sectionCurrentlyPreviewing;
    std::shared_ptr<AudioSection> m_mweSectionToPreview;
    std::int32_t m_lastMWERepetition = -1;
    std::int32_t m_lastRepetition = 0;
    std::int32_t m_timersSinceTempo = 0;
    std::int32_t m_effectUIRefresh = 0;
    bool m_scheduleSilence = false;
    double m_scheduleSilenceBeats = 0.0;
    std::atomic<bool> m_updateEnvelopeUI { false };

    // Where each row's last section search stopped (see firstObjectNotEndedAt); identity only.
    struct SearchCursor {
        const loop::CSequence* sequence = nullptr;
        std::uint32_t count = 0;
        bool preroll = false;
        std::uint64_t tempoChangeTime = 0;
        double t = 0.0;
        std::uint32_t index = 0;
        const loop::CSequencedObject* before = nullptr;
        const loop::CSequencedObject* at = nullptr;
    };
    std::vector<SearchCursor> m_searchCursors;
    std::uint64_t m_sliceCount = 0;
};
