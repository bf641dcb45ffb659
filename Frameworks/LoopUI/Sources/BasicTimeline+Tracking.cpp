// Presses and releases go to the row under the pointer; the rows' drags run in one loop that
// auto-scrolls while the pointer is outside the view.

#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"

#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

BasicTimelineMarkerProtocol* BasicTimeline::markerDelegate() const
{
    return dynamic_cast<BasicTimelineMarkerProtocol*>(m_delegate);
}

void BasicTimeline::mouseDown(const AppKit::Event& event)
{
    m_clickedPoint = pointFromEvent(event);
    m_clickedRow = pointToRow(m_clickedPoint);
    if (m_clickedRow)
        m_clickedRow->mouseDown(event);
}

void BasicTimeline::mouseUp(const AppKit::Event& event)
{
    m_clickedPoint = pointFromEvent(event);
    if (BasicTimelineRow* row = pointToRow(m_clickedPoint)) {
        m_clickedRow = row;
        row->mouseUp(event);
    }
}

void BasicTimeline::trackMouse(
    const AppKit::Event& event, const std::function<void(const AppKit::Event&)>& target)
{
    const double rate = ZodiZerivazeriz::floatForKey(kTimelineAutoScrollRateKey);
    struct Tracking {
        BasicTimelineCoordinator* coordinator;
        explicit Tracking(BasicTimelineCoordinator* c)
            : coordinator(c)
        {
            if (coordinator)
                coordinator->setIsTrackingMouse(true);
        }
        ~Tracking()
        {
            if (coordinator)
                coordinator->setIsTrackingMouse(false);
        }
    } tracking(m_coordinator);

    AppKit::Event last = event;
    for (;;) {
        const QRectF visible = visibleRect();
        const AppKit::TrackedMouseEvent step = AppKit::nextTrackedMouseEvent(last, rate);
        last = step.event;
        if (visible.contains(pointFromEvent(last))) {
            m_autoScrolledBeats = 0;
        } else {
            const double before = m_leftPosition;
            autoscroll(last);
            m_autoScrolledBeats = m_leftPosition - before;
        }
        if (m_autoScrolledBeats != 0 || step.isNew) {
            if (target)
                target(last);
            displayIfNeeded();
        }
        if (last.type == AppKit::EventType::LeftMouseUp)
            break;
    }
}
