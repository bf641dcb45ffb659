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
#include <map>
#include <memory>
#include <vector>

namespace loop
{

class CSequence;
class CTimeMapper;
class IMediaSource;
using IMediaSourceRef = rurize::CSharedObjectRef<IMediaSource>;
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

// What the model's front hears of source use: it holds the sources' front objects, counts their
// document uses and announces "items" on the document's source provider.
class ISourceReferenceObserver
{
public:
    virtual ~ISourceReferenceObserver() = default;
    virtual void sourceReferencesWillChange() = 0;
    virtual void sourceReferencesDidChange() = 0;
    // Entered the map, counted or remembered: hold its front object from now on.
    virtual void sourceEntered(IMediaSource* source) = 0;
    // Its count went from 0 to 1, or from 1 to 0.
    virtual void sourceEnteredUse(IMediaSource* source) = 0;
    virtual void sourceLeftUse(IMediaSource* source) = 0;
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

    // Whether the sections of one row may overlap; overlaps then crossfade. Off for a new model.
    bool allowsOverlappingClips() const noexcept { return m_allowsOverlappingClips; }
    void setAllowsOverlappingClips(bool allows) noexcept { m_allowsOverlappingClips = allows; }

    // The patterns as the tempo update sees them; the first is the main pattern. Not retained.
    void setPatternTempoFollowers(std::vector<IPatternTempoFollower*> patterns)
    {
        m_patternFollowers = std::move(patterns);
    }

    // The first pattern listed, or null.
    IPatternTempoFollower* mainPattern() const noexcept
    {
        return m_patternFollowers.empty() ? nullptr : m_patternFollowers.front();
    }
    // The pattern instances on the timeline (not retained); null for none.
    CSequence* patternSequence() const noexcept { return m_patternSequence; }
    void setPatternSequence(CSequence* sequence) noexcept { m_patternSequence = sequence; }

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

    // Uses of each media source by placed sections. A source stays in the map (and held) after
    // its count falls to 0. Counting is on at first; remembering ignores the flag.
    struct SourceUse {
        IMediaSourceRef source;
        std::uint32_t count = 0;
    };
    void addSourceReference(const IMediaSourceRef& source);
    void removeSourceReference(const IMediaSourceRef& source);
    void rememberSource(const IMediaSourceRef& source);
    void setCountingSourceReferences(bool counting) noexcept { m_countingSourceReferences = counting; }
    bool isCountingSourceReferences() const noexcept { return m_countingSourceReferences; }
    // Moves whenever a source enters the map, enters use or leaves it.
    std::uint32_t sourceChangeCount() const noexcept { return m_sourceChangeCount; }
    const std::map<const IMediaSource*, SourceUse>& sourceReferences() const noexcept
    {
        return m_sourceReferences;
    }
    // Not owned; null for none.
    void setSourceReferenceObserver(ISourceReferenceObserver* observer) noexcept
    {
        m_sourceObserver = observer;
    }

private:
    CTimeMapperRef m_timeMapper;
    std::atomic<std::uint64_t> m_tempoChangeTime;
    std::vector<IPatternTempoFollower*> m_patternFollowers;
    std::map<const IMediaSource*, SourceUse> m_sourceReferences;
    std::uint32_t m_sourceChangeCount = 0;
    bool m_countingSourceReferences = true;
    bool m_allowsOverlappingClips = false;
    CSequence* m_patternSequence = nullptr;
    ISourceReferenceObserver* m_sourceObserver = nullptr;
};

using CLoopModelRef = rurize::CSharedObjectRef<CLoopModel>;

} // namespace loop
