#include "BasicTimelineCoordinator.h"

#include "BasicTimeline.h"

#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <TimelineMarker.h>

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
