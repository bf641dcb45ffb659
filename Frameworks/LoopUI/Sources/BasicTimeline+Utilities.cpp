// Conversions between beats, seconds and view pixels, and the line frames.

#include "BasicTimeline.h"

#include <LoopModel.h>
#include <LoopPattern.h>

#include <cmath>

// Maps between beats and view x with one scale and one origin: with a left edge of 8 and 20 pixels
// per beat, beat 10 lies at x 40. The offset conversions include the left edge; those between
// durations and pixels are for lengths and leave it out. Seconds pass through the model and give 0
// without one. The scale must not be zero, since the way back to beats divides by it. Mouse events
// use the same mapping.
double BasicTimeline::beatsToHorizontalOffset(double beats) const
{
    return (beats - m_leftPosition) * m_pixelsPerBeat;
}

double BasicTimeline::horizontalOffsetToBeats(double x) const
{
    return x / m_pixelsPerBeat + m_leftPosition;
}

double BasicTimeline::durationToPixels(double beats) const
{
    return beats * m_pixelsPerBeat;
}

double BasicTimeline::pixelsToDuration(double pixels) const
{
    return pixels / m_pixelsPerBeat;
}

double BasicTimeline::secondsToHorizontalOffset(double seconds) const
{
    return m_model ? m_pixelsPerBeat * (m_model->secondsToBeats(seconds) - m_leftPosition) : 0.0;
}

double BasicTimeline::horizontalOffsetToSeconds(double x) const
{
    return m_model ? m_model->beatsToSeconds(x / m_pixelsPerBeat + m_leftPosition) : 0.0;
}

double BasicTimeline::secondsToPixels(double seconds) const
{
    return m_model ? m_pixelsPerBeat * m_model->secondsToBeats(seconds) : 0.0;
}

double BasicTimeline::pixelsToSeconds(double pixels) const
{
    return m_model ? m_model->beatsToSeconds(pixels / m_pixelsPerBeat) : 0.0;
}

double BasicTimeline::visibleDuration() const
{
    return width() / static_cast<double>(m_pixelsPerBeat);
}

double BasicTimeline::scrollableDuration() const
{
    // The margin is in pixels, so its share in beats shrinks as the scale grows; it remains even
    // with no pattern.
    return (m_pattern ? m_pattern->duration() : 0.0) + pixelsToDuration(kScrollableMargin);
}

QPointF BasicTimeline::pointFromEvent(const AppKit::Event& event) const
{
    return convertPointFromEvent(event);
}

double BasicTimeline::positionFromEvent(const AppKit::Event& event) const
{
    return horizontalOffsetToBeats(pointFromEvent(event).x());
}

double BasicTimeline::quantizedPositionFromEvent(const AppKit::Event& event) const
{
    return quantizeTime(positionFromEvent(event));
}

BasicTimelineRow* BasicTimeline::pointToRow(const QPointF& point) const
{
    // The first match in stacking order wins, so the markers row and the rulers come before the
    // row instances where frames overlap.
    for (const auto& row : m_rows) {
        const QRectF frame = row->frame();
        // Half-open, as the rows tile the view.
        if (point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top()
            && point.y() < frame.bottom())
            return row.get();
    }
    return nullptr;
}

QRectF BasicTimeline::lineFrameAtBeat(double beats) const
{
    // Rounded to a whole pixel; the rest comes from computeGridFrame(), so lines start below the
    // markers row.
    return QRectF(std::round(beatsToHorizontalOffset(beats)), m_gridFrame.y(), m_gridFrame.width(),
        m_gridFrame.height());
}

QRectF BasicTimeline::lineFrameAtSecond(double seconds) const
{
    return QRectF(std::round(secondsToHorizontalOffset(seconds)), m_gridFrame.y(), m_gridFrame.width(),
        m_gridFrame.height());
}

QRectF BasicTimeline::playheadFrame() const
{
    return lineFrameAtBeat(m_playhead);
}

bool BasicTimeline::playheadVisible() const
{
    return m_leftPosition <= m_playhead && m_playhead <= m_rightPosition;
}
