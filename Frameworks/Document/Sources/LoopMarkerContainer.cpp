/*
 * Keeps a core list of timeline markers in step with the front objects that stand for them. The
 * core decides order and index, while m_heldMarkers keeps the front objects alive and each added
 * marker is linked back to this container. Additions and removals run inside an ItemsChange, so
 * observers get a matched pair of announcements even when the core raises. Movie imports, removals
 * by type and the position searches build on addMarker, removeMarker and markerAtIndex. A time
 * mapper has to be set before seconds markers are added, because the core needs it to place them.
 */
#include "LoopMarkerContainer.h"

#include "DocumentRuntime.h"
#include "LoopModel.h"
#include "LoopSequence.h"
#include "LoopTimeMapper.h"
#include "VideoSection.h"
#include "VideoSource.h"

#include <TimelineMarker.h>

#include <algorithm>
#include <cmath>

const QString kLoopMarkerContainerItemsKey = QStringLiteral("items");

struct LoopMarkerContainerData {
    loop::CMarkerContainerRef ref;
};

namespace
{

// Positions closer than this are the same position.
bool samePosition(double a, double b)
{
    // The comparison is strict: 4.000004 and 4.0 count as the same position, while 4.00002 and 4.0
    // do not.
    return std::fabs(a - b) < 0.00001;
}

// Ends the "items" announcement begun before it, also when the change raises.
class ItemsChange
{
public:
    explicit ItemsChange(Foundation::Object& container)
        : m_container(container)
    {
        m_container.willChangeValueForKey(kLoopMarkerContainerItemsKey);
    }
    ~ItemsChange() { m_container.didChangeValueForKey(kLoopMarkerContainerItemsKey); }
    ItemsChange(const ItemsChange&) = delete;
    ItemsChange& operator=(const ItemsChange&) = delete;

private:
    Foundation::Object& m_container;
};

} // namespace

LoopMarkerContainer::LoopMarkerContainer()
    : LoopMarkerContainer(loop::CMarkerContainerRef(new loop::CMarkerContainer()))
{
}

LoopMarkerContainer::LoopMarkerContainer(const loop::CMarkerContainerRef& markerContainerRef)
    : m_data(std::make_unique<LoopMarkerContainerData>(LoopMarkerContainerData { markerContainerRef }))
{
    const loop::CMarkerContainerRef& ref = markerContainerRef;
    // The assertion reports an empty reference, and core() on the next line then raises for it.
    // Past that point the core knows this object as its front.
    LWDocumentAssert(ref, "LoopMarkerContainer");
    core()->setObjectiveCObject(this);
}

LoopMarkerContainer::LoopMarkerContainer(const std::shared_ptr<LoopTimeMapper>& timeMapper)
    : LoopMarkerContainer()
{
    // The delegated constructor has already finished here, so if setting the mapper raises, the
    // destructor still runs and unlinks the core.
    setTimeMapper(timeMapper);
}

LoopMarkerContainer::~LoopMarkerContainer()
{
    // The markers may outlive this container (a window or an undo step holds them): they must
    // not reach it once it has gone.
    for (const std::shared_ptr<TimelineMarker>& marker : m_heldMarkers)
        if (marker->markerContainer() == this)
            marker->setMarkerContainer(nullptr);
    // Another front may have registered itself with the same core since; its link must not be
    // cleared from here.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

const loop::CMarkerContainerRef& LoopMarkerContainer::core() const
{
    // Raises the null-reference exception instead of handing out an empty reference to be
    // dereferenced. markerContainerRef() has no such check and answers whatever is stored.
    if (!m_data->ref)
        CallCore([] { rurize::CSharedObjectRefBase::throwNullReference(); });
    return m_data->ref;
}

loop::CMarkerContainerRef LoopMarkerContainer::markerContainerRef() const
{
    return m_data->ref;
}

std::shared_ptr<TimeMapper> LoopMarkerContainer::timeMapper() const
{
    return m_timeMapper;
}

void LoopMarkerContainer::setTimeMapper(const std::shared_ptr<LoopTimeMapper>& timeMapper)
{
    // A null mapper becomes an empty core reference. The core is told first, so if it raises,
    // m_timeMapper still names the mapper used before.
    const loop::CTimeMapperRef ref = timeMapper ? timeMapper->timeMapperRef() : loop::CTimeMapperRef();
    core()->setTimeMapper(ref);
    m_timeMapper = timeMapper;
}

void LoopMarkerContainer::setModel(LoopModel* model) noexcept
{
    m_model = model;
    m_weakModel = model ? model->weak_from_this() : std::weak_ptr<Foundation::Object>();
    // The answer is recorded now because an expired weak pointer is ambiguous later: here it means
    // the model is not yet owned by a shared_ptr, afterwards it means the model has gone.
    m_followsWeakly = !m_weakModel.expired();
}

std::shared_ptr<Foundation::Object> LoopMarkerContainer::model() const
{
    // A model followed weakly never falls through to the raw pointer, which would dangle once the
    // model is destroyed.
    if (m_followsWeakly)
        return m_weakModel.lock();
    return m_model ? m_model->sharedAs<Foundation::Object>() : nullptr;
}

std::shared_ptr<Foundation::Object> LoopMarkerContainer::firstVideoSource() const
{
    // Any missing link, whether model, sequence or section, ends the chain in null.
    const auto owner = std::dynamic_pointer_cast<LoopModel>(model());
    const std::shared_ptr<LoopSequence> sequence = owner ? owner->videoSequence() : nullptr;
    const std::shared_ptr<VideoSection> first = sequence ? sequence->videoSectionAtIndex(0) : nullptr;
    return first ? first->videoSource() : nullptr;
}

void LoopMarkerContainer::addMarkersFromVideoSource(VideoSource* source)
{
    LWDocumentAssert(source, "LoopMarkerContainer");
    if (!source)
        return;
    for (const std::shared_ptr<TimelineMarker>& marker : source->markers()) {
        LWDocumentAssert(marker, "LoopMarkerContainer");
        if (marker)
            addMarker(marker);
    }
}

void LoopMarkerContainer::removeMarkersFromVideoSource(VideoSource* source)
{
    LWDocumentAssert(source, "LoopMarkerContainer");
    if (!source)
        return;
    const QString movieURL = source->fileURL().toString();
    // Counts down because a removal shifts the markers behind it. With three markers the indexes
    // are 2, 1, 0; with none the test fails before the unsigned index could wrap.
    for (std::size_t index = numberOfMarkers(); index-- > 0;) {
        const std::shared_ptr<TimelineMarker> marker = markerAtIndex(index);
        LWDocumentAssert(marker, "LoopMarkerContainer");
        // The document's own markers carry no URL: never the movie's.
        if (marker && !marker->URL().isEmpty() && marker->URL().toString() == movieURL)
            removeMarker(marker);
    }
}

void LoopMarkerContainer::addMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    LWDocumentAssert(marker, "LoopMarkerContainer");
    if (!marker)
        return;
    ItemsChange change(*this);
    // Remembered for the rollback below. The link is set before the insertion so that the marker
    // already belongs to this container while the core places it.
    MarkerContainer* const previousContainer = marker->markerContainer();
    marker->setMarkerContainer(this);
    try {
        CallCore([&] { core()->insertMarker(marker->markerRef()); });
    } catch (...) {
        // Not held: the marker must not point at a container that never took it.
        marker->setMarkerContainer(previousContainer);
        throw;
    }
    // Reached only when the core took the marker, so a refused one is never held. A second
    // addition of the same marker adds a second entry, which release() later takes out one at a
    // time.
    m_heldMarkers.push_back(marker);
}

std::size_t LoopMarkerContainer::removeMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    ItemsChange change(*this);
    const loop::CTimelineMarkerRef ref = marker ? marker->markerRef() : loop::CTimelineMarkerRef();
    // If the core raises, release() is not reached and the held entry and the link stay as they
    // were; the destructor of change still completes the announcement.
    const std::size_t index = CallCore([&] { return core()->removeMarker(ref); });
    if (marker)
        release(*marker);
    return index;
}

void LoopMarkerContainer::release(TimelineMarker& marker)
{
    const auto held = std::find_if(m_heldMarkers.begin(), m_heldMarkers.end(),
        [&](const std::shared_ptr<TimelineMarker>& m) { return m.get() == &marker; });
    if (held == m_heldMarkers.end())
        return;
    // Keep the front object alive until it no longer points here (a marker added twice still
    // does while its other entry is held).
    const std::shared_ptr<TimelineMarker> keep = *held;
    m_heldMarkers.erase(held);
    // An index equal to the count means the core no longer lists the marker. For a marker added
    // twice, the first removal leaves index 0 and count 1, so the link stays; the second leaves 0
    // and 0, and the link is cleared.
    if (keep->markerContainer() == this && indexOfMarker(keep) == numberOfMarkers())
        keep->setMarkerContainer(nullptr);
}

void LoopMarkerContainer::clearAllMarkers()
{
    ItemsChange change(*this);
    std::vector<std::shared_ptr<TimelineMarker>> released;
    // The local vector keeps the front objects alive until their links have been cleared, even
    // where this container was their last owner.
    released.swap(m_heldMarkers);
    CallCore([&] { core()->removeAllMarkers(); });
    for (const std::shared_ptr<TimelineMarker>& marker : released)
        if (marker->markerContainer() == this)
            marker->setMarkerContainer(nullptr);
}

std::size_t LoopMarkerContainer::numberOfMarkers() const
{
    return CallCore([&] { return core()->numberOfMarkers(); });
}

std::shared_ptr<TimelineMarker> LoopMarkerContainer::markerAtIndex(std::size_t index) const
{
    const loop::CTimelineMarkerRef ref = CallCore([&] { return core()->markerAtIndex(index); });
    // The core stores only core markers; the front is found through the link each of them keeps. A
    // core marker without a front answers null, which is why callers test the result.
    Foundation::Object* front = ref ? ref->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<TimelineMarker>() : nullptr;
}

std::size_t LoopMarkerContainer::indexOfMarker(const std::shared_ptr<TimelineMarker>& marker) const
{
    const loop::CTimelineMarkerRef ref = marker ? marker->markerRef() : loop::CTimelineMarkerRef();
    return CallCore([&] { return core()->indexOfMarker(ref); });
}

bool LoopMarkerContainer::isMarkerInModel(const std::shared_ptr<TimelineMarker>& marker) const
{
    const std::size_t count = numberOfMarkers();
    // Compares front objects, whereas indexOfMarker asks the core about the core marker.
    for (std::size_t i = 0; i < count; ++i)
        if (markerAtIndex(i) == marker)
            return true;
    return false;
}

std::vector<std::shared_ptr<TimelineMarker>> LoopMarkerContainer::allMarkers() const
{
    std::vector<std::shared_ptr<TimelineMarker>> markers;
    const std::size_t count = numberOfMarkers();
    markers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<TimelineMarker> marker = markerAtIndex(i);
        LWDocumentAssert(marker, "LoopMarkerContainer");
        // Markers without a front are left out, so the result can be shorter than
        // numberOfMarkers() and its indexes need not match the core's.
        if (marker)
            markers.push_back(std::move(marker));
    }
    return markers;
}

std::vector<std::shared_ptr<TimelineMarker>> LoopMarkerContainer::markersOfType(std::uint8_t type) const
{
    std::vector<std::shared_ptr<TimelineMarker>> markers = allMarkers();
    // The marker can be dereferenced without a test because allMarkers() has dropped the null
    // entries.
    std::erase_if(markers, [&](const auto& marker) { return marker->markerType() != type; });
    return markers;
}

void LoopMarkerContainer::removeMarkersOfType(std::uint8_t type)
{
    // From the end, so that a removal never shifts a marker not yet visited.
    for (std::size_t i = numberOfMarkers(); i-- > 0;) {
        const std::shared_ptr<TimelineMarker> marker = markerAtIndex(i);
        LWDocumentAssert(marker, "LoopMarkerContainer");
        if (marker && marker->markerType() == type)
            removeMarker(marker);
    }
}

bool LoopMarkerContainer::hasSecondsMarkers() const
{
    return CallCore([&] { return core()->hasSecondsMarkers(); });
}

void LoopMarkerContainer::updateSecondsMarkers()
{
    CallCore([&] { core()->updateSecondsMarkers(); });
}

namespace
{

// Where a position search stops: the marker at hand, the one walked before it and the last
// position read (0.0 when none was).
struct PositionWalk {
    // When the walk reaches the end without stopping, current and previous are both the last
    // marker; in an empty container both are null. Callers therefore have to check current before
    // they trust it as a match.
    std::shared_ptr<TimelineMarker> current;
    std::shared_ptr<TimelineMarker> previous;
    double position = 0.0;
};

// Walks the markers in order; only those that `reads` accepts read a position and can stop the
// walk, every other walked marker becomes the previous one. The walk stops after the position,
// or at it unless the first marker after it is sought.
template <class Reads>
PositionWalk walkToPosition(
    const LoopMarkerContainer& container, double positionInBeats, std::uint8_t relation, Reads reads)
{
    PositionWalk walk;
    const std::size_t count = container.numberOfMarkers();
    for (std::size_t i = 0; i < count; ++i) {
        walk.current = container.markerAtIndex(i);
        LWDocumentAssert(walk.current, "LoopMarkerContainer");
        if (reads(walk.current.get())) {
            walk.position = walk.current ? walk.current->positionInBeats() : 0.0;
            const bool same = samePosition(walk.position, positionInBeats);
            // With markers at 1, 4 and 8, all read, and 4 sought, relations 0 and 1 stop at 4 with
            // 1 as previous. Relation 2 goes on and stops at 8 with 4 as previous. A position that
            // is a hair above the one sought counts as the same, not as after it.
            if ((walk.position > positionInBeats && !same)
                || (same && relation != LoopMarkerContainer::kMarkerAfterPosition))
                break;
        }
        walk.previous = walk.current;
    }
    return walk;
}

} // namespace

std::shared_ptr<TimelineMarker> LoopMarkerContainer::markerForUnit(
    std::uint8_t unit, double positionInBeats, std::uint8_t relation) const
{
    const auto ofUnit = [unit](const TimelineMarker* marker) {
        return unit == 0 || (marker && marker->markerUnit() == unit);
    };
    const PositionWalk walk = walkToPosition(*this, positionInBeats, relation, ofUnit);
    if (relation == kMarkerBeforePosition)
        return walk.previous;
    // The walk may have stopped beyond the position or run out of markers, so the last position
    // read decides whether there was a hit.
    if (relation == kMarkerAtPosition && !samePosition(walk.position, positionInBeats))
        return nullptr;
    // The unit is tested again because a walk that ran out leaves the last marker here whatever
    // its unit. It also covers a search at 0.0 that read no marker, where the initial 0.0 passes
    // the test above.
    return walk.current && ofUnit(walk.current.get()) ? walk.current : nullptr;
}

std::shared_ptr<TimelineMarker> LoopMarkerContainer::markerForType(
    std::uint8_t type, double positionInBeats, std::uint8_t relation) const
{
    const auto ofType
        = [type](const TimelineMarker* marker) { return marker && marker->markerType() == type; };
    const PositionWalk walk = walkToPosition(*this, positionInBeats, relation, ofType);
    // Markers of other types pass unread and may lie beyond the position. Seeking before 4 with
    // another type at 6 and this type at 8 stops at 8 with 6 as previous, and 6 is turned down
    // here.
    if (relation == kMarkerBeforePosition)
        return walk.previous && walk.previous->positionInBeats() < positionInBeats ? walk.previous : nullptr;
    if (relation == kMarkerAtPosition && !samePosition(walk.position, positionInBeats))
        return nullptr;
    return ofType(walk.current.get()) ? walk.current : nullptr;
}

void LoopMarkerContainer::moveMarker(const std::shared_ptr<TimelineMarker>& marker, double offsetInBeats)
{
    LWDocumentAssert(marker, "LoopMarkerContainer");
    if (!marker)
        return;
    // The offset is added in beats and only the sum is converted to the marker's unit, because the
    // length of a beat in time depends on the tempo at that place. A beat marker at 8 moved by -2
    // lands on 6.
    const double beats = marker->positionInBeats() + offsetInBeats;
    switch (marker->markerUnit()) {
    case loop::kSecondsMarkerUnit:
        // Without a time mapper there is no time to move to: the marker stays.
        if (m_timeMapper)
            marker->setPosition(m_timeMapper->beatsToSeconds(beats));
        break;
    case loop::kSampleMarkerUnit:
        if (m_timeMapper)
            marker->setPositionInFrames(m_timeMapper->beatsToFrames(beats));
        break;
    default:
        marker->setPosition(beats);
        break;
    }
}
