// Mouse entry points: presses and releases go to the row under them; a row follows its drag
// through trackMouse, which auto-scrolls while the pointer is held outside the view.

#include "BasicTimeline.h"

#include <CoreFoundation/DroppedException.h>

#include "BasicTimelineCoordinator.h"

#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>

#include <exception>

namespace
{
// No exception may leave a Qt event handler: report it and drop the gesture.
template <class Body> void reportingExceptions(Body&& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        // The handler may throw while reporting, and that exception must not escape either.
        try {
            Foundation::AssertionHandler::currentHandler().handleFailure(
                __FILE__, __LINE__, QString::fromUtf8(error.what()));
        } catch (...) {
            reportDroppedException("an exception could not be reported");
        }
    } catch (...) {
        reportDroppedException("a mouse gesture of the timeline was dropped");
    }
}
} // namespace

void BasicTimeline::mouseDown(const AppKit::Event& event)
{
    m_clickedPoint = pointFromEvent(event);
    // Null when no row is hit, and the press then goes to the background. Stored before the
    // dispatch, so code run by the press already sees it.
    m_clickedRow = pointToRow(m_clickedPoint);
    reportingExceptions([&] {
        if (m_clickedRow)
            m_clickedRow->mouseDown(event);
        else
            mouseDownInBackground(event);
    });
}

void BasicTimeline::mouseUp(const AppKit::Event& event)
{
    m_clickedPoint = pointFromEvent(event);
    // The row under the release gets it, even if the press began in another row. A release over no
    // row leaves m_clickedRow as it was.
    BasicTimelineRow* row = pointToRow(m_clickedPoint);
    if (!row)
        return;
    m_clickedRow = row;
    reportingExceptions([&] { row->mouseUp(event); });
}

void BasicTimeline::trackMouse(
    const AppKit::Event& event, const std::function<void(const AppKit::Event&)>& operation)
{
    const double rate = ZodiZerivazeriz::floatForKey(kTimelineAutoScrollRateKey);
    // Clears the tracking flag on each way out, including an exception thrown by operation.
    struct TrackingScope {
        BasicTimelineCoordinator* coordinator;
        explicit TrackingScope(BasicTimelineCoordinator* c)
            : coordinator(c)
        {
            if (coordinator)
                coordinator->setIsTrackingMouse(true);
        }
        ~TrackingScope()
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
            // Measures the move that took place, not the one asked for: autoscroll() may be
            // clamped or rounded to no move, and does not scroll for a pointer straight above or
            // below the view.
            const double before = m_leftPosition;
            autoscroll(last);
            m_autoScrolledBeats = m_leftPosition - before;
        }
        // Noted here but acted on after operation, so a newly arrived release is delivered too.
        const bool released = last.type == AppKit::EventType::LeftMouseUp;
        // A pointer held still gives no new event, but the beats slide under it, so operation runs
        // again. With neither a scroll nor a new event the round does nothing.
        if (m_autoScrolledBeats != 0 || step.isNew) {
            operation(last);
            displayIfNeeded();
        }
        if (released)
            break;
    }
    m_autoScrolledBeats = 0;
}
