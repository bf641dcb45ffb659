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

class BasicTimelineCoordinator;
class LoopModel;
class LoopPattern;

class BasicTimelineRow
{
public:
    // The view's coordinator, model and pattern are taken now; a row lives until the next layout.
    BasicTimelineRow(BasicTimeline* timeline, const QRectF& frame);
    virtual ~BasicTimelineRow() = default;

    BasicTimeline* timeline() const { return m_timeline; }
    BasicTimelineCoordinator* coordinator() const { return m_coordinator; }
    LoopModel* model() const { return m_model; }
    LoopPattern* pattern() const { return m_pattern; }
    const QRectF& unscrolledFrame() const { return m_frame; }
    void setUnscrolledFrame(const QRectF& frame) { m_frame = frame; }
    // Where the row is shown now.
    QRectF frame() const;
    bool verticallyScrolls() const { return m_verticallyScrolls; }
    void setVerticallyScrolls(bool flag) { m_verticallyScrolls = flag; }
    // The shown frame, cut to the view's vertical scroll frame when the row scrolls vertically.
    QRectF visibleFrame() const;
    bool intersectsRect(const QRectF& rect) const { return visibleFrame().intersects(rect); }
    void clipToFrame(AppKit::GraphicsContext& context) const;
    // The row takes the view's width.
    void resizeWithOldTimelineSize(const QSizeF& oldSize);
    // Asks the view to redraw the shown frame.
    void setNeedsDisplay();

    // Fills rect with the timeline background behind whatever is drawn already.
    virtual void drawRect(const QRectF& rect, AppKit::GraphicsContext& context);
    // The 7-pixel bar along the row's top in which time slices are dragged.
    void drawSelectionBar(const QRectF& rect, AppKit::GraphicsContext& context);
    virtual void mouseDown(const AppKit::Event& event) { mouseDownInBackground(event); }
    // Handed on to the view.
    virtual void mouseDownInBackground(const AppKit::Event& event);
    virtual void mouseUp(const AppKit::Event&) { }
    virtual void didChangeHorizontalZoom() { }

private:
    BasicTimeline* m_timeline;
    BasicTimelineCoordinator* m_coordinator;
    LoopModel* m_model;
    LoopPattern* m_pattern;
    QRectF m_frame;
    bool m_verticallyScrolls = false;
};

// Lines between tracks: dark, light, mid-tone filling the height, dark again at the bottom.
class BasicTrackSeparatorRow : public BasicTimelineRow
{
public:
    BasicTrackSeparatorRow(BasicTimeline* timeline, const QRectF& frame, bool verticallyScrolls);
    void drawRect(const QRectF& rect, AppKit::GraphicsContext& context) override;
};
