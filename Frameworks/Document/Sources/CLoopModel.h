#pragma once
// loop::CLoopModel: the core peer of a document model. Its sequences point at it (not retained)
// for the conversions between beats and seconds, which go through its time mapper.
//
// Threads: the time shortcuts run on any control thread (they convert through the time mapper);
// the tempo-change time is an atomic that the main thread writes and every thread reads.
// Everything else is main thread, or the model's lock.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace loop
{

class CTimeMapper;
using CTimeMapperRef = rurize::CSharedObjectRef<CTimeMapper>;

// What a tempo change asks of a pattern: its cached duration is stale and its crossfades move.
// The model's patterns answer it; the first one listed is the main pattern.
class IPatternTempoFollower
{
public:
    virtual ~IPatternTempoFollower() = default;
    // -1.0: not yet computed.
    virtual void setCachedDuration(double durationInBeats) = 0;
    virtual void regenerateCrossfades() = 0;
};

class CLoopModel : public CObjectiveCWrappedObject
{
public:
    CLoopModel() noexcept;
    ~CLoopModel() noexcept(false) override;

    // The stored reference itself (a caller that keeps it copies it); empty until the front
    // sets one.
    const CTimeMapperRef& timeMapper() const noexcept { return m_timeMapper; }
    void setTimeMapper(const CTimeMapperRef& timeMapper);

    // Host time (mach absolute time) of the last rebuild of the tempo map made while the model
    // had a main pattern; 0 before any. Sequenced objects re-derive their cached times when it
    // is not before their own stamp.
    std::uint64_t tempoChangeTime() const noexcept
    {
        return m_tempoChangeTime.load(std::memory_order_acquire);
    }

    // Rebuilds the tempo steps; with a main pattern, records the tempo-change time, marks the
    // main pattern's duration stale and lets every pattern regenerate its crossfades.
    void updateTempoMap();
    void setSuspendUpdatingTempoMap(bool suspend);

    // The patterns as the tempo update sees them; the first is the main pattern. Not retained.
    void setPatternTempoFollowers(std::vector<IPatternTempoFollower*> patterns)
    {
        m_patternFollowers = std::move(patterns);
    }

    // Conversions through the time mapper; each raises the null-reference exception when the
    // model has none. Frames at its sample rate, computed in double.
    double beatsToSeconds(double beats) const;
    double beatsToSecondsAtPosition(double durationInBeats, double positionInBeats) const;
    double secondsToBeats(double seconds) const;
    double secondsToBeatsAtPosition(double durationInSeconds, double positionInBeats) const;
    std::int64_t secondsToFrames(double seconds) const;
    double framesToSeconds(std::int64_t frames) const;
    double framesToBeats(std::int64_t frames) const;
    std::int64_t beatsToFrames(double beats) const;
    float tempoAtBeat(double beats) const;
    float tempoEventAtBeat(double beats) const;

private:
    CTimeMapperRef m_timeMapper;
    std::atomic<std::uint64_t> m_tempoChangeTime;
    std::vector<IPatternTempoFollower*> m_patternFollowers;
};

using CLoopModelRef = rurize::CSharedObjectRef<CLoopModel>;

} // namespace loop
