#pragma once
// The rows a timeline stacks from top to bottom: each owns a frame in the view's coordinates
// (the unscrolled frame; rows that scroll vertically are shown shifted by the view's vertical
// offset), draws itself inside it and takes the mouse inside it. Main thread only.

#include <AppKit/Event.h>
#include <AppKit/GraphicsContext.h>
#include <AppKit/Image.h>

#include <QRectF>

#include <cstdint>
#include <memory>

class TimelineMarker;

class BasicTimeline;

class BasicTimelineRow
{
public:
    BasicTimelineRow(BasicTimeline* timeline, const QRectF& frame);
    virtual ~BasicTimelineRow() = default;

    BasicTimeline* timeline() const { return m_timeline; }
    const QRectF& unscrolledFrame() const { return m_frame; }
    void setUnscrolledFrame(const QRectF& frame) { m_frame = frame; }
    // Where the row is shown now.
    QRectF frame() const;
    virtual bool verticallyScrolls() const { return false; }
    bool intersectsRect(const QRectF& rect) const { return frame().intersects(rect); }

    virtual void drawRect(const QRectF&, AppKit::GraphicsContext&) { }
    virtual void mouseDown(const AppKit::Event&) { }
    virtual void mouseUp(const AppKit::Event&) { }
    virtual void didChangeHorizontalZoom() { }

private:
    BasicTimeline* m_timeline;
    QRectF m_frame;
};

// The model's timeline markers as images rising from the row's bottom, with optional titles.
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

private:
    AppKit::Image m_markerImages[2][2]; // [display type][selected]
    AppKit::Image m_syncMarkerImages[2]; // [selected]
    AppKit::Image m_endOfPatternMarker;
};

class BasicBeatsRuler : public BasicTimelineRow
{
public:
    static constexpr double kHeight = 19;
    using BasicTimelineRow::BasicTimelineRow;
};

class BasicSecondsRuler : public BasicTimelineRow
{
public:
    static constexpr double kHeight = 19;
    using BasicTimelineRow::BasicTimelineRow;
};

class BasicAudioSectionRow : public BasicTimelineRow
{
public:
    BasicAudioSectionRow(BasicTimeline* timeline, const QRectF& frame, std::uint32_t rowInstanceIndex);

    std::uint32_t rowInstanceIndex() const { return m_rowInstanceIndex; }
    bool hasSelectionBar() const { return m_hasSelectionBar; }
    void setHasSelectionBar(bool flag) { m_hasSelectionBar = flag; }
    bool verticallyScrolls() const override { return true; }

private:
    std::uint32_t m_rowInstanceIndex;
    bool m_hasSelectionBar = true;
};
