#pragma once
// For tests that drive the timeline with the mouse: a delegate that records what the view tells
// it, and presses, drags and releases posted to a shown view so that they pass through the real
// tracking loop.

#include "BasicTimeline.h"

#include <TimelineMarker.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace lwtest
{

class RecordingTimelineDelegate : public BasicTimelineDelegate, public BasicTimelineMarkerProtocol
{
public:
    bool allowsCreation = true;
    bool allowsRemoval = true;
    std::vector<double> playheads;
    std::vector<std::shared_ptr<TimelineMarker>> created;
    std::vector<std::shared_ptr<TimelineMarker>> removed;

    BasicTimelineMarkerProtocol* markerProtocol() override { return this; }
    bool respondsToSetPlayhead() const override { return true; }
    void setPlayhead(double beats) override { playheads.push_back(beats); }
    bool shouldCreateMarker() override { return allowsCreation; }
    void didCreateMarker(const std::shared_ptr<TimelineMarker>& marker) override
    {
        created.push_back(marker);
    }
    bool shouldRemoveMarker() override { return allowsRemoval; }
    void didRemoveMarker(const std::shared_ptr<TimelineMarker>& marker) override
    {
        removed.push_back(marker);
    }
};

// One step of a gesture: where the pointer goes (view coordinates) and after how many
// milliseconds from the press; the last step releases the button.
struct MouseStep {
    QPoint to;
    int afterMs;
};

// Sent at once rather than posted: mouse events built while an earlier one still waits in the
// queue share its point, so a late timer would move the earlier step to the later position.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::KeyboardModifiers modifiers)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, held, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

// Presses at from, then moves through steps with the button held and releases at the last
// step's point. Returns once every step has been delivered, so that no step of one gesture
// reaches the next one, however late a loaded machine runs the timers.
inline void pressAndDrag(
    QWidget* view, QPoint from, const std::vector<MouseStep>& steps, Qt::KeyboardModifiers modifiers = {})
{
    auto posted = std::make_shared<std::size_t>(0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        const MouseStep step = steps[i];
        QTimer::singleShot(step.afterMs, view, [=] {
            sendMouse(view, last ? QEvent::MouseButtonRelease : QEvent::MouseMove, step.to, modifiers);
            ++*posted;
        });
    }
    QTest::mousePress(view, Qt::LeftButton, modifiers, from);
    // A press the view did not track leaves its steps to the ordinary delivery.
    const bool delivered = QTest::qWaitFor([&] { return *posted == steps.size(); }, 10000);
    Q_ASSERT(delivered);
    Q_UNUSED(delivered);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A click: a press and a release at the same point.
inline void click(QWidget* view, QPoint at, Qt::KeyboardModifiers modifiers = {})
{
    pressAndDrag(view, at, { { at, 1 } }, modifiers);
}

} // namespace lwtest
