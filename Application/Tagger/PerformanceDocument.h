#pragma once
// What the performance tools ask of the current document: its model, its timeline and the
// window that shows them. A document offers it by deriving from it; one that does not has no
// model and no scroller for them. Main thread only.

#include <QUrl>

class BasicTimeline;
class BasicTimelineCoordinator;
class LoopModel;
class QWidget;

class PerformanceDocument
{
public:
    virtual ~PerformanceDocument() = default;

    // Each null (or empty) when the document has none yet.
    virtual LoopModel* performanceModel() const = 0;
    virtual BasicTimelineCoordinator* timelineCoordinator() const = 0;
    virtual BasicTimeline* firstResponderTimelineView() const = 0;
    virtual QWidget* mainWindow() const = 0;
    virtual QUrl fileURL() const = 0;
};
