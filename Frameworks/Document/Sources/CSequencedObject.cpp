#include "CSequencedObject.h"

#include "CSequence.h"

namespace loop
{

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
    , m_timeStamp(0)
{
}

CSequencedObject::CSequencedObject(const CSequencedObject& other) noexcept
    : CObjectiveCWrappedObject(other)
    , m_owner(nullptr)
    , m_position(other.m_position)
    , m_positionInSeconds(other.m_positionInSeconds)
    , m_duration(other.m_duration)
    , m_selected(other.m_selected)
    , m_timeStamp(other.m_timeStamp)
{
}

CSequencedObject::~CSequencedObject() noexcept(false) = default;

CSequence* CSequencedObject::owner() const
{
    return m_owner;
}

void CSequencedObject::setOwner(const CSequenceRef& owner)
{
    m_owner = owner.get();
    if (m_positionInSeconds < 0.0)
        setPosition(m_position);
}

void CSequencedObject::updateCachedTime()
{
    // Re-deriving beats or seconds after a tempo change needs the model's tempo conversions;
    // until the model offers them the stored beats stand.
}

double CSequencedObject::position()
{
    updateCachedTime();
    return m_position;
}

void CSequencedObject::setPosition(double positionInBeats)
{
    m_position = positionInBeats;
    // Without the model's conversions the seconds stay unknown, to be derived later.
    m_positionInSeconds = -1.0;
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
    return m_position + m_duration;
}

bool CSequencedObject::selected() const
{
    return m_selected;
}

void CSequencedObject::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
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
