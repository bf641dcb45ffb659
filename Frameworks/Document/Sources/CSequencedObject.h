#pragma once
// loop::CSequencedObject: a thing on the time line: a position and a duration in beats, a
// selected flag and the sequence that owns it (not retained). Off the main thread, hold the
// model's lock, also to read the position (it may refresh a cached time). The cached beats,
// seconds and stamp are atomics: the main thread reads them without the lock while the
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
    // Copies position, seconds, duration, selection and time stamp; the copy has no owner.
    CSequencedObject(const CSequencedObject& other) noexcept;
    ~CSequencedObject() noexcept(false) override;

    virtual CSequence* owner() const;
    // Stores the sequence (not retained); an empty reference clears the owner.
    virtual void setOwner(const CSequenceRef& owner);
    // Re-derives the beats (time base seconds) or the seconds (time base beats) when the
    // model's tempo changed since the last conversion.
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

private:
    friend class CSequence;

    CSequence* m_owner;
    // The model's time conversions, or null without a model or time mapper.
    CLoopModel* convertingModel() const noexcept;

    std::atomic<double> m_position;
    std::atomic<double> m_positionInSeconds;
    double m_duration;
    bool m_selected;
    std::atomic<std::uint64_t> m_timeStamp; // host time of the last conversion
};

} // namespace loop
