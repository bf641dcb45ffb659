#pragma once
// loop::CSequence: an ordered list of sequenced objects, ascending by position, with a count of
// its selected objects, a search by position and a time base. Each reference in the list
// retains its object; a primary-owner sequence is the owner of the objects it receives while
// they have none. Must be held by a reference while it receives objects (it hands one to them).
// Not thread-safe: off the main thread, hold the model's lock.

#include "CLoopModel.h"
#include "CSequencedObject.h"

#include <cstdint>
#include <span>
#include <vector>

namespace loop
{

enum TimeBase : std::int32_t {
    kTimeBaseBeats = 0,
    kTimeBaseSeconds = 1,
};

enum SequenceRelativity : std::uint8_t {
    kRelativityStartAtOrBefore = 0,
    kRelativityCovering = 1,
    kRelativityFirstReaching = 2,
    kRelativityChainStart = 3,
    kRelativityStartBefore = 4,
    kRelativityStartAt = 5,
    kRelativityStartAfter = 6,
};

// A skip index that skips nothing.
inline constexpr std::uint32_t kNoSkippedIndex = 0xFFFFFFFFu;

class CSequence : public CObjectiveCWrappedObject
{
public:
    CSequence() noexcept;
    explicit CSequence(const CLoopModelRef& model) noexcept;
    // Objects it owned that outlive it are left without owner.
    ~CSequence() noexcept(false) override;

    // Inserts at index, or appends when index is beyond the count.
    virtual void insertObject(const CSequencedObjectRef& object, std::uint32_t index);
    // Sets the object's position and keeps the list ordered; answers the object's new index.
    virtual std::uint32_t moveObject(const CSequencedObjectRef& object, double positionInBeats);
    // An index not below the count changes nothing and answers an empty reference.
    virtual CSequencedObjectRef removeObjectAtIndex(std::uint32_t index);
    // Answers the old object; an index not below the count or an empty object changes nothing
    // and answers an empty reference.
    virtual CSequencedObjectRef replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object);
    virtual void removeAllObjects();
    virtual void markAsModified();

    std::uint32_t count() const noexcept { return std::uint32_t(m_objects.size()); }
    // Empty when index is not below the count.
    CSequencedObjectRef objectAtIndex(std::uint32_t index) const;
    // The same without taking a reference (for reads that must not touch the count); null
    // when index is not below the count.
    CSequencedObject* objectPointerAtIndex(std::uint32_t index) const noexcept
    {
        return index < count() ? m_objects[index].get() : nullptr;
    }
    // By identity; the count when absent.
    std::uint32_t indexOfObject(const CSequencedObjectRef& object) const;
    // After every object whose position is not greater than the object's.
    std::uint32_t insertionIndexForObject(const CSequencedObjectRef& object) const;
    void addObject(const CSequencedObjectRef& object);
    void appendObject(const CSequencedObjectRef& object);
    // Answers the index the object had; the count when absent.
    std::uint32_t removeObject(const CSequencedObjectRef& object);

    // The index found for positionInBeats, or the count when none. Only kRelativityCovering
    // consults the skips; skippedIndices must be ascending.
    std::uint32_t objectIndexAtPosition(double positionInBeats, SequenceRelativity relativity,
        std::uint32_t skippedIndex1 = kNoSkippedIndex, std::uint32_t skippedIndex2 = kNoSkippedIndex,
        std::span<const std::uint32_t> skippedIndices = {}) const;

    void objectSelectionChanged(const CSequencedObjectRef& object);
    void selectAllObjects();
    void deselectAllObjects();
    std::uint32_t firstSelectedObjectIndex() const;
    std::uint32_t lastSelectedObjectIndex() const;
    CSequencedObjectRef firstSelectedObject() const;
    CSequencedObjectRef lastSelectedObject() const;
    std::int32_t numberOfSelectedObjects() const noexcept { return m_numberOfSelectedObjects; }

    std::uint32_t firstUnownedObjectIndex() const;
    std::uint32_t firstOverlappingObjectIndex() const;

    void setTimeBase(std::int32_t timeBase);
    std::int32_t timeBase() const noexcept { return m_timeBase; }
    void setModel(const CLoopModelRef& model) noexcept
    {
        // The objects' cached times were converted with the old model's tempo.
        if (model.get() != m_model)
            CSequencedObject::countTempoChange();
        m_model = model.get();
    }
    CLoopModel* model() const noexcept { return m_model; }
    void setIsPrimaryOwner(bool isPrimaryOwner) noexcept { m_isPrimaryOwner = isPrimaryOwner; }
    bool isPrimaryOwner() const noexcept { return m_isPrimaryOwner; }
    bool isModified() const noexcept { return m_isModified; }
    void resetIsModified() noexcept { m_isModified = false; }

private:
    // Number of leading objects whose position is not greater (upper) or smaller (lower) than
    // positionInBeats.
    std::uint32_t upperBound(double positionInBeats) const;
    std::uint32_t lowerBound(double positionInBeats) const;
    void claimObject(const CSequencedObjectRef& object);
    void releaseObject(const CSequencedObjectRef& object);

    CLoopModel* m_model;
    std::vector<CSequencedObjectRef> m_objects;
    std::int32_t m_numberOfSelectedObjects;
    bool m_isPrimaryOwner;
    std::int32_t m_timeBase;
    bool m_isModified;
};

} // namespace loop
