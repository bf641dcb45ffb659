// Horizontal and vertical zoom, and quantization to the grid or to markers.

#include "BasicTimeline.h"

#include "BasicTimelineCoordinator.h"

#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopTimelineSettings.h>
#include <PreferenceKeys.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Event.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <cmath>

// Changes the scale and snaps times. The horizontal zoom commands go through setHorizontalZoom(),
// which limits the scale, stores it here and in the model, refits the window and posts the zoom
// notification; recentreAfterZoom() relies on that refitted window. didChangeHorizontalZoom()
// works the other way and takes the scale from the model. Snapping rounds a time to the grid, then
// lets a nearer marker win if the model asks for it.
void BasicTimeline::setHorizontalZoom(double pixelsPerBeat)
{
    float scale = std::min(static_cast<float>(pixelsPerBeat), kMaximumPixelsPerBeat);
    const float minimum = ZodiZerivazeriz::floatForKey(kMinimumPixelsPerBeatKey);
    if (minimum > scale)
        scale = minimum;
    // Acts as a lower bound, with 0 for unset: at 12, a request of 5 becomes 12.
    if (m_maxPixelsPerBeat != 0 && m_maxPixelsPerBeat > scale)
        scale = m_maxPixelsPerBeat;
    // Never zero: every conversion divides by the scale.
    if (!(scale > 0))
        scale = 1;
    m_pixelsPerBeat = scale;
    m_beatsPerPixel = pixelsToDuration(1.0);
    if (m_model)
        m_model->setPixelsPerBeat(scale);
    adaptHorizontalScroller();
    postHorizontalZoom();
}

void BasicTimeline::didChangeHorizontalZoom()
{
    m_pixelsPerBeat
        = m_model ? m_model->pixelsPerBeat() : ZodiZerivazeriz::floatForKey(kDefaultPixelsPerBeatKey);
    m_beatsPerPixel = pixelsToDuration(1.0);
    adaptHorizontalScroller();
    for (const auto& row : m_rows)
        row->didChangeHorizontalZoom();
    setNeedsDisplay();
    invalidateCursorRects();
}

void BasicTimeline::recentreAfterZoom()
{
    const bool playing = m_coordinator && m_coordinator->isPlaying();
    // Half the window after the zoom: with 40 beats visible, a playhead at 50 is centred by
    // starting at 30.
    const double half = (m_rightPosition - m_leftPosition) / 2;
    if (m_hasMarkerSelection && m_coordinator) {
        // A selected marker goes before the playhead, and during playback it is put at the left
        // edge. Without one, playback leaves the window alone.
        if (const auto marker = m_coordinator->firstSelectedMarkerPosition()) {
            setHorizontalScrollPosition(playing ? std::max(0.0, *marker) : std::max(0.0, *marker - half));
            return;
        }
    }
    if (!playing)
        setHorizontalScrollPosition(std::max(0.0, m_playhead - half));
}

void BasicTimeline::changeHorizontalZoom(double zoomValue)
{
    // Runs backwards: 0 asks for 1000 pixels per beat, 0.75 for 250, and 1 for 0, which the limits
    // then raise.
    setHorizontalZoom((1 - zoomValue) * 1000);
}

void BasicTimeline::horizontalZoomIn()
{
    setHorizontalZoom(m_pixelsPerBeat * ZodiZerivazeriz::floatForKey(kHorizontalZoomFactorKey));
    recentreAfterZoom();
    setNeedsDisplay();
}

void BasicTimeline::horizontalZoomOut()
{
    const double zoomed = m_pixelsPerBeat / ZodiZerivazeriz::floatForKey(kHorizontalZoomFactorKey);
    // Once the result reaches the bound, the view stops there and returns to the start: 10 against
    // a bound of 12 gives 12.
    if (m_maxPixelsPerBeat != 0 && zoomed > m_maxPixelsPerBeat) {
        setHorizontalZoom(zoomed);
        recentreAfterZoom();
    } else {
        setHorizontalZoom(m_maxPixelsPerBeat);
        setHorizontalScrollPosition(0);
    }
    setNeedsDisplay();
}

void BasicTimeline::scrollWheel(const AppKit::Event& event)
{
    double dy = event.deltaY;
    // Adds up the wheel events already queued, so a burst makes one zoom step.
    while (const auto queued = AppKit::nextEventMatchingMask(AppKit::ScrollWheelMask, 0.0))
        dy += queued->deltaY;
    if (dy != 0) {
        // Larger sums zoom further: with a setting of 1.25, a sum of 3 gives 1.55, so a scale of
        // 10 becomes 16, or 7 for a sum of -3.
        const double factor
            = ZodiZerivazeriz::floatForKey(kHorizontalZoomFactorKey) + (std::abs(dy) - 1) * 0.15;
        const double scale = m_model ? m_model->pixelsPerBeat() : m_pixelsPerBeat;
        setHorizontalZoom(dy > 0 ? std::ceil(factor * scale) : std::ceil(scale / factor));
    }
    recentreAfterZoom();
}

void BasicTimeline::verticalZoomIn()
{
    m_verticalZoom *= ZodiZerivazeriz::floatForKey(kVerticalZoomFactorKey);
    adaptVerticalScroller();
    setNeedsDisplay();
}

void BasicTimeline::verticalZoomOut()
{
    m_verticalZoom /= ZodiZerivazeriz::floatForKey(kVerticalZoomFactorKey);
    adaptVerticalScroller();
    setNeedsDisplay();
}

unsigned BasicTimeline::heldModifierFlags() const
{
    return AppKit::currentModifierFlags();
}

double BasicTimeline::quantization() const
{
    const double settings
        = m_model && m_model->timelineSettings() ? m_model->timelineSettings()->quantization() : 0.0;
    return settings == 0 ? m_gridInterval : settings;
}

double BasicTimeline::quantizeTime(double beats, double quantization) const
{
    bool snapping = m_model && m_model->timelineSettings() && m_model->timelineSettings()->snapping();
    if (heldModifierFlags() & AppKit::AlternateKeyMask)
        snapping = !snapping;
    // A grid of 0 or less has nothing to snap to.
    if (!snapping || !(quantization > 0))
        return beats;
    // Nearest grid line, halves going up: on a grid of 0.5, both 3.3 and 3.25 become 3.5.
    return std::floor((beats + quantization / 2) / quantization) * quantization;
}

double BasicTimeline::quantizeTime(double beats) const
{
    const double grid = quantizeTime(beats, quantization());
    // An unchanged time ends here, so with snapping off the markers are not tried either.
    if (grid == beats || !m_model || !m_model->snapToMarkers())
        return grid;
    const double marker = findPositionOfNearestSnappableItem(beats);
    // The marker must be strictly nearer: for 3.3, a grid line at 3.5 loses to a marker at 3.2.
    // Getting beats itself back also stands for no marker found.
    return marker != beats && std::abs(beats - grid) > std::abs(beats - marker) ? marker : grid;
}

double BasicTimeline::findPositionOfNearestSnappableItem(double beats) const
{
    const auto& markers = m_model ? m_model->markers() : nullptr;
    if (!markers || markers->numberOfMarkers() == 0)
        return beats;
    double nearest = -1.0;
    bool found = false;
    for (std::size_t index = 0; index < markers->numberOfMarkers(); ++index) {
        const auto marker = markers->markerAtIndex(index);
        if (!marker)
            continue;
        const double position = marker->positionInBeats();
        // Strict, so of two equally near markers the one with the lower index stays.
        if (!found || std::abs(beats - position) < std::abs(beats - nearest)) {
            nearest = position;
            found = true;
        }
    }
    return !found || nearest == -1.0 ? beats : nearest;
}
