#pragma once
// LoopSequence: the front of loop::CSequence, base of the fronts of envelopes and row instances
// and the model's pattern and video sequences. Holds (retains) the front object of every object
// it contains; announces "items" to the document's clip provider when an object is added, and to
// the item proxy of a section's source when the section comes or goes.
// Indices are unsigned; a lookup beyond the count answers null, a search that finds nothing the
// count. Main thread, or the model's lock.

#include "BeatRange.h"
#include "CSequence.h"
#include <Foundation/KeyedArchiver.h>

#include <Foundation/IndexSet.h>
#include <Foundation/Object.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class LoopModel;
class LoopModelDocument;
class LoopSequenceSelectionEnumerator;
class SequencedObject;
class VideoSection;
struct LoopSequenceData;

namespace AppKit
{
class Movie;
}

using SequencedObjectPtr = std::shared_ptr<SequencedObject>;

class LoopSequence : public Foundation::Object, public Foundation::Coding
{
public:
    // A core sequence without model.
    LoopSequence();
    // A core sequence for model (none for null).
    explicit LoopSequence(LoopModel* model);
    // Wraps sequenceRef and becomes its front object.
    explicit LoopSequence(const loop::CSequenceRef& sequenceRef);
    ~LoopSequence() override;

    // ---- document archive (LoopSequence+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopSequence> initWithCoder(Foundation::KeyedUnarchiver& coder);
    // Shape B: the time base and the objects; records that read as nil are skipped.
    void decodeWithCoder(Foundation::KeyedUnarchiver& coder);
    // The same, refusing (with the unarchive error) an object that accepts answers false for.
    void decodeWithCoder(
        Foundation::KeyedUnarchiver& coder, const std::function<bool(const SequencedObject&)>& accepts);

    const loop::CSequenceRef& sequenceRef() const;

    std::shared_ptr<LoopModel> model() const;
    void setModel(LoopModel* model);
    std::int32_t timeBase() const;
    void setTimeBase(std::int32_t timeBase);
    bool isPrimaryOwner() const;
    void setIsPrimaryOwner(bool isPrimaryOwner);
    void markAsModified();
    bool isModified() const;
    void resetIsModified();
    std::uint32_t count() const;
    std::uint32_t numberOfObjects() const { return count(); }

    SequencedObjectPtr objectAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfObject(const SequencedObjectPtr& object) const;
    std::uint32_t objectIndexAtPosition(double positionInBeats, std::uint8_t relativity) const;
    std::uint32_t objectIndexAtPosition(
        double positionInBeats, std::uint8_t relativity, const Foundation::IndexSet& ignoredIndices) const;
    SequencedObjectPtr objectAtPosition(double positionInBeats, std::uint8_t relativity) const;

    void addObject(const SequencedObjectPtr& object);
    void appendObject(const SequencedObjectPtr& object);
    void insertObject(const SequencedObjectPtr& object, std::uint32_t index);
    // Answers the index the object had (the count when absent).
    std::uint32_t removeObject(const SequencedObjectPtr& object);
    // The removed object, now held only by the caller; null when nothing was removed.
    SequencedObjectPtr removeObjectAtIndex(std::uint32_t index);
    // The old object; null (and no change) for a null object or an index not below the count.
    SequencedObjectPtr replaceObjectAtIndex(std::uint32_t index, const SequencedObjectPtr& object);
    // Answers the object's new index.
    std::uint32_t moveObject(const SequencedObjectPtr& object, double positionInBeats);
    void removeAllObjects();

    std::int32_t numberOfSelectedObjects() const;
    void selectAllObjects();
    void deselectAllObjects();
    std::uint32_t firstSelectedObjectIndex() const;
    std::uint32_t lastSelectedObjectIndex() const;
    SequencedObjectPtr firstSelectedObject() const;
    SequencedObjectPtr lastSelectedObject() const;
    // Over the objects selected when it runs; holds the sequence weakly.
    std::shared_ptr<LoopSequenceSelectionEnumerator> selectedObjectsEnumerator();
    void performOnSelectedObjects(const std::function<void(const SequencedObjectPtr&)>& action);

    // The objects that show some part of range not covered by a later object, the later first.
    std::vector<SequencedObjectPtr> audioSectionsSelectableInBeatRange(const BeatRange& range) const;

    // A sequence of this one's class with its model, primary-owner flag and copies of its
    // objects; the time base is the default. Raises what an object's copy raises.
    std::shared_ptr<LoopSequence> copy() const;
    // The same, but the copy never announces "items" to proxies.
    std::shared_ptr<LoopSequence> nonNotifyingCopy() const;

    // ---- video sections (LoopSequence+VideoSection.cpp)
    // The object at index as a video section; null when it is none.
    std::shared_ptr<VideoSection> videoSectionAtIndex(std::uint32_t index) const;
    // The movie of the first object when it is a video section; null otherwise.
    std::shared_ptr<AppKit::Movie> referenceMovie() const;

    // Each reports a broken invariant to the assertion handler.
    void validate() const;
    void validateOwners() const;
    void validateSelection() const;

    QString description() const override;

protected:
    // An empty sequence of the receiver's class, for copies.
    virtual std::shared_ptr<LoopSequence> newEmptySequence() const;
    bool sendsKeyNotifications() const noexcept { return m_sendsKeyNotifications; }

private:
    std::shared_ptr<LoopSequence> copyNotifying(bool sendsKeyNotifications) const;
    LoopModelDocument* document() const;
    // The document's item proxy for the source of object (an audio section); null when there
    // is none or this sequence announces nothing.
    std::shared_ptr<Foundation::Object> itemProxyFor(const SequencedObjectPtr& object) const;
    void markMappingStale() const;
    void retainObject(const SequencedObjectPtr& object);
    // Hands over this sequence's hold on the front of a removed core object; null when none.
    SequencedObjectPtr releaseObject(const loop::CSequencedObjectRef& removed);

    std::unique_ptr<LoopSequenceData> m_data;
    bool m_sendsKeyNotifications = true;
    std::unordered_multimap<const Foundation::Object*, SequencedObjectPtr> m_retainedObjects;
};
