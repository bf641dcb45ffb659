#pragma once
// PeriodicAudioExtractor: decompresses a movie's sound (or a compressed audio file) into a work
// AIFF file in time-budgeted slices. A repeating 0.1 s timer calls it; each call extracts about a
// tenth of a second of work and appends it to the work file. Meanwhile the core source it fills
// is marked as being extracted, takes its identity and metadata from the input file, and reads
// from the work file once it is complete. Main thread: every slice, notification and callback
// runs on the run loop that fires the timer.

#include "CMediaManager.h"
#include "IAudioSource.h"

#include <Foundation/Object.h>
#include <Foundation/Timer.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

extern const QString BeginningDecompressionNotification; // "Beginning Decompression"
extern const QString DecompressedSomeAudioNotification; // "Decompressed Some Audio"
extern const QString DidCancelDecompressionNotification; // "Did Cancel Decompression"

class PeriodicAudioExtractor : public Foundation::Object, public loop::IPeriodicAudioExtraction
{
public:
    // Called once when the extraction has ended (finished, or cancelled: YES).
    using Callback = std::function<void(bool cancelled, PeriodicAudioExtractor* extractor)>;

    static constexpr std::int64_t kInitialFramesToCompute = 500000;
    static constexpr std::int64_t kMinimumFramesToCompute = 50000;
    static constexpr std::uint32_t kChunkFrames = 32768;
    static constexpr double kSliceSeconds = 0.1;

    // The extractor of the file at url filling source (a new offline source over the work file
    // when source is empty); null when set-up fails (no sound, fewer than 16 bits per sample, a
    // work file that cannot be made), and then nothing is posted. Posts "Beginning
    // Decompression" on success.
    static std::shared_ptr<PeriodicAudioExtractor> initWithFullPath(
        const CURLRef& url, const loop::IAudioSourceRef& source, Callback callback);
    // The same for one sound track of a movie (from 0; -1: all its sound mixed); null when the
    // movie has no such track.
    static std::shared_ptr<PeriodicAudioExtractor> initWithFullPath(
        const CURLRef& url, const loop::IAudioSourceRef& source, std::int32_t trackIndex, Callback callback);
    static std::shared_ptr<PeriodicAudioExtractor> initWithFullPath(const CURLRef& url, Callback callback);
    // A cancelled extraction's work file is deleted here.
    ~PeriodicAudioExtractor() override;

    // Schedules the repeating timer on the current run loop; the timer holds the extractor until
    // it is invalidated after the extraction ended.
    void scheduleTimer();
    // The timer's action: one slice, then "Decompressed Some Audio".
    void extractAudioPeriodically(Foundation::Timer& timer);
    // One slice of work; the end step runs on the slice that finishes or sees a cancellation.
    void extractSomeAudio();
    void cancelDecompression() { m_cancelDecompression = true; }

    bool cancelled() const override { return m_cancelDecompression; }
    bool finishedExtracting() const { return m_done; }
    loop::IAudioSource* audioSource() const { return m_sourcePointer; }
    loop::IAudioSourceRef extractedSource() const override { return m_source; }
    // The front object of the source; null without one.
    Foundation::Object* audioSourceObjC() const;
    // The work file; empty once cancellation was asked for.
    CURLRef url() const;
    // Frames written over the input's length; 0 when that cannot be told.
    float fractionComplete() const;
    std::int64_t framesExtracted() const { return m_frameStart; }
    std::int64_t numberOfFramesToCompute() const { return m_numberOfFramesToCompute; }

    // The frames one slice may take: a twentieth (at least the minimum) while the user holds the
    // mouse or tracks a control.
    static std::int64_t sliceBudget(std::int64_t budget, bool mouseDownOrTracking);
    // The next budget after sliceFrames of budget took elapsedSeconds: towards kSliceSeconds of
    // work, growing by at most half of previousBudget, never below the minimum. An elapsed time
    // of 0 is the largest growth.
    static std::int64_t nextBudget(
        std::int64_t sliceFrames, std::int64_t previousBudget, double elapsedSeconds);
    // The stopwatch's clock in seconds (tests); an empty function restores the host clock.
    static void setClockForTesting(std::function<double()> clock);

    explicit PeriodicAudioExtractor(Callback callback);

private:
    struct Core;
    bool initializeForExtraction(
        const CURLRef& url, const loop::IAudioSourceRef& source, std::int32_t trackIndex);
    void endExtraction();

    std::unique_ptr<Core> m_cpp;
    Callback m_callback;
    loop::IAudioSourceRef m_source;
    loop::IAudioSource* m_sourcePointer = nullptr;
    std::int64_t m_frameStart = 0; // frames written so far: the next frame to extract
    bool m_cancelDecompression = false;
    bool m_done = false;
    bool m_ended = false;
    std::int64_t m_numberOfFramesToCompute = kInitialFramesToCompute;
};

// Installs the extractor as the registry's way of running extractions (the program at start
// and the tests).
void InstallPeriodicAudioExtraction();
