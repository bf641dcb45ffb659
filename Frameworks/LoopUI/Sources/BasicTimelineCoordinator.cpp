#include "BasicTimelineCoordinator.h"

#include "BasicLoopSelection.h"
#include "BasicTimeline.h"

#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <TimelineMarker.h>

#include <Foundation/NotificationCenter.h>

bool BasicTimelineCoordinator::modelContainsASection() const
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto sequence = model ? model->mainSequence() : nullptr;
    if (!sequence || sequence->numberOfRowInstances() == 0)
        return false;
    const auto rowInstance = sequence->rowInstanceAtIndex(0);
    return rowInstance && rowInstance->numberOfObjects() > 0;
}

std::shared_ptr<TimelineMarker> BasicTimelineCoordinator::markerBeforePosition(double position) const
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto& markers = model ? model->markers() : nullptr;
    if (!markers)
        return nullptr;
    std::shared_ptr<TimelineMarker> found;
    for (std::size_t index = markers->numberOfMarkers(); index-- > 0;) {
        auto marker = markers->markerAtIndex(index);
        if (!marker)
            continue;
        const double beats = marker->positionInBeats();
        if (beats > 0 && beats < position && (!found || beats > found->positionInBeats()))
            found = std::move(marker);
    }
    return found;
}

std::shared_ptr<TimelineMarker> BasicTimelineCoordinator::markerAfterPosition(double position) const
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto& markers = model ? model->markers() : nullptr;
    if (!markers)
        return nullptr;
    const double duration = model->duration();
    std::shared_ptr<TimelineMarker> found;
    for (std::size_t index = 0; index < markers->numberOfMarkers(); ++index) {
        auto marker = markers->markerAtIndex(index);
        if (!marker)
            continue;
        const double beats = marker->positionInBeats();
        if (beats > position && beats <= duration && (!found || beats <= found->positionInBeats()))
            found = std::move(marker);
    }
    return found;
}

void BasicTimelineCoordinator::zoomToFitSection(double duration)
{
    if (!m_timeline || !(duration > 0))
        return;
    const float scale = static_cast<float>((m_timeline->bounds().width() - 41) / duration);
    if (LoopModel* model = m_timeline->model()) {
        model->setDuration(duration);
        if (const auto sequence = model->mainSequence())
            sequence->setDuration(duration);
    }
    m_timeline->setMaxPixelsPerBeat(scale);
    m_timeline->setHorizontalZoom(scale);
    m_timeline->adaptHorizontalScroller();
    m_timeline->setNeedsDisplay();
}

BasicTimelineCoordinator::~BasicTimelineCoordinator()
{
    dropSelection();
}

void BasicTimelineCoordinator::dropSelection()
{
    if (!m_selection)
        return;
    m_selection->deselectAll();
    setNextResponder(m_selection->nextResponder());
    m_selection->setNextResponder(nullptr);
    m_selection.reset();
}

void BasicTimelineCoordinator::setSelection(const std::shared_ptr<BasicLoopSelection>& selection, bool notify)
{
    if (selection == m_selection)
        return;
    dropSelection();
    if (selection) {
        m_selection = selection;
        m_selection->setNextResponder(nextResponder());
        setNextResponder(m_selection.get());
    }
    if (notify)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kBasicTimelineSelectionChangedNotification, nullptr);
}

void BasicTimelineCoordinator::deselectAll()
{
    dropSelection();
}

std::uint8_t BasicTimelineCoordinator::selectionType() const
{
    return m_selection ? m_selection->selectionType() : 0;
}

BasicTimesliceSelection* BasicTimelineCoordinator::timesliceSelection() const
{
    return selectionType() == kBasicTimesliceSelection
        ? static_cast<BasicTimesliceSelection*>(m_selection.get())
        : nullptr;
}

BasicMarkerSelection* BasicTimelineCoordinator::markerSelection() const
{
    const std::uint8_t type = selectionType();
    return type == kSecondsBasicMarkerSelection || type == kBeatsBasicMarkerSelection
        ? static_cast<BasicMarkerSelection*>(m_selection.get())
        : nullptr;
}

std::optional<double> BasicTimelineCoordinator::firstSelectedMarkerPosition() const
{
    const BasicMarkerSelection* markers = markerSelection();
    const auto listed = markers ? markers->markers() : std::vector<std::shared_ptr<TimelineMarker>>();
    if (listed.empty())
        return std::nullopt;
    return listed.front()->position();
}
