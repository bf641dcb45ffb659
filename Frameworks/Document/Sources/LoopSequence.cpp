/*
 * Fronts a core sequence: the order, positions and selection of the objects live in the core, and
 * calls reach it through CallCore. Core objects that come back are turned into their front objects
 * by the pointer each core object keeps to its front. Because that pointer owns nothing,
 * m_retainedObjects holds the fronts alive while they are listed, and edits have to keep it in
 * step with the core list. Inserting, removing and replacing also mark the model's source section
 * mapping as stale and wrap the change in will/did notifications to the item proxy of the object's
 * source.
 */
#include "LoopSequence.h"

#include "DocumentRuntime.h"
#include "LoopModel.h"
#include "LoopModelDocument.h"
#include "LoopSequenceSelectionEnumerator.h"
#include "MutableBeatRangeSet.h"
#include "SequencedObject.h"

#include <algorithm>

struct LoopSequenceData {
    loop::CSequenceRef ref;
};

namespace
{
const QString kItemsKey = QStringLiteral("items");

// A null front becomes an empty reference, so the core is the one to decide what a null object
// means.
loop::CSequencedObjectRef refOf(const SequencedObjectPtr& object)
{
    return object ? object->objectRef() : loop::CSequencedObjectRef();
}

// Answers null for an empty reference and for a core object that has no front. The result is a
// shared reference, so the caller may keep it after the sequence lets go of the object.
SequencedObjectPtr frontOf(const loop::CSequencedObjectRef& object)
{
    Foundation::Object* front = object ? object->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<SequencedObject>() : nullptr;
}
} // namespace

LoopSequence::LoopSequence()
    : LoopSequence(loop::CSequenceRef(new loop::CSequence()))
{
}

LoopSequence::LoopSequence(LoopModel* model)
    : LoopSequence(loop::CSequenceRef(new loop::CSequence(model ? model->modelRef() : loop::CLoopModelRef())))
{
}

// The core sequence gets a plain pointer back to this front, which the destructor has to withdraw.
LoopSequence::LoopSequence(const loop::CSequenceRef& sequenceRef)
    : m_data(std::make_unique<LoopSequenceData>(LoopSequenceData { sequenceRef }))
{
    LWDocumentAssert(sequenceRef, "LoopSequence");
    if (sequenceRef)
        sequenceRef->setObjectiveCObject(this);
}

// The fronts are let go while m_data still holds the core sequence. The back pointer is cleared
// only if it still names this object; if another front has been set on the same core sequence
// since, that front's entry must stay.
LoopSequence::~LoopSequence()
{
    m_retainedObjects.clear();
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

const loop::CSequenceRef& LoopSequence::sequenceRef() const
{
    return m_data->ref;
}

// Null without a model, and also when the core model has no front at the moment.
std::shared_ptr<LoopModel> LoopSequence::model() const
{
    return CallCore([&]() -> std::shared_ptr<LoopModel> {
        loop::CLoopModel* model = m_data->ref->model();
        Foundation::Object* front = model ? model->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopModel>() : nullptr;
    });
}

void LoopSequence::setModel(LoopModel* model)
{
    CallCore([&] { m_data->ref->setModel(model ? model->modelRef() : loop::CLoopModelRef()); });
}

std::int32_t LoopSequence::timeBase() const
{
    return CallCore([&] { return m_data->ref->timeBase(); });
}

void LoopSequence::setTimeBase(std::int32_t timeBase)
{
    CallCore([&] { m_data->ref->setTimeBase(timeBase); });
}

bool LoopSequence::isPrimaryOwner() const
{
    return CallCore([&] { return m_data->ref->isPrimaryOwner(); });
}

void LoopSequence::setIsPrimaryOwner(bool isPrimaryOwner)
{
    CallCore([&] { m_data->ref->setIsPrimaryOwner(isPrimaryOwner); });
}

void LoopSequence::markAsModified()
{
    CallCore([&] { m_data->ref->markAsModified(); });
}

bool LoopSequence::isModified() const
{
    return CallCore([&] { return m_data->ref->isModified(); });
}

void LoopSequence::resetIsModified()
{
    CallCore([&] { m_data->ref->resetIsModified(); });
}

std::uint32_t LoopSequence::count() const
{
    return CallCore([&] { return m_data->ref->count(); });
}

SequencedObjectPtr LoopSequence::objectAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf(m_data->ref->objectAtIndex(index)); });
}

std::uint32_t LoopSequence::indexOfObject(const SequencedObjectPtr& object) const
{
    return CallCore([&] { return m_data->ref->indexOfObject(refOf(object)); });
}

std::uint32_t LoopSequence::objectIndexAtPosition(double positionInBeats, std::uint8_t relativity) const
{
    return CallCore([&] {
        return m_data->ref->objectIndexAtPosition(positionInBeats, loop::SequenceRelativity(relativity));
    });
}

// The index set is spread out into a plain list for the core. The two single-index arguments
// before it are filled with kNoSkippedIndex, so the list alone decides what is passed over.
std::uint32_t LoopSequence::objectIndexAtPosition(
    double positionInBeats, std::uint8_t relativity, const Foundation::IndexSet& ignoredIndices) const
{
    return CallCore([&] {
        const std::vector<std::uint32_t> skipped(ignoredIndices.begin(), ignoredIndices.end());
        return m_data->ref->objectIndexAtPosition(positionInBeats, loop::SequenceRelativity(relativity),
            loop::kNoSkippedIndex, loop::kNoSkippedIndex, skipped);
    });
}

SequencedObjectPtr LoopSequence::objectAtPosition(double positionInBeats, std::uint8_t relativity) const
{
    return objectAtIndex(objectIndexAtPosition(positionInBeats, relativity));
}

// The document is reached through the model, so a sequence without a model has none and its
// additions reach no proxy or clip provider.
LoopModelDocument* LoopSequence::document() const
{
    const std::shared_ptr<LoopModel> owningModel = model();
    return owningModel ? owningModel->document() : nullptr;
}

void LoopSequence::markMappingStale() const
{
    if (const std::shared_ptr<LoopModel> owningModel = model())
        owningModel->setNeedToUpdateSourceSectionMapping(true);
}

// Keyed by the front's address. Retaining an object that is already held changes nothing, so there
// is one entry per object and a single releaseObject ends it.
void LoopSequence::retainObject(const SequencedObjectPtr& object)
{
    if (object)
        m_retainedObjects.emplace(object.get(), object);
}

// Hands the held reference over to the caller instead of dropping it, so the front outlives its
// removal for as long as the caller keeps the result. An object that was never retained here is
// answered through its back pointer.
SequencedObjectPtr LoopSequence::releaseObject(const loop::CSequencedObjectRef& removed)
{
    if (!removed)
        return nullptr;
    const auto found = m_retainedObjects.find(removed->getObjectiveCObject());
    if (found == m_retainedObjects.end())
        return frontOf(removed);
    SequencedObjectPtr object = std::move(found->second);
    m_retainedObjects.erase(found);
    return object;
}

// Null means that nobody is to be notified: no object, notifications switched off for this
// sequence, an object without a source, or no document. The document is looked up only when there
// is a source.
std::shared_ptr<Foundation::Object> LoopSequence::itemProxyFor(const SequencedObjectPtr& object) const
{
    if (!object || !m_sendsKeyNotifications)
        return nullptr;
    AudioSource* source = object->itemSource();
    LoopModelDocument* owningDocument = source ? document() : nullptr;
    return owningDocument ? owningDocument->itemProxyForSource(source) : nullptr;
}

void LoopSequence::addObject(const SequencedObjectPtr& object)
{
    // The clip provider hears of every addition, also from a copy that announces nothing else.
    LoopModelDocument* owningDocument = document();
    // Fetched once and held, so that the same provider gets both halves of the notification. It
    // does not depend on m_sendsKeyNotifications, which only itemProxyFor consults.
    const std::shared_ptr<Foundation::Object> clipProvider
        = owningDocument ? owningDocument->clipProvider() : nullptr;
    if (clipProvider)
        clipProvider->willChangeValueForKey(kItemsKey);
    std::shared_ptr<Foundation::Object> proxy = itemProxyFor(object);
    if (proxy)
        proxy->willChangeValueForKey(kItemsKey);
    // The core comes first: if this call throws, the front is not retained and the mapping is not
    // marked.
    CallCore([&] { m_data->ref->addObject(refOf(object)); });
    retainObject(object);
    markMappingStale();
    // A proxy the insertion brought into being still hears both halves.
    if (!proxy && (proxy = itemProxyFor(object)))
        proxy->willChangeValueForKey(kItemsKey);
    // Whichever way proxy was found, it has had exactly one willChangeValueForKey by now, so the
    // pair is balanced.
    if (proxy)
        proxy->didChangeValueForKey(kItemsKey);
    if (clipProvider)
        clipProvider->didChangeValueForKey(kItemsKey);
}

void LoopSequence::appendObject(const SequencedObjectPtr& object)
{
    insertObject(object, count());
}

// Unlike addObject, this takes the place from the caller, leaves the clip provider alone and looks
// for the proxy only once, before the insertion.
void LoopSequence::insertObject(const SequencedObjectPtr& object, std::uint32_t index)
{
    const std::shared_ptr<Foundation::Object> proxy = itemProxyFor(object);
    if (proxy)
        proxy->willChangeValueForKey(kItemsKey);
    CallCore([&] { m_data->ref->insertObject(refOf(object), index); });
    retainObject(object);
    markMappingStale();
    if (proxy)
        proxy->didChangeValueForKey(kItemsKey);
}

std::uint32_t LoopSequence::removeObject(const SequencedObjectPtr& object)
{
    const std::shared_ptr<Foundation::Object> proxy = itemProxyFor(object);
    if (proxy)
        proxy->willChangeValueForKey(kItemsKey);
    const loop::CSequencedObjectRef ref = refOf(object);
    // The count has to be taken before the removal. Removing the last of 3 objects answers index
    // 2, which is below 3 but not below the 2 that remain, so a later count would leave the front
    // retained. An answer of 3 or more releases nothing.
    const std::uint32_t countBefore = count();
    const std::uint32_t index = CallCore([&] { return m_data->ref->removeObject(ref); });
    // The caller's own reference keeps the object alive past its release here.
    if (index < countBefore)
        releaseObject(ref);
    markMappingStale();
    if (proxy)
        proxy->didChangeValueForKey(kItemsKey);
    return index;
}

SequencedObjectPtr LoopSequence::removeObjectAtIndex(std::uint32_t index)
{
    // The proxy is looked up through the object while it is still listed; after the removal the
    // index would lead to a different object or to none.
    const std::shared_ptr<Foundation::Object> proxy = itemProxyFor(objectAtIndex(index));
    if (proxy)
        proxy->willChangeValueForKey(kItemsKey);
    const loop::CSequencedObjectRef removed
        = CallCore([&] { return m_data->ref->removeObjectAtIndex(index); });
    // The reference moves from m_retainedObjects to the caller, who may then be the only owner of
    // the removed object.
    SequencedObjectPtr object = releaseObject(removed);
    markMappingStale();
    if (proxy)
        proxy->didChangeValueForKey(kItemsKey);
    return object;
}

SequencedObjectPtr LoopSequence::replaceObjectAtIndex(std::uint32_t index, const SequencedObjectPtr& object)
{
    // A null object or an index at or beyond the count answers null before anyone is notified.
    if (!object || index >= count())
        return nullptr;
    // The proxy is that of the incoming object.
    const std::shared_ptr<Foundation::Object> proxy = itemProxyFor(object);
    if (proxy)
        proxy->willChangeValueForKey(kItemsKey);
    const loop::CSequencedObjectRef old
        = CallCore([&] { return m_data->ref->replaceObjectAtIndex(index, refOf(object)); });
    SequencedObjectPtr oldObject;
    // An empty answer from the core leaves the retained fronts and the mapping as they were. The
    // proxy still gets its second half below, since it has already had the first.
    if (old) {
        retainObject(object);
        oldObject = releaseObject(old);
        markMappingStale();
    }
    if (proxy)
        proxy->didChangeValueForKey(kItemsKey);
    return oldObject;
}

// Only the core list changes: m_retainedObjects is keyed by address and knows no positions, so it
// needs no update. The answer is the core's.
std::uint32_t LoopSequence::moveObject(const SequencedObjectPtr& object, double positionInBeats)
{
    return CallCore([&] { return m_data->ref->moveObject(refOf(object), positionInBeats); });
}

void LoopSequence::removeAllObjects()
{
    // Collected up front, because the objects can no longer be reached by index once the list is
    // empty. A proxy shared by two objects is listed twice and gets two will and two did calls,
    // which still balance.
    std::vector<std::shared_ptr<Foundation::Object>> proxies;
    for (std::uint32_t index = 0, n = count(); index < n; ++index)
        if (std::shared_ptr<Foundation::Object> proxy = itemProxyFor(objectAtIndex(index)))
            proxies.push_back(std::move(proxy));
    // Released after the core list is empty, so no front object goes while the core still
    // lists its peer.
    auto released = std::move(m_retainedObjects);
    // A moved-from container is only promised to be valid, not empty, so it is cleared explicitly.
    // The fronts in released go at the end of the method, after the last notification.
    m_retainedObjects.clear();
    for (const auto& proxy : proxies)
        proxy->willChangeValueForKey(kItemsKey);
    CallCore([&] { m_data->ref->removeAllObjects(); });
    for (const auto& proxy : proxies)
        proxy->didChangeValueForKey(kItemsKey);
}

std::int32_t LoopSequence::numberOfSelectedObjects() const
{
    return CallCore([&] { return m_data->ref->numberOfSelectedObjects(); });
}

void LoopSequence::selectAllObjects()
{
    CallCore([&] { m_data->ref->selectAllObjects(); });
}

void LoopSequence::deselectAllObjects()
{
    CallCore([&] { m_data->ref->deselectAllObjects(); });
}

std::uint32_t LoopSequence::firstSelectedObjectIndex() const
{
    return CallCore([&] { return m_data->ref->firstSelectedObjectIndex(); });
}

std::uint32_t LoopSequence::lastSelectedObjectIndex() const
{
    return CallCore([&] { return m_data->ref->lastSelectedObjectIndex(); });
}

SequencedObjectPtr LoopSequence::firstSelectedObject() const
{
    return CallCore([&] { return frontOf(m_data->ref->firstSelectedObject()); });
}

SequencedObjectPtr LoopSequence::lastSelectedObject() const
{
    return CallCore([&] { return frontOf(m_data->ref->lastSelectedObject()); });
}

std::shared_ptr<LoopSequenceSelectionEnumerator> LoopSequence::selectedObjectsEnumerator()
{
    return std::make_shared<LoopSequenceSelectionEnumerator>(sharedAs<LoopSequence>());
}

// The next object is fetched only after action returns, so action runs in the middle of the
// enumeration and not over a list taken beforehand. The static cast relies on the enumerator
// yielding nothing but sequenced objects.
void LoopSequence::performOnSelectedObjects(const std::function<void(const SequencedObjectPtr&)>& action)
{
    const std::shared_ptr<LoopSequenceSelectionEnumerator> selection = selectedObjectsEnumerator();
    while (const std::shared_ptr<Foundation::Object> object = selection->nextObject())
        action(std::static_pointer_cast<SequencedObject>(object));
}

// Finds the objects that still show in the range when later ones lie on top of earlier ones. It
// walks backwards and takes an object only if it meets a part that no later object has covered.
// For the range 0 to 8 with objects 4 to 6 and then 4 to 8, the second is taken and leaves 0 to 4,
// so the first is left out. The result runs from last to first.
std::vector<SequencedObjectPtr> LoopSequence::audioSectionsSelectableInBeatRange(const BeatRange& range) const
{
    std::vector<SequencedObjectPtr> result;
    const std::uint32_t n = count();
    result.reserve(n);
    // Must come before n - 1 below, which would wrap around for an unsigned 0.
    if (n == 0)
        return result;
    // Signed 64-bit indices let the loop end when first is 0, as index then drops to -1; an
    // unsigned one would wrap and go on. They also keep the + 1 below from overflowing.
    const std::int64_t first = objectIndexAtPosition(range.start, loop::kRelativityChainStart);
    // One index past the core's answer is examined too, capped at the last object: with 3 objects
    // an answer of 2 gives 3, which is cut back to 2.
    const std::int64_t last = std::min<std::int64_t>(
        std::int64_t(objectIndexAtPosition(range.end, loop::kRelativityFirstReaching)) + 1, n - 1);
    MutableBeatRangeSet uncovered(range);
    for (std::int64_t index = last; index >= first; --index) {
        const SequencedObjectPtr object = objectAtIndex(std::uint32_t(index));
        if (!object)
            continue;
        const BeatRange span { object->position(), object->endPosition() };
        // The test comes before the removal, since an object's own span would otherwise hide it.
        if (uncovered.intersectsBeatRange(span)) {
            result.push_back(object);
            // The whole span is taken out, also for an object that was only partly visible, so
            // earlier objects are measured against what is left.
            uncovered.removeBeatRange(span);
        }
    }
    return result;
}

std::shared_ptr<LoopSequence> LoopSequence::newEmptySequence() const
{
    return std::make_shared<LoopSequence>();
}

std::shared_ptr<LoopSequence> LoopSequence::copyNotifying(bool sendsKeyNotifications) const
{
    std::shared_ptr<LoopSequence> copy = newEmptySequence();
    LWDocumentAssert(copy, "LoopSequence");
    if (!copy)
        return nullptr;
    // The flag and the model are set before any object goes in, because appendObject consults
    // both: the flag decides whether proxies are told, and the model leads to the document and to
    // the mapping that is marked stale.
    copy->m_sendsKeyNotifications = sendsKeyNotifications;
    copy->setModel(model().get());
    copy->setIsPrimaryOwner(isPrimaryOwner());
    // Each object is copied, so the two sequences share no fronts, and appending in index order
    // keeps the order of the original.
    for (std::uint32_t index = 0, n = count(); index < n; ++index)
        // A core object without a front object has no class to copy through.
        if (const SequencedObjectPtr object = objectAtIndex(index))
            copy->appendObject(object->copy());
    return copy;
}

std::shared_ptr<LoopSequence> LoopSequence::copy() const
{
    return copyNotifying(true);
}

// The flag stays with the copy, so later edits of it are silent towards the item proxies too, not
// just the copying itself.
std::shared_ptr<LoopSequence> LoopSequence::nonNotifyingCopy() const
{
    return copyNotifying(false);
}

// An answer equal to the count means that no object overlaps: with 4 objects, 4 passes and 2
// fails.
void LoopSequence::validate() const
{
    const std::uint32_t result = CallCore([&] { return m_data->ref->firstOverlappingObjectIndex(); });
    LWDocumentAssert(result == numberOfObjects(), "LoopSequence");
}

// Reads the answer as validate does: the count stands for no unowned object, and a smaller value
// is the index of the first one.
void LoopSequence::validateOwners() const
{
    const std::uint32_t result = CallCore([&] { return m_data->ref->firstUnownedObjectIndex(); });
    LWDocumentAssert(result == numberOfObjects(), "LoopSequence");
}

// Counts the selected flags object by object and compares the sum with the number the core
// reports. It asks the core objects directly, so those without a front are counted as well.
void LoopSequence::validateSelection() const
{
    std::int32_t expectedNumberOfSelectedObjects = 0;
    for (std::uint32_t index = 0, n = count(); index < n; ++index)
        if (CallCore([&] { return m_data->ref->objectAtIndex(index)->selected(); }))
            ++expectedNumberOfSelectedObjects;
    const std::int32_t selectedCount = numberOfSelectedObjects();
    LWDocumentAssert(selectedCount == expectedNumberOfSelectedObjects, "LoopSequence");
}

// The first line looks like "#objects=2, #selected=1", followed by one indented line per object. A
// core object without a front keeps its line as "(null)", so the indices shown match those of the
// sequence.
QString LoopSequence::description() const
{
    QString text = QStringLiteral("#objects=%1, #selected=%2").arg(count()).arg(numberOfSelectedObjects());
    for (std::uint32_t index = 0, n = count(); index < n; ++index) {
        const SequencedObjectPtr object = objectAtIndex(index);
        text += QStringLiteral("\n\tobject %1: ").arg(index)
            + (object ? object->description() : QStringLiteral("(null)"));
    }
    return text;
}
