/*
 * Holds what is selected on the timeline as objects of their own: a list of markers, or a beat
 * range together with a list of row instances. Both lists share ownership of their entries and are
 * filled through the include methods, which check an entry before adding it; marker selectAll
 * makes its own checks. The time slice turns its row instances into pattern indices each time it
 * is asked, so the answers follow the pattern's current order. Its range and its rows are extended
 * separately, and it counts as empty when either is.
 */
#include "BasicLoopSelection.h"

#include "BasicTimelineAssert.h"

#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <TimelineMarker.h>

#include <algorithm>

namespace
{
bool require(bool satisfied, const char* expression, int line)
{
    return timelineRequire(satisfied, expression, line, "BasicLoopSelection");
}
} // namespace

BasicLoopSelection::BasicLoopSelection(LoopModel* model, std::uint8_t selectionType)
    : m_model(model)
    , m_selectionType(selectionType)
{
}

BasicMarkerSelection::BasicMarkerSelection(LoopModel* model, std::uint8_t type)
    : BasicLoopSelection(model, type)
{
    require(model, "model", __LINE__);
    require(type == kBeatsBasicMarkerSelection || type == kSecondsBasicMarkerSelection,
        "selectionType == kBeatsBasicMarkerSelection || selectionType == kSecondsBasicMarkerSelection",
        __LINE__);
}

// The selection type is fixed while the base class is built, before the marker can be checked in
// the body, so a null marker falls through to the beats type.
BasicMarkerSelection::BasicMarkerSelection(LoopModel* model, const std::shared_ptr<TimelineMarker>& marker)
    : BasicLoopSelection(model,
        marker && marker->markerUnit() == 1 ? kSecondsBasicMarkerSelection : kBeatsBasicMarkerSelection)
{
    require(model, "model", __LINE__);
    if (require(marker != nullptr, "marker", __LINE__))
        includeMarker(marker);
}

BasicMarkerSelection::~BasicMarkerSelection()
{
    // Within a destructor the call reaches this class's own deselectAll, not an override further
    // down. It drops the shared references to the markers.
    deselectAll();
}

void BasicMarkerSelection::selectAll()
{
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // function.
    const auto& container = model() ? model()->markers() : nullptr;
    if (!container)
        return;
    // Markers already listed are passed over quietly here, whereas includeMarker would report
    // them.
    for (const auto& marker : container->allMarkers())
        if (marker && marker->positionInBeats() != 0.0 && !appliesToMarker(marker))
            m_selectedMarkers.push_back(marker);
}

void BasicMarkerSelection::includeMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    if (require(marker != nullptr, "marker", __LINE__)
        && require(
            !appliesToMarker(marker), "[m_selectedMarkers indexOfObject: marker] == NSNotFound", __LINE__))
        m_selectedMarkers.push_back(marker);
}

void BasicMarkerSelection::excludeMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    if (!require(marker != nullptr, "marker", __LINE__))
        return;
    // Markers are matched by identity: two distinct markers with the same position and title are
    // different entries.
    const auto found = std::find(m_selectedMarkers.begin(), m_selectedMarkers.end(), marker);
    if (require(found != m_selectedMarkers.end(), "[m_selectedMarkers indexOfObject: marker] != NSNotFound",
            __LINE__))
        m_selectedMarkers.erase(found);
}

bool BasicMarkerSelection::appliesToMarker(const std::shared_ptr<TimelineMarker>& marker) const
{
    return std::find(m_selectedMarkers.begin(), m_selectedMarkers.end(), marker) != m_selectedMarkers.end();
}

BasicTimesliceSelection::BasicTimesliceSelection(
    LoopPattern* pattern, const std::shared_ptr<RowInstance>& rowInstance, double position)
    : BasicLoopSelection(
        pattern && pattern->model() ? pattern->model().get() : nullptr, kBasicTimesliceSelection)
    , m_pattern(pattern)
    , m_base(position)
    , m_range { position, position }
{
    require(rowInstance != nullptr, "rowInstance", __LINE__);
    // A null rowInstance has been reported above; testing it again here keeps includeRowInstance
    // from reporting it a second time.
    if (require(pattern, "m_pattern", __LINE__) && rowInstance) {
        m_applicableRowInstances.reserve(pattern->numberOfRowInstances());
        includeRowInstance(rowInstance);
    }
}

void BasicTimesliceSelection::setRangeFrom(double from, double to)
{
    // The base keeps the side the range came from, which the ordered range loses: from 8 to 4
    // gives base 8 and range 4 to 8.
    m_base = from;
    m_range = { std::min(from, to), std::max(from, to) };
}

void BasicTimesliceSelection::extendToPosition(double position)
{
    // From a slice of 4 to 8, position 2 gives 2 to 8 and position 6 gives 4 to 6. Position 4 is
    // not before the start, so it moves the end and leaves the empty slice 4 to 4. The start
    // therefore never passes the end.
    if (m_range.start > position)
        m_range.start = position;
    else
        m_range.end = position;
    m_base = position;
}

bool BasicTimesliceSelection::isEmpty() const
{
    // Row instances without any length of time count as empty, and so does a time range without
    // row instances.
    return m_applicableRowInstances.empty() || !(m_range.start < m_range.end);
}

bool BasicTimesliceSelection::belongsToPattern(const std::shared_ptr<RowInstance>& rowInstance) const
{
    // The pattern answers index 0 for a stranger: compare what stands there.
    return rowInstance && m_pattern
        && m_pattern->rowInstanceAtIndex(m_pattern->indexOfRowInstance(rowInstance.get())) == rowInstance;
}

void BasicTimesliceSelection::includeRowInstance(const std::shared_ptr<RowInstance>& rowInstance)
{
    // A row instance of another pattern is reported, but one already listed is ignored without a
    // report. extendToRowInstance can therefore offer rows without checking them first.
    if (require(belongsToPattern(rowInstance), "[rowInstance pattern] == m_pattern", __LINE__)
        && !appliesToRowInstance(rowInstance.get()))
        m_applicableRowInstances.push_back(rowInstance);
}

void BasicTimesliceSelection::excludeRowInstance(const std::shared_ptr<RowInstance>& rowInstance)
{
    // Excluding a row instance of the pattern that is not listed changes nothing.
    if (require(belongsToPattern(rowInstance), "[rowInstance pattern] == m_pattern", __LINE__))
        std::erase(m_applicableRowInstances, rowInstance);
}

bool BasicTimesliceSelection::appliesToRowInstance(const RowInstance* rowInstance) const
{
    return std::any_of(m_applicableRowInstances.begin(), m_applicableRowInstances.end(),
        [&](const auto& listed) { return listed.get() == rowInstance; });
}

bool BasicTimesliceSelection::appliesToRow(const LoopRow* row) const
{
    // Compares the underlying row, not the row instance, so any listed instance of that row is
    // enough.
    return std::any_of(m_applicableRowInstances.begin(), m_applicableRowInstances.end(),
        [&](const auto& listed) { return listed && listed->row().get() == row; });
}

std::uint32_t BasicTimesliceSelection::firstSelectedRowIndex() const
{
    const std::uint32_t count = m_pattern ? m_pattern->numberOfRowInstances() : 0;
    std::uint32_t first = count;
    // m_pattern needs no check inside the loop: entries come in only through includeRowInstance,
    // which turns everything away while there is no pattern.
    for (const auto& listed : m_applicableRowInstances)
        first = std::min(first, m_pattern->indexOfRowInstance(listed.get()));
    return first;
}

std::uint32_t BasicTimesliceSelection::lastSelectedRowIndex() const
{
    // Needs its own answer, because the maximum below starts at 0 and would pass for row 0.
    if (m_applicableRowInstances.empty())
        return m_pattern ? m_pattern->numberOfRowInstances() : 0;
    std::uint32_t last = 0;
    for (const auto& listed : m_applicableRowInstances)
        last = std::max(last, m_pattern->indexOfRowInstance(listed.get()));
    return last;
}

void BasicTimesliceSelection::extendToRowInstance(const std::shared_ptr<RowInstance>& rowInstance)
{
    if (!belongsToPattern(rowInstance))
        return;
    const std::uint32_t index = m_pattern->indexOfRowInstance(rowInstance.get());
    // Both ends are read before any row is added, since each inclusion would shift them.
    const std::uint32_t first = firstSelectedRowIndex();
    const std::uint32_t last = lastSelectedRowIndex();
    // With rows 2 to 3 listed, index 0 adds rows 0 and 1, and index 5 adds rows 5 and 4. An index
    // from 2 to 3 adds nothing.
    if (index < first) {
        for (std::uint32_t i = index; i < first; ++i)
            includeRowInstance(m_pattern->rowInstanceAtIndex(i));
    } else if (index > last) {
        for (std::uint32_t i = index; i > last; --i)
            includeRowInstance(m_pattern->rowInstanceAtIndex(i));
    }
}
