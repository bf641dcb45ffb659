#pragma once
// loop::CSequencedObject: a thing on the time line: a position and a duration in beats, a
// selected flag and the sequence that owns it (not retained). Off the main thread, hold the
// model's lock, also to read the position (it may refresh a cached time). The cached beats,
// seconds and count are atomics: the main thread reads them without the lock while the
// middleman reads under it; a torn combination costs no more than one extra conversion.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"

#include <atomic>
#include <cstdint>

namespace loop
{

class CLoopModel;
class CSequence;
class CSequencedObject;
using CSequenceRef = rurize::CSharedObjectRef<CSequence>;
using CSequencedObjectRef = rurize::CSharedObjectRef<CSequencedObject>;

class CSequencedObject : public CObjectiveCWrappedObject
{
public:
    CSequencedObject() noexcept;
    CSequencedObject(double positionInBeats, double durationInBeats) noexcept;
    // Copies position, seconds, duration, selection and the count converted at; the copy has no
    // owner (taking one counts as a change).
    CSequencedObject(const CSequencedObject& other) noexcept;
    ~CSequencedObject() noexcept(false) override;

    virtual CSequence* owner() const;
    // Stores the sequence (not retained); an empty reference clears the owner.
    virtual void setOwner(const CSequenceRef& owner);
    // Re-derives the beats (time base seconds) or the seconds (time base beats) when what it
    // converts with changed since the last conversion (see tempoChangeCount).
    virtual void updateCachedTime();
    virtual double position();
    virtual void setPosition(double positionInBeats);
    virtual double duration() const;
    virtual void setDuration(double durationInBeats);
    // Position plus duration as stored: no refresh of the cached time.
    virtual double endPosition() const;
    virtual bool selected() const;
    // Tells the owner (only) when the flag changes.
    virtual void setSelected(bool selected);

    CLoopModel* sequenceModel() const;
    // As stored: -1.0 when not derived yet.
    double positionInSeconds() const noexcept { return m_positionInSeconds.load(std::memory_order_relaxed); }

    // The count of tempo changes recorded by any model in the process. A cached time converted
    // at the current count is good, so a read checks one counter instead of reaching its model;
    // a change in one model costs the objects of the others one extra conversion.
    static std::uint64_t tempoChangeCount() noexcept
    {
        return s_tempoChangeCount.load(std::memory_order_acquire);
    }
    // Called on every change that alters what a cached time converts with: a recorded tempo
    // change, a model's time mapper, an object's owner or a sequence's model.
    static void countTempoChange() noexcept;

private:
    friend class CSequence;

    CSequence* m_owner;
    // The model's time conversions, or null without a model or time mapper.
    CLoopModel* convertingModel() const noexcept;

    std::atomic<double> m_position;
    std::atomic<double> m_positionInSeconds;
    double m_duration;
    bool m_selected;
    // The tempo change count the last conversion was made at; 0 before any (the count starts
    // at 1).
    std::atomic<std::uint64_t> m_convertedAt;

    static std::atomic<std::uint64_t> s_tempoChangeCount;
};

} // namespace loop
