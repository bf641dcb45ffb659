#pragma once
// loop::CTimeMapper: the core of a time mapper, the one place where a document (or an audio
// source) converts between beats, seconds and sample frames. Holds the sample rate, the tempo
// map and the audio and video pull-down factors; applies no pull-down in these conversions.
//
// Threads: the conversions run on any control thread (the middleman converts while the main
// thread edits the tempo envelope); the tempo map locks its own steps, the rate and factors are
// atomics written from the main thread. Replacing the tempo map is main thread only, before
// other threads convert with the new one.

#include "CObjectiveCWrappedObject.h"
#include "CSequence.h"
#include "CTempoMap.h"

#include <atomic>
#include <cstdint>

namespace loop
{

class CTimeMapper : public CObjectiveCWrappedObject
{
public:
    CTimeMapper() noexcept;
    ~CTimeMapper() noexcept(false) override;

    // Frames per second. A rate that is zero, negative or not finite is refused: the previous
    // one stays (archives and preferences are not trusted).
    float sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_relaxed); }
    void setSampleRate(float sampleRate) noexcept;
    // The same rule for both factors.
    float audioPullDown() const noexcept { return m_audioPullDown.load(std::memory_order_relaxed); }
    void setAudioPullDown(float factor) noexcept;
    float videoPullDown() const noexcept { return m_videoPullDown.load(std::memory_order_relaxed); }
    void setVideoPullDown(float factor) noexcept;

    const CSequenceRef& tempoMap() const noexcept { return m_tempoMap; }
    // The sequence must be a loop::CTempoMap: anything else raises CParamException and the old
    // map stays. An empty reference leaves none (every conversion then raises the null-reference
    // exception).
    void setTempoMap(const CSequenceRef& tempoMap);

    // Frames are to the nearest frame, a half away from zero, saturating at the 64-bit range
    // (a time that is not a number gives frame 0). All arithmetic is double.
    std::int64_t secondsToFrames(double seconds) const noexcept;
    double framesToSeconds(std::int64_t frames) const noexcept;
    std::int64_t beatsToFrames(double beats) const;
    double framesToBeats(std::int64_t frames) const;
    double beatsToSeconds(double beats) const;
    double secondsToBeats(double seconds) const;
    double beatsToSeconds(double durationInBeats, double positionInBeats) const;
    double secondsToBeats(double durationInSeconds, double positionInBeats) const;
    float tempoAtBeat(double beats) const;
    float tempoEventAtBeat(double beats) const;
    // Rebuilds the tempo steps from the tempo envelope.
    void updateTempoMap() const;

    // Pull-down, with the audio factor: frames / factor and factor × frames, truncated toward
    // zero and saturating; seconds and beats likewise without truncation.
    std::int64_t toPullDownFrames(std::int64_t frames) const noexcept;
    std::int64_t fromPullDownFrames(std::int64_t frames) const noexcept;
    double toPullDownTime(double value) const noexcept;
    double fromPullDownTime(double value) const noexcept;

    // How many conversions between beats and seconds this mapper has made (approximate under
    // concurrent callers; a diagnostic of the cached times).
    std::uint64_t numberOfTempoConversions() const noexcept
    {
        return m_tempoConversions.load(std::memory_order_relaxed);
    }

private:
    CTempoMap& map() const;
    void countConversion() const noexcept
    {
        // Not a read-modify-write: the count must not cost a locked instruction per conversion.
        m_tempoConversions.store(
            m_tempoConversions.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::atomic<float> m_sampleRate;
    CSequenceRef m_tempoMap;
    CTempoMap* m_tempoMapPointer; // the same object, presented without a cast per conversion
    std::atomic<float> m_audioPullDown;
    std::atomic<float> m_videoPullDown;
    mutable std::atomic<std::uint64_t> m_tempoConversions;
};

using CTimeMapperRef = rurize::CSharedObjectRef<CTimeMapper>;

} // namespace loop
