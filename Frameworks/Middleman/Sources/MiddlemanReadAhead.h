#pragma once
// MiddlemanReadAhead: keeps the three block caches filled ahead of the playhead. Given a window of
// timeline beats it walks every row of the model's first pattern and the video-sound row, finds
// the sections that play in the window and asks each to prefetch the file frames the window
// covers; then the caches publish what they hold to the render thread.
//
// Middleman thread only (the tick and the preroll, with the model's lock held). It may make a
// section's reading context (a prefetch does), which the render side never does. It has no thread
// of its own: startThread and stopThread attach and detach it.

#include <Foundation/Object.h>

#include <cstdint>

class AudioSection;
class LoopModel;
class LoopPattern;
class MiddleMan;

class MiddlemanReadAhead : public Foundation::Object
{
public:
    // Prefetches per call at most; the call that reaches it ends at once, without the cache update.
    static constexpr std::int32_t kMaxPrefetches = 2000;
    // Seconds after which a request made while scrubbing is dropped unserved.
    static constexpr double kScrubExpirySeconds = 0.25;

    void startThread(MiddleMan* middleMan);
    void stopThread();
    MiddleMan* middleMan() const { return m_middleMan; }

    // The caches' periodic work; prerolling: the sequencer is prerolling, so queued requests are
    // served on this thread first and the publication is forced.
    void updateCaches(bool prerolling);
    // Reads ahead over [fromBeats, toBeats) and answers the number of prefetches issued.
    std::int32_t tickle(bool prerolling, double fromBeats, double toBeats);
    double tickledUpTo() const { return m_tickledUpTo; }
    // Around a preroll's first window: drop what the caches had queued, then serve the new
    // requests on this thread.
    void prerollBegin();
    void prerollEnd();

    // The last section of row trackIndex that covers pattern beat t (null: none); *next receives
    // the first boundary after t (1e11: nothing ahead).
    static AudioSection* sectionAtTimeInPattern(
        double t, const LoopPattern& pattern, std::uint32_t trackIndex, double* next);

protected:
    // What the read-ahead reaches outside itself; tests answer and record these.
    virtual LoopModel* modelForPlayback() const;
    virtual bool scrubbing() const;
    virtual double engineSampleRate() const;
    virtual void prefetch(
        AudioSection& section, std::int64_t firstFrame, std::int64_t frameCount, double expirySeconds);
    // Each of the three caches in turn.
    virtual void clearRequests();
    virtual void serviceRequestsNow();
    virtual void updateLRU(bool force);

private:
    // One prefetch of section over the window; false once the call must stop.
    bool prefetchSection(AudioSection& section, LoopModel& model, double fromSeconds, double toSeconds,
        double rate, bool scrub, std::int32_t& count);

    MiddleMan* m_middleMan = nullptr;
    double m_tickledUpTo = 0.0;
};
