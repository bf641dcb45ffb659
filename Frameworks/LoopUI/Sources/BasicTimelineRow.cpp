/*
 * Gives timeline rows their geometry and basic drawing. The stored frame is unscrolled; drawing,
 * clipping and redraw requests go through the shifted one, which is derived from the view's offset
 * on each call and so needs no update when the view scrolls.
 */
#include "BasicTimelineRow.h"

#include "BasicTimeline.h"
#include "BasicTimelineAssert.h"

#include <DrawingPalette.h>

#include <cmath>

// A missing timeline is reported only after the members are set, and the row then exists with null
// pointers, which is why the methods below test m_timeline.
BasicTimelineRow::BasicTimelineRow(BasicTimeline* timeline, const QRectF& frame)
    : m_timeline(timeline)
    , m_coordinator(timeline ? timeline->coordinator() : nullptr)
    , m_model(timeline ? timeline->model() : nullptr)
    , m_pattern(timeline ? timeline->pattern() : nullptr)
    , m_frame(frame)
{
    timelineRequire(timeline != nullptr, "basicTimeline", __LINE__, "BasicTimelineRow");
}

QRectF BasicTimelineRow::frame() const
{
    if (!m_verticallyScrolls || !m_timeline)
        return m_frame;
    // A row stored at y 100 is shown at y 70 when the view's offset is 30.
    return m_frame.translated(0, -m_timeline->verticalOffset());
}

QRectF BasicTimelineRow::visibleFrame() const
{
    if (!m_verticallyScrolls || !m_timeline)
        return frame();
    // A row wholly scrolled out yields an empty rectangle, so intersectsRect answers false for it.
    return frame().intersected(m_timeline->verticalScrollFrame());
}

void BasicTimelineRow::clipToFrame(AppKit::GraphicsContext& context) const
{
    context.clipToRect(visibleFrame());
}

void BasicTimelineRow::resizeWithOldTimelineSize(const QSizeF&)
{
    if (m_timeline)
        m_frame.setWidth(m_timeline->bounds().width());
}

void BasicTimelineRow::setNeedsDisplay()
{
    if (m_timeline)
        m_timeline->setNeedsDisplayInRect(frame());
}

void BasicTimelineRow::drawRect(const QRectF& rect, AppKit::GraphicsContext& context)
{
    context.fillRect(rect, TimelineBackgroundColor, AppKit::CompositingOperation::DestinationOver);
}

void BasicTimelineRow::drawSelectionBar(const QRectF&, AppKit::GraphicsContext& context)
{
    const QRectF f = frame();
    const auto over = AppKit::CompositingOperation::SourceOver;
    context.fillRect(QRectF(f.x(), f.y(), f.width(), 7), SelectionBarFillColor, over);
    context.fillRect(QRectF(f.x(), f.y() + 1, f.width(), 5), SelectionBarPatternColor, over);
    // The two lines lie below the 7-pixel bar, at offsets 7 and 8, so the drawing takes up 9
    // pixels.
    context.fillRect(QRectF(f.x(), f.y() + 7, f.width(), 1), SelectionBarFrameColor, over);
    context.fillRect(QRectF(f.x(), f.y() + 8, f.width(), 1), SelectionBarInnerFrameColor, over);
}

void BasicTimelineRow::mouseDownInBackground(const AppKit::Event& event)
{
    if (m_timeline)
        m_timeline->mouseDownInBackground(event);
}

BasicTrackSeparatorRow::BasicTrackSeparatorRow(
    BasicTimeline* timeline, const QRectF& frame, bool verticallyScrolls)
    : BasicTimelineRow(timeline, frame)
{
    setVerticallyScrolls(verticallyScrolls);
}

void BasicTrackSeparatorRow::drawRect(const QRectF&, AppKit::GraphicsContext& context)
{
    const QRectF f = frame();
    const double height = f.height();
    double y = f.y();
    const auto line = [&](const QColor& color) {
        context.fillRect(QRectF(f.x(), y, f.width(), 1), color, AppKit::CompositingOperation::SourceOver);
        y += 1;
    };
    if (height > 0)
        line(TrackSeparatorEdgeColor);
    if (height > 2)
        line(TrackSeparatorHighlightColor);
    // The three other lines are taken off the height: 6 pixels give edge, highlight, three fills
    // and shadow. Lower rows lose the fill first, then the highlight, then the shadow.
    if (height > 3)
        for (int i = 0; i < static_cast<int>(std::trunc(height)) - 3; ++i)
            line(TrackSeparatorFillColor);
    if (height > 1)
        line(TrackSeparatorShadowColor);
}
