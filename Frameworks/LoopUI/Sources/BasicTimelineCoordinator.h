#pragma once
// BasicTimelineCoordinator: mediates between a timeline view, its model's markers and the
// transport: whether the transport runs, whether a mouse drag is in progress, marker lookup and
// fitting a section to the view. Main thread only.

#include <AppKit/Responder.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class BasicAudioSectionSelection;
class BasicLoopSelection;
class BasicMarkerSelection;
class BasicTimesliceSelection;
class BasicTimeline;
class LoopModel;
class TimelineMarker;

namespace Foundation
{
class Timer;
}

// What the coordinator needs of the playback framework's transport.
// A range in seconds.
struct SecondRange {
    double start = 0;
    double end = 0;
    friend bool operator==(const SecondRange&, const SecondRange&) = default;
};

class BasicTimelineTransport
{
public:
    virtual ~BasicTimelineTransport() = default;
    // Beats; 0 without an engine.
    virtual double getPlayheadLocation() = 0;
    virtual void startTransport() = 0;
    virtual void stopTransport() = 0;
};

class Configuration;

class BasicTimelineCoordinator : public AppKit::Responder
{
public:
    // Takes the shared playback configuration of the moment as its transport (not retained: a
    // configuration that goes leaves it without one).
    BasicTimelineCoordinator();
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
    BasicAudioSectionSelection* audioSectionSelection() const;
    BasicMarkerSelection* markerSelection() const;
    // A time slice over the first row instance of the model's main sequence, set without
    // notification; the playhead moves to its start.
    void selectRangeInSeconds(const SecondRange& range);
    // The time slice in the recording host's seconds; {0, 0} without a slice or such a host.
    SecondRange selectionRangeInSeconds() const;
    // The first marker of a seconds marker selection; null otherwise.
    std::shared_ptr<TimelineMarker> firstSelectedSecondsMarker() const;

    void setTimeline(BasicTimeline* timeline) { m_timeline = timeline; }
    BasicTimeline* timeline() const { return m_timeline; }

    virtual bool isPlaying() const { return m_isPlaying; }

    // ---- transport and playhead display
    // Not retained; replaces the configuration taken at creation.
    void setTransport(BasicTimelineTransport* transport) { m_transport = transport; }
    void setFollowPlayhead(bool follow) { m_followPlayhead = follow; }
    double playheadOffset() const { return m_playheadOffset; }
    void setPlayheadOffset(double beats) { m_playheadOffset = beats; }
    // The shown playhead wraps at loopDuration, counted from the document loop start.
    void setUsePreviewPlayhead(bool use, double loopDuration);
    void setDocumentLoopStart(double beats) { m_documentLoopStart = beats; }
    // Starts the transport and, unless it runs already, the playhead display 30 times a second
    // (it keeps firing while the mouse is tracked).
    void startTransport();
    // Stops the display and the transport.
    void stopTransport();
    void startTransportUpdateTimer();
    // Stops only the display; the transport is the host's.
    void stopTransportUpdateTimer();
    void serviceTransportUpdateTimer();
    const std::shared_ptr<Foundation::Timer>& transportUpdateTimer() const { return m_transportUpdateTimer; }
    // The transport's playhead as shown (wrapped for a preview).
    double playhead() const;
    // Shows b; while caps lock is off and the view follows the playhead, scrolls it into view.
    void setPlayhead(double beats);

    // ---- snapping controls
    void toggleSnapping();
    // tag steps per beat; 0 for none.
    void changeSnappingTo(int tag);
    bool isTrackingMouse() const { return m_isTrackingMouse; }
    void setIsTrackingMouse(bool tracking) { m_isTrackingMouse = tracking; }
    // How far the dragged sections are shown from their places (beats, row instances) while a
    // section row drags them; the model does not move.
    double positionTrackingDelta() const { return m_positionTrackingDelta; }
    void setPositionTrackingDelta(double beats) { m_positionTrackingDelta = beats; }
    std::int32_t rowInstanceTrackingDelta() const { return m_rowInstanceTrackingDelta; }
    void setRowInstanceTrackingDelta(std::int32_t rows) { m_rowInstanceTrackingDelta = rows; }

    // The position of the first selected marker while markers are selected.
    virtual std::optional<double> firstSelectedMarkerPosition() const;

    // The view's model's main sequence has a first row instance holding at least one object.
    virtual bool modelContainsASection() const;

    // Markers of the view's model by their beat position: the nearest before p (above 0), and
    // the nearest after p (not after the model's duration); equal positions take the higher
    // index.
    std::shared_ptr<TimelineMarker> markerBeforePosition(double position) const;
    std::shared_ptr<TimelineMarker> markerAfterPosition(double position) const;
    void selectMarkerBeforePosition(double position, bool extend);
    void selectMarkerAfterPosition(double position, bool extend);
    // Adds marker to a marker selection when extending, else makes it the one selected marker;
    // scrolls it to the middle of the view when it lies outside.
    void selectMarker(const std::shared_ptr<TimelineMarker>& marker, bool extend);
    // A beats marker of display type 1 at beats, unless the view's delegate refuses; null then.
    std::shared_ptr<TimelineMarker> createMarkerAtPosition(double beats);
    // A seconds marker with title in the recording host's model; nothing without such a host.
    void createNewMarkerAt(double seconds, const QString& title);
    void horizontalZoomIn();
    void horizontalZoomOut();

    // Shows a section of duration beats across the whole view and makes it the duration of the
    // model and of its main sequence; nothing for a duration of 0 or less.
    void zoomToFitSection(double duration);

protected:
    bool m_isPlaying = false;

private:
    void dropSelection();
    LoopModel* recordingModel() const;

    BasicTimeline* m_timeline = nullptr;
    std::shared_ptr<BasicLoopSelection> m_selection;
    std::unique_ptr<BasicTimelineTransport> m_configurationTransport;
    BasicTimelineTransport* m_transport = nullptr;
    std::shared_ptr<Foundation::Timer> m_transportUpdateTimer;
    double m_playhead = 0;
    double m_playheadOffset = 0;
    bool m_followPlayhead = true;
    bool m_usePreviewPlayhead = false;
    double m_loopDurationBeats = 0;
    double m_documentLoopStart = 0;
    bool m_isTrackingMouse = false;
    double m_positionTrackingDelta = 0;
    std::int32_t m_rowInstanceTrackingDelta = 0;
};
