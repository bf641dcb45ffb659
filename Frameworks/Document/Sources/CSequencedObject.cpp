/*
 * Holds a position both as beats and as seconds, and re-derives one from the other when a
 * process-wide change counter has moved on since the last conversion. A tempo or model change just
 * bumps the counter, and the conversion waits for the next position() or updateCachedTime.
 * Converting needs an owner whose model has a time mapper; otherwise the stored beats are answered
 * as they are. Changes of the selected flag go to the owner, which counts them.
 */
#include "CSequencedObject.h"

#include "CSequence.h"
#include "CTimeMapper.h"

namespace loop
{

std::atomic<std::uint64_t> CSequencedObject::s_tempoChangeCount { 1 };

void CSequencedObject::countTempoChange() noexcept
{
    s_tempoChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

CSequencedObject::CSequencedObject() noexcept
    : CSequencedObject(0.0, 0.0)
{
}

CSequencedObject::CSequencedObject(double positionInBeats, double durationInBeats) noexcept
    : m_owner(nullptr)
    , m_position(positionInBeats)
    , m_positionInSeconds(-1.0)
    , m_duration(durationInBeats)
    , m_selected(false)
    , m_convertedAt(0)
{
}

CSequencedObject::CSequencedObject(const CSequencedObject& other) noexcept
    : CObjectiveCWrappedObject(other)
    , m_owner(nullptr)
    , m_position(other.m_position.load(std::memory_order_relaxed))
    , m_positionInSeconds(other.m_positionInSeconds.load(std::memory_order_relaxed))
    , m_duration(other.m_duration)
    , m_selected(other.m_selected)
    , m_convertedAt(other.m_convertedAt.load(std::memory_order_relaxed))
{
}

CSequencedObject::~CSequencedObject() noexcept(false) = default;

CSequence* CSequencedObject::owner() const
{
    return m_owner;
}

void CSequencedObject::setOwner(const CSequenceRef& owner)
{
    // Another owner may bring another model or time base: its cached times are no longer good.
    if (owner.get() != m_owner)
        countTempoChange();
    // Stored before setPosition, which reaches the new model through the owner. Seconds still
    // unknown are derived now; known ones wait for the next read.
    m_owner = owner.get();
    if (positionInSeconds() < 0.0)
        setPosition(m_position.load(std::memory_order_relaxed));
}

CLoopModel* CSequencedObject::convertingModel() const noexcept
{
    // A model converts once its front gave it a time mapper; before that it is as none.
    CLoopModel* model = sequenceModel();
    return model && model->timeMapper() ? model : nullptr;
}

void CSequencedObject::updateCachedTime()
{
    // Read before converting: a change made while converting leaves the cache stale.
    const std::uint64_t count = tempoChangeCount();
    if (m_convertedAt.load(std::memory_order_relaxed) == count)
        return;
    CLoopModel* model = convertingModel();
    // The count stays unrecorded, so a later read tries again. Past this point m_owner is set too,
    // as the model came through it.
    if (!model)
        return;
    const double beats = m_position.load(std::memory_order_relaxed);
    const double seconds = m_positionInSeconds.load(std::memory_order_relaxed);
    // With both times known, the time base picks the one kept. At beat 4 and 2 seconds, a tempo
    // going from 120 to 60 gives beat 2 under seconds, or 4 seconds under beats.
    if (beats < 0.0)
        m_position.store(model->secondsToBeats(seconds), std::memory_order_relaxed);
    else if (seconds < 0.0 || m_owner->timeBase() == kTimeBaseBeats)
        m_positionInSeconds.store(model->beatsToSeconds(beats), std::memory_order_relaxed);
    else
        m_position.store(model->secondsToBeats(seconds), std::memory_order_relaxed);
    m_convertedAt.store(count, std::memory_order_relaxed);
}

double CSequencedObject::position()
{
    if (m_convertedAt.load(std::memory_order_relaxed) != tempoChangeCount())
        updateCachedTime();
    return m_position.load(std::memory_order_relaxed);
}

void CSequencedObject::setPosition(double positionInBeats)
{
    // The owner is not told and does not re-sort; CSequence::moveObject keeps the list in order.
    m_position.store(positionInBeats, std::memory_order_relaxed);
    if (CLoopModel* model = convertingModel()) {
        const std::uint64_t count = tempoChangeCount();
        m_positionInSeconds.store(model->beatsToSeconds(positionInBeats), std::memory_order_relaxed);
        m_convertedAt.store(count, std::memory_order_relaxed);
    } else {
        // Without the model's conversions the seconds stay unknown, to be derived later.
        m_positionInSeconds.store(-1.0, std::memory_order_relaxed);
        // The counter starts at 1, so 0 makes the next read try again.
        m_convertedAt.store(0, std::memory_order_relaxed);
    }
}

double CSequencedObject::duration() const
{
    return m_duration;
}

void CSequencedObject::setDuration(double durationInBeats)
{
    m_duration = durationInBeats;
}

double CSequencedObject::endPosition() const
{
    return m_position.load(std::memory_order_relaxed) + m_duration;
}

bool CSequencedObject::selected() const
{
    return m_selected;
}

void CSequencedObject::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    // Changed before the owner is told, since it reads the new value to count up or down.
    m_selected = selected;
    if (m_owner) {
        const CSequencedObjectRef self(this);
        m_owner->objectSelectionChanged(self);
    }
}

CLoopModel* CSequencedObject::sequenceModel() const
{
    return m_owner ? m_owner->model() : nullptr;
}

} // namespace loop
