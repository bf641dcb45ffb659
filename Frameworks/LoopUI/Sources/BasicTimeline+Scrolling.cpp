// Horizontal scrolling in beats, vertical scrolling in pixels, the scrollers and auto-scroll.

#include "BasicTimeline.h"

#include "BasicTimelineCoordinator.h"

#include <LoopPattern.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <SequencedObject.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Scroller.h>
#include <Tessakit/DEZedZoomScroller.h>

#include <algorithm>
#include <cmath>

// Keeps the visible window inside the scrollable content and mirrors it in the scrollers. The
// adapt methods run after a layout or zoom: they pull back a position that no longer fits and
// request no redraw themselves. The set methods move the window on request, clamp it and redraw;
// auto-scroll, scrollBeatsIntoView() and knob drags end there. A scroller value is position /
// (scrollable - visible), and dragging the knob applies the inverse. m_rightPosition has to follow
// m_leftPosition, since visibility tests read both.
void BasicTimeline::adaptScrollersToTimeline()
{
    adaptHorizontalScroller();
    adaptVerticalScroller();
}

void BasicTimeline::adaptHorizontalScroller()
{
    const float scrollable = static_cast<float>(scrollableDuration());
    const float visible = static_cast<float>(visibleDuration());
    // A window past the end moves back: with 100 beats scrollable and 40 visible, a left edge of
    // 70 becomes 60. If more is visible than scrollable, it becomes 0.
    if (visible + m_leftPosition > scrollable)
        m_leftPosition = visible > scrollable ? 0.0 : static_cast<double>(scrollable - visible);
    m_rightPosition = m_leftPosition + visible;
    if (!m_horizontalScroller)
        return;
    const float proportion = visible / scrollable;
    // A plain scroller has no use when all beats fit; a DEZedZoomScroller may stay enabled, as
    // dragging its knob ends changes the zoom.
    if (proportion > 1 && !dynamic_cast<DEZedZoomScroller*>(m_horizontalScroller))
        m_horizontalScroller->setEnabled(false);
    else
        m_horizontalScroller->setEnabled(m_coordinator && m_coordinator->modelContainsASection());
    // Equal durations would divide by zero.
    if (scrollable != visible)
        m_horizontalScroller->setFloatValue(m_leftPosition / (scrollable - visible), proportion);
}

void BasicTimeline::adaptVerticalScroller()
{
    const double visible = visibleRowHeight();
    const double content = m_verticalScrollContent.height();
    if (visible + m_verticalOffset > content)
        m_verticalOffset = visible > content ? 0.0f : static_cast<float>(content - visible);
    if (!m_verticalScroller)
        return;
    const double proportion = content > 0 ? std::min(visible / content, 1.0) : 1.0;
    // Compared in whole pixels, so 200.4 against 200.0 counts as nothing to scroll and avoids
    // dividing by that tiny difference.
    if (static_cast<long>(content) == static_cast<long>(visible)) {
        m_verticalScroller->setEnabled(false);
        m_verticalScroller->setFloatValue(0.0, proportion);
    } else {
        m_verticalScroller->setEnabled(true);
        m_verticalScroller->setFloatValue(m_verticalOffset / (content - visible), proportion);
    }
}

void BasicTimeline::setHorizontalScrollPosition(double beats)
{
    const double scrollable = scrollableDuration();
    const double visible = visibleDuration();
    double p = beats;
    // The end is clamped before the start: when more is visible than scrollable, p goes negative
    // here and the next step lifts it to 0.
    if (visible + p > scrollable)
        p = scrollable - visible;
    p = std::max(p, 0.0);
    if (p == m_leftPosition)
        return;
    // Needs the old left edge, so it comes before the assignment.
    const double dx = durationToPixels(p - m_leftPosition);
    m_leftPosition = p;
    m_rightPosition = p + visible;
    // Reuses what is drawn: only the uncovered strip is marked, or everything for a step as wide
    // as the view.
    if (std::abs(dx) < width())
        scrollContentBy(dx, 0);
    else
        setNeedsDisplay();
    // With nothing to scroll the scroller stays at its start instead of getting 0 / 0.
    if (m_horizontalScroller)
        m_horizontalScroller->setFloatValue(
            scrollable != visible ? m_leftPosition / (scrollable - visible) : 0.0);
    invalidateCursorRects();
}

void BasicTimeline::setVerticalScrollPosition(float pixels)
{
    const double visible = visibleRowHeight();
    const double content = m_verticalScrollContent.height();
    // Whole pixels first, then the range: with 500 pixels of content and 200 visible, 250.7
    // becomes 250 and 350.7 becomes 300.
    double p = std::floor(pixels);
    p = p < 0 ? 0.0 : std::min(p, content - visible);
    p = std::max(p, 0.0);
    if (p == m_verticalOffset)
        return;
    const double step = p - m_verticalOffset;
    m_verticalOffset = static_cast<float>(p);
    if (m_verticalScroller)
        m_verticalScroller->setFloatValue(content - visible != 0 ? p / (content - visible) : 0.0);
    if (std::abs(step) < m_verticalScrollFrame.height())
        scrollContentBy(0, step);
    else
        setNeedsDisplayInRect(m_verticalScrollFrame);
    invalidateCursorRects();
}

void BasicTimeline::scrollBeatsIntoView(double beats)
{
    if (m_leftPosition <= beats && beats <= m_rightPosition)
        return;
    // While playing, the beat goes to the left edge, leaving the full width for what follows;
    // otherwise it is centred. From a window of 40 to 80, beat 100 asks for a left edge of 100 or
    // 80, before clamping at the end.
    if (m_coordinator && m_coordinator->isPlaying())
        setHorizontalScrollPosition(std::max(0.0, beats));
    else
        setHorizontalScrollPosition(std::max(0.0, beats - (m_rightPosition - m_leftPosition) / 2));
}

bool BasicTimeline::autoscroll(const AppKit::Event& event)
{
    const QPointF point = pointFromEvent(event);
    const QRectF bounds = this->bounds();
    double distance = 0;
    if (point.x() < bounds.x())
        distance = (bounds.x() - point.x()) * -kAutoScrollSpeed;
    else if (point.x() > bounds.x() + bounds.width())
        distance = (point.x() - (bounds.x() + bounds.width())) * kAutoScrollSpeed;
    if (distance == 0)
        return false;
    // Snaps to the grid but not to markers. With snapping on, a small step can round back: from 4
    // on a grid of 1, a step of 0.3 stays at 4. The result is still true, as it only tells that
    // the pointer was outside horizontally.
    setHorizontalScrollPosition(quantizeTime(m_leftPosition + pixelsToDuration(distance), quantization()));
    return true;
}

void BasicTimeline::horizontalScroll(AppKit::Scroller& sender)
{
    const double scrollable = scrollableDuration();
    const double visible = visibleDuration();
    const double arrow = pixelsToDuration(ZodiZerivazeriz::floatForKey(kHorizontalArrowScrollAmountKey));
    switch (sender.hitPart()) {
    case AppKit::Scroller::DecrementPage:
        offsetHorizontalScrollPosition(-visible);
        break;
    case AppKit::Scroller::Knob:
        setHorizontalScrollPosition((scrollable - visible) * sender.floatValue());
        break;
    case AppKit::Scroller::IncrementPage:
        offsetHorizontalScrollPosition(visible);
        break;
    case AppKit::Scroller::DecrementLine:
        offsetHorizontalScrollPosition(-arrow);
        break;
    case AppKit::Scroller::IncrementLine:
        offsetHorizontalScrollPosition(arrow);
        break;
    case DEZedZoomScroller::KnobStartEnd:
    case DEZedZoomScroller::KnobFinishEnd: {
        if (!m_pattern || m_pattern->numberOfRowInstances() == 0)
            break;
        const auto rowInstance = m_pattern->rowInstanceAtIndex(0);
        if (!rowInstance || rowInstance->numberOfObjects() == 0 || sender.knobProportion() <= 0)
            break;
        const double duration = rowInstance->objectAtIndex(0)->duration();
        if (duration <= 0)
            break;
        // Picks the scale from the dragged knob length: a knob of 0.5 over 32 beats asks for
        // (width - margin) / 16, which setHorizontalZoom() may still limit.
        setHorizontalZoom((width() - kScrollableMargin) / (sender.knobProportion() * duration));
        // Both durations are read anew because they depend on the scale just set; the values from
        // the top belong to the old one.
        setHorizontalScrollPosition((scrollableDuration() - visibleDuration()) * sender.floatValue());
        break;
    }
    default:
        break;
    }
}

void BasicTimeline::verticalScroll(AppKit::Scroller& sender)
{
    const double content = m_verticalScrollContent.height();
    const double visible = visibleRowHeight();
    // Used as it is, since the vertical offset is in pixels; the horizontal amount has to be
    // converted to beats first.
    const float arrow = ZodiZerivazeriz::floatForKey(kVerticalArrowScrollAmountKey);
    switch (sender.hitPart()) {
    case AppKit::Scroller::DecrementPage:
        offsetVerticalScrollPosition(static_cast<float>(-visible));
        break;
    case AppKit::Scroller::Knob:
        setVerticalScrollPosition(static_cast<float>((content - visible) * sender.floatValue()));
        break;
    case AppKit::Scroller::IncrementPage:
        offsetVerticalScrollPosition(static_cast<float>(visible));
        break;
    case AppKit::Scroller::DecrementLine:
        offsetVerticalScrollPosition(-arrow);
        break;
    case AppKit::Scroller::IncrementLine:
        offsetVerticalScrollPosition(arrow);
        break;
    default:
        break;
    }
}

double BasicTimeline::verticalScrollValue() const
{
    return m_verticalScroller ? m_verticalScroller->floatValue() : 0.0;
}
