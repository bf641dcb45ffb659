#pragma once
// BasicTimelineCoordinator: mediates between a timeline view, its model's markers and the
// transport: whether the transport runs, whether a mouse drag is in progress, marker lookup and
// fitting a section to the view. Main thread only.

#include <memory>
#include <optional>

class BasicTimeline;
class TimelineMarker;

class BasicTimelineCoordinator
{
public:
    virtual ~BasicTimelineCoordinator() = default;

    void setTimeline(BasicTimeline* timeline) { m_timeline = timeline; }
    BasicTimeline* timeline() const { return m_timeline; }

    virtual bool isPlaying() const { return m_isPlaying; }
    bool isTrackingMouse() const { return m_isTrackingMouse; }
    void setIsTrackingMouse(bool tracking) { m_isTrackingMouse = tracking; }

    // The position of the first selected marker while markers are selected.
    virtual std::optional<double> firstSelectedMarkerPosition() const { return std::nullopt; }

    // The view's model's main sequence has a first row instance holding at least one object.
    virtual bool modelContainsASection() const;

    // Markers of the view's model by their beat position: the nearest before p (above 0), and
    // the nearest after p (not after the model's duration); equal positions take the higher
    // index.
    std::shared_ptr<TimelineMarker> markerBeforePosition(double position) const;
    std::shared_ptr<TimelineMarker> markerAfterPosition(double position) const;

    // Shows a section of duration beats across the whole view and makes it the duration of the
    // model and of its main sequence; nothing for a duration of 0 or less.
    void zoomToFitSection(double duration);

protected:
    bool m_isPlaying = false;

private:
    BasicTimeline* m_timeline = nullptr;
    bool m_isTrackingMouse = false;
};
