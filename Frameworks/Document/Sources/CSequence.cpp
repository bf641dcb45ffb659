/*
 * Keeps sequenced objects in a list that must stay ascending by position, since the position
 * lookups are binary searches over it. addObject and appendObject go through insertObject, which
 * claims the object: it becomes the owner if there is none and counts the object when selected.
 * Removal and replacement undo both for the object that leaves. In between, an owned object whose
 * selected flag flips reports through objectSelectionChanged, so the count needs no rescan.
 */
#include "CSequence.h"

#include <algorithm>
#include <cmath>

namespace loop
{

namespace
{
// Objects closer than this to a position count as starting at it.
constexpr double kStartTolerance = 0.00001;
} // namespace

CSequence::CSequence() noexcept
    : m_model(nullptr)
    , m_numberOfSelectedObjects(0)
    , m_isPrimaryOwner(true)
    , m_timeBase(kTimeBaseSeconds)
    , m_isModified(false)
{
}

CSequence::CSequence(const CLoopModelRef& model) noexcept
    : CSequence()
{
    m_model = model.get();
}

CSequence::~CSequence() noexcept(false)
{
    // An object kept elsewhere must not point at a deleted owner. The owner is cleared in place:
    // setOwner would take a reference to this sequence while its count is already 0.
    for (const CSequencedObjectRef& object : m_objects)
        if (object && object->m_owner == this)
            object->m_owner = nullptr;
}

void CSequence::claimObject(const CSequencedObjectRef& object)
{
    // An object that already has an owner keeps it, so a second sequence can list it without
    // taking it over.
    if (m_isPrimaryOwner && object->owner() == nullptr)
        object->setOwner(CSequenceRef(this));
    if (object->selected())
        ++m_numberOfSelectedObjects;
}

void CSequence::releaseObject(const CSequencedObjectRef& object)
{
    if (m_isPrimaryOwner && object->owner() == this)
        object->setOwner(CSequenceRef());
    if (object->selected())
        --m_numberOfSelectedObjects;
}

// Positions are not compared here: the caller must give an index that keeps the list ascending, as
// addObject does.
void CSequence::insertObject(const CSequencedObjectRef& object, std::uint32_t index)
{
    // Checked before the list changes, so that it never holds an empty reference.
    if (!object)
        rurize::CSharedObjectRefBase::throwNullReference();
    const auto at = index > count() ? m_objects.end() : m_objects.begin() + index;
    m_objects.insert(at, object);
    markAsModified();
    claimObject(object);
}

std::uint32_t CSequence::moveObject(const CSequencedObjectRef& object, double positionInBeats)
{
    // The place is searched before setPosition, while the list is still in order. With objects at
    // 0, 4 and 8, moving the first to 6 finds 2, less 1 for the gap, and gives 4, 6, 8. An absent
    // object only has its position set, and the answer is the count.
    const std::uint32_t oldIndex = indexOfObject(object);
    std::uint32_t newIndex = oldIndex;
    if (oldIndex < count()) {
        // The object still stands at its old place: the place before it closes the gap.
        const std::uint32_t insertion = upperBound(positionInBeats);
        newIndex = oldIndex < insertion ? insertion - 1 : insertion;
    }
    object->setPosition(positionInBeats);
    if (newIndex == oldIndex)
        return newIndex;
    CSequencedObjectRef moved = m_objects[oldIndex];
    m_objects.erase(m_objects.begin() + oldIndex);
    markAsModified();
    m_objects.insert(m_objects.begin() + newIndex, moved);
    return newIndex;
}

CSequencedObjectRef CSequence::removeObjectAtIndex(std::uint32_t index)
{
    if (index >= count())
        return {};
    CSequencedObjectRef removed = m_objects[index];
    m_objects.erase(m_objects.begin() + index);
    releaseObject(removed);
    markAsModified();
    return removed;
}

CSequencedObjectRef CSequence::replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object)
{
    if (index >= count() || !object)
        return {};
    CSequencedObjectRef old = m_objects[index];
    // The new object is not sorted in; its position must fit between the neighbours.
    m_objects[index] = object;
    markAsModified();
    // Released before claimed, so that putting an object back in its own place ends with the same
    // owner and selected count.
    releaseObject(old);
    claimObject(object);
    return old;
}

void CSequence::removeAllObjects()
{
    for (const CSequencedObjectRef& object : m_objects)
        if (m_isPrimaryOwner && object->owner() == this)
            object->setOwner(CSequenceRef());
    m_objects.clear();
    m_numberOfSelectedObjects = 0;
    markAsModified();
}

void CSequence::markAsModified()
{
    m_isModified = true;
}

CSequencedObjectRef CSequence::objectAtIndex(std::uint32_t index) const
{
    return index < count() ? m_objects[index] : CSequencedObjectRef();
}

std::uint32_t CSequence::indexOfObject(const CSequencedObjectRef& object) const
{
    const auto found = std::find_if(m_objects.begin(), m_objects.end(),
        [&](const CSequencedObjectRef& o) { return o.get() == object.get(); });
    return std::uint32_t(found - m_objects.begin());
}

std::uint32_t CSequence::insertionIndexForObject(const CSequencedObjectRef& object) const
{
    return upperBound(object->position());
}

void CSequence::addObject(const CSequencedObjectRef& object)
{
    insertObject(object, insertionIndexForObject(object));
}

void CSequence::appendObject(const CSequencedObjectRef& object)
{
    insertObject(object, count());
}

std::uint32_t CSequence::removeObject(const CSequencedObjectRef& object)
{
    const std::uint32_t index = indexOfObject(object);
    removeObjectAtIndex(index);
    return index;
}

// Equal positions are passed over, so an object added with addObject lands behind those at the
// same position.
std::uint32_t CSequence::upperBound(double positionInBeats) const
{
    const auto at = std::upper_bound(m_objects.begin(), m_objects.end(), positionInBeats,
        [](double p, const CSequencedObjectRef& o) { return p < o->position(); });
    return std::uint32_t(at - m_objects.begin());
}

std::uint32_t CSequence::lowerBound(double positionInBeats) const
{
    const auto at = std::lower_bound(m_objects.begin(), m_objects.end(), positionInBeats,
        [](const CSequencedObjectRef& o, double p) { return o->position() < p; });
    return std::uint32_t(at - m_objects.begin());
}

std::uint32_t CSequence::objectIndexAtPosition(double positionInBeats, SequenceRelativity relativity,
    std::uint32_t skippedIndex1, std::uint32_t skippedIndex2,
    std::span<const std::uint32_t> skippedIndices) const
{
    const std::uint32_t n = count();
    const auto endOf
        = [this](std::uint32_t i) { return m_objects[i]->position() + m_objects[i]->duration(); };
    switch (relativity) {
    case kRelativityStartAtOrBefore: {
        const std::uint32_t ub = upperBound(positionInBeats);
        return ub == 0 ? n : ub - 1;
    }
    case kRelativityCovering: {
        // Walks back from the latest start, and an end that just touches the position counts. For
        // objects at 0 and 4, each 4 long, position 4 gives 1, or 0 when index 1 is skipped.
        for (std::uint32_t k = upperBound(positionInBeats); k-- > 0;) {
            if (k == skippedIndex1 || k == skippedIndex2
                || std::binary_search(skippedIndices.begin(), skippedIndices.end(), k))
                continue;
            if (endOf(k) >= positionInBeats)
                return k;
        }
        return n;
    }
    case kRelativityFirstReaching: {
        std::uint32_t k = upperBound(positionInBeats);
        // Stops at the first object that falls short, even if a longer one lies behind it: with 0
        // to 10 and 2 to 3, position 5 gives 2.
        while (k > 0 && endOf(k - 1) >= positionInBeats)
            --k;
        return k;
    }
    case kRelativityChainStart: {
        const std::uint32_t ub = upperBound(positionInBeats);
        if (ub == 0)
            return 0;
        // Each round steps back to the nearest earlier object whose end reaches the start of the
        // current one; the first round measures from the position itself. With objects at 0, 4 and
        // 8, each 4 long, position 8 gives 0 but position 9 gives 2.
        std::uint32_t j = ub - 1;
        double reach = positionInBeats;
        for (;;) {
            std::uint32_t k = j;
            while (k > 0 && m_objects[k - 1]->endPosition() < reach)
                --k;
            if (k == 0)
                return j;
            j = k - 1;
            reach = m_objects[j]->position();
        }
    }
    case kRelativityStartBefore: {
        const std::uint32_t lb = lowerBound(positionInBeats);
        // 0 stands both for a first object that starts before and for none that does.
        return lb <= 1 ? 0 : lb - 1;
    }
    case kRelativityStartAt: {
        const std::uint32_t lb = lowerBound(positionInBeats);
        if (lb < n && std::fabs(m_objects[lb]->position() - positionInBeats) < kStartTolerance)
            return lb;
        return n;
    }
    case kRelativityStartAfter:
        return upperBound(positionInBeats);
    }
    return n;
}

void CSequence::objectSelectionChanged(const CSequencedObjectRef& object)
{
    // The flag must already hold its new value, and the call must come once per change, or the
    // count drifts.
    if (object->selected())
        ++m_numberOfSelectedObjects;
    else
        --m_numberOfSelectedObjects;
}

void CSequence::selectAllObjects()
{
    for (const CSequencedObjectRef& object : m_objects)
        object->setSelected(true);
    // Set after the loop, because setSelected may have moved the count through
    // objectSelectionChanged meanwhile.
    m_numberOfSelectedObjects = std::int32_t(count());
}

void CSequence::deselectAllObjects()
{
    // Objects owned here lower the count as they are cleared, so the loop can end once the last
    // selected one is done.
    for (std::uint32_t i = 0; m_numberOfSelectedObjects != 0 && i < count(); ++i)
        m_objects[i]->setSelected(false);
}

std::uint32_t CSequence::firstSelectedObjectIndex() const
{
    for (std::uint32_t i = 0; i < count(); ++i)
        if (m_objects[i]->selected())
            return i;
    return count();
}

std::uint32_t CSequence::lastSelectedObjectIndex() const
{
    for (std::uint32_t i = count(); i-- > 0;)
        if (m_objects[i]->selected())
            return i;
    return count();
}

CSequencedObjectRef CSequence::firstSelectedObject() const
{
    return objectAtIndex(firstSelectedObjectIndex());
}

CSequencedObjectRef CSequence::lastSelectedObject() const
{
    return objectAtIndex(lastSelectedObjectIndex());
}

std::uint32_t CSequence::firstUnownedObjectIndex() const
{
    // Objects owned by another sequence are found too, not just those without owner.
    for (std::uint32_t i = 0; i < count(); ++i)
        if (m_objects[i]->owner() != this)
            return i;
    return count();
}

std::uint32_t CSequence::firstOverlappingObjectIndex() const
{
    // Comparing neighbours is enough in an ascending list: an object that runs into a later one
    // also runs into its next. Touching is no overlap: after 0 to 4, a start at 4 passes and a
    // start at 3 is found.
    for (std::uint32_t i = 1; i < count(); ++i)
        if (m_objects[i]->position() < m_objects[i - 1]->position() + m_objects[i - 1]->duration())
            return i;
    return count();
}

// A tempo change still pending must be settled from the side the old base keeps; after the switch,
// updateCachedTime would keep the other one.
void CSequence::setTimeBase(std::int32_t timeBase)
{
    // Every object settles its cached time under the old time base first.
    for (std::uint32_t i = count(); i-- > 0;)
        m_objects[i]->updateCachedTime();
    m_timeBase = timeBase;
}

} // namespace loop
