/*
 * Links a front object and its core object in both directions: the front holds a reference to the
 * core, and the core points back at the front from construction until destruction. Positions,
 * durations and selection live in the core alone, and every accessor reads or writes them there
 * through CallCore.
 */
#include "SequencedObject.h"

#include "CSequence.h"
#include "DocumentRuntime.h"
#include "LoopSequence.h"

// The header only declares this struct, so the destructor, which frees it through the unique_ptr,
// has to stay here where the type is complete.
struct SequencedObjectData {
    loop::CSequencedObjectRef ref;
};

SequencedObject::SequencedObject()
    : SequencedObject(loop::CSequencedObjectRef(new loop::CSequencedObject()))
{
}

SequencedObject::SequencedObject(const loop::CSequencedObjectRef& objectRef)
    : m_data(std::make_unique<SequencedObjectData>(SequencedObjectData { objectRef }))
{
    LWDocumentAssert(objectRef, "SequencedObject");
    if (objectRef)
        objectRef->setObjectiveCObject(this);
}

// The back pointer is cleared only while it still names this object, so another front that has
// since taken over the peer keeps its link.
SequencedObject::~SequencedObject()
{
    // A peer that outlives this object (held by a sequence or an engine feeder) answers null.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

loop::CSequencedObjectRef SequencedObject::objectRef() const
{
    return m_data->ref;
}

double SequencedObject::position() const
{
    return CallCore([&] { return m_data->ref->position(); });
}

void SequencedObject::setPosition(double positionInBeats)
{
    CallCore([&] { m_data->ref->setPosition(positionInBeats); });
}

double SequencedObject::duration() const
{
    return CallCore([&] { return m_data->ref->duration(); });
}

void SequencedObject::setDuration(double durationInBeats)
{
    CallCore([&] { m_data->ref->setDuration(durationInBeats); });
}

double SequencedObject::endPosition() const
{
    return CallCore([&] { return m_data->ref->endPosition(); });
}

bool SequencedObject::selected() const
{
    return CallCore([&] { return m_data->ref->selected(); });
}

void SequencedObject::setSelected(bool selected)
{
    CallCore([&] { m_data->ref->setSelected(selected); });
}

std::shared_ptr<LoopSequence> SequencedObject::owner() const
{
    return CallCore([&]() -> std::shared_ptr<LoopSequence> {
        loop::CSequence* owner = m_data->ref->owner();
        Foundation::Object* front = owner ? owner->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopSequence>() : nullptr;
    });
}

void SequencedObject::setOwner(LoopSequence* sequence)
{
    // A null sequence is passed on as an empty reference, which leaves the object without an
    // owner.
    CallCore([&] { m_data->ref->setOwner(sequence ? sequence->sequenceRef() : loop::CSequenceRef()); });
}

std::shared_ptr<SequencedObject> SequencedObject::copy() const
{
    // No return statement follows because raise() leaves by throwing.
    rurize::CParamException("SequencedObject subclass must implement copying").raise();
}
