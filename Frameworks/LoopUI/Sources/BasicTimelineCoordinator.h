#pragma once
// BasicTimelineCoordinator: mediates between a timeline view, its model's markers and the
// transport: whether the transport runs, whether a mouse drag is in progress, marker lookup and
// fitting a section to the view. Main thread only.

#include <AppKit/Responder.h>

#include <cstdint>
#include <memory>
#include <optional>

class BasicLoopSelection;
class BasicMarkerSelection;
class BasicTimesliceSelection;
class BasicTimeline;
class TimelineMarker;

class BasicTimelineCoordinator : public AppKit::Responder
{
public:
    BasicTimelineCoordinator() = default;
    ~BasicTimelineCoordinator() override;

    // ---- the one current selection, placed in the responder chain right after the coordinator
    const std::shared_ptr<BasicLoopSelection>& selection() const { return m_selection; }
    // The replaced selection is deselected and leaves the chain; nothing happens for the current
    // one. With notify, "BasicTimeline Selection Changed" is posted.
    void setSelection(const std::shared_ptr<BasicLoopSelection>& selection, bool notify = true);
    void deselectAll();
    // 0 without a selection.
    std::uint8_t selectionType() const;
    BasicTimesliceSelection* timesliceSelection() const;
    BasicMarkerSelection* markerSelection() const;

    void setTimeline(BasicTimeline* timeline) { m_timeline = timeline; }
    BasicTimeline* timeline() const { return m_timeline; }

    virtual bool isPlaying() const { return m_isPlaying; }
    bool isTrackingMouse() const { return m_isTrackingMouse; }
    void setIsTrackingMouse(bool tracking) { m_isTrackingMouse = tracking; }

    // The position of the first selected marker while markers are selected.
    virtual std::optional<double> firstSelectedMarkerPosition() const;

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
    void dropSelection();

    BasicTimeline* m_timeline = nullptr;
    std::shared_ptr<BasicLoopSelection> m_selection;
    bool m_isTrackingMouse = false;
};
