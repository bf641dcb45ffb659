#pragma once
// The markers row along the top of the timeline: the model's timeline markers as images rising
// from the row's bottom, with optional titles. A click on empty space creates a marker, a press
// selects, a drag moves the selected markers together and dragging them off the row removes
// them. Main thread only.

#include "BasicTimelineRow.h"

#include <QPointF>

#include <cstdint>
#include <memory>

class TimelineMarker;

class BasicMarkersRow : public BasicTimelineRow
{
public:
    static constexpr double kHeight = 15;
    static constexpr std::uint8_t kSyncPointType = 7;
    BasicMarkersRow(BasicTimeline* timeline, const QRectF& frame);

    // Sync points have their own images; display types without images of their own are shown
    // as type 0.
    const AppKit::Image& markerImage(const std::shared_ptr<TimelineMarker>& marker) const;
    QRectF frameForMarker(const std::shared_ptr<TimelineMarker>& marker) const;
    // The first marker in the container's order whose image holds point.
    std::shared_ptr<TimelineMarker> markerForPoint(const QPointF& point) const;
    bool isMarkerSelected(const std::shared_ptr<TimelineMarker>& marker) const;

    void drawRect(const QRectF& rect, AppKit::GraphicsContext& context) override;
    void drawMarkers(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawEndOfPatternMarker(const QRectF& rect, AppKit::GraphicsContext& context);

    void mouseDown(const AppKit::Event& event) override;
    // Selects the marker and, when it is selected and has no URL, drags the selection.
    void mouseDown(const AppKit::Event& event, const std::shared_ptr<TimelineMarker>& marker);
    // Each drag event and the release.
    void trackMarker(const AppKit::Event& event);
    // Deselects everything and moves the view's playhead to the quantized press.
    void mouseDownInBackground(const AppKit::Event& event) override;

private:
    AppKit::Image m_markerImages[2][2]; // [display type][selected]
    AppKit::Image m_syncMarkerImages[2]; // [selected]
    AppKit::Image m_endOfPatternMarker;
    std::shared_ptr<TimelineMarker> m_clickedMarker;
    bool m_markerMoved = false;
    QPointF m_markerClickPoint;
};
