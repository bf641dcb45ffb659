/*
 * Turns user actions and transport ticks into changes of one timeline view, its model and its
 * current selection. A repeating timer asks the transport for its location, wraps it for a preview
 * and hands it to the view. The selection sits in the responder chain directly behind the
 * coordinator, so each replacement goes through dropSelection, which mends the chain. Marker
 * searches feed selectMarker, which selects and scrolls. Most methods reach the model through the
 * view and do nothing without one. A delegate that supplies a recording model takes over the
 * transport and receives the titled seconds markers.
 */
#include "BasicTimelineCoordinator.h"

#include "BasicAudioSectionSelection.h"
#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineAssert.h"

#include <Configuration.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <TimelineMarker.h>

#include <LoopTimelineSettings.h>

#include <AppKit/Event.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Timer.h>

#include <cmath>

bool BasicTimelineCoordinator::modelContainsASection() const
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto sequence = model ? model->mainSequence() : nullptr;
    if (!sequence || sequence->numberOfRowInstances() == 0)
        return false;
    const auto rowInstance = sequence->rowInstanceAtIndex(0);
    return rowInstance && rowInstance->numberOfObjects() > 0;
}

// Walks from the highest index down and replaces the find only for a strictly later position, so
// the first of several equal markers met is kept. With markers at 2, 4 and 4 and position 8, index
// 2 wins. A marker exactly at position does not count, so repeated calls from a found marker step
// further back.
std::shared_ptr<TimelineMarker> BasicTimelineCoordinator::markerBeforePosition(double position) const
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto& markers = model ? model->markers() : nullptr;
    if (!markers)
        return nullptr;
    std::shared_ptr<TimelineMarker> found;
    for (std::size_t index = markers->numberOfMarkers(); index-- > 0;) {
        auto marker = markers->markerAtIndex(index);
        if (!marker)
            continue;
        const double beats = marker->positionInBeats();
        if (beats > 0 && beats < position && (!found || beats > found->positionInBeats()))
            found = std::move(marker);
    }
    return found;
}

// Walks upwards and lets an equal position replace the find, which gives ties to the higher index
// here too. With markers at 4, 6 and 6, position 4 and duration 16, index 2 is the answer.
std::shared_ptr<TimelineMarker> BasicTimelineCoordinator::markerAfterPosition(double position) const
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto& markers = model ? model->markers() : nullptr;
    if (!markers)
        return nullptr;
    const double duration = model->duration();
    std::shared_ptr<TimelineMarker> found;
    for (std::size_t index = 0; index < markers->numberOfMarkers(); ++index) {
        auto marker = markers->markerAtIndex(index);
        if (!marker)
            continue;
        const double beats = marker->positionInBeats();
        if (beats > position && beats <= duration && (!found || beats <= found->positionInBeats()))
            found = std::move(marker);
    }
    return found;
}

// A duration that is not a number fails the test as well, because it is written as a negated
// comparison.
void BasicTimelineCoordinator::zoomToFitSection(double duration)
{
    if (!m_timeline || !(duration > 0))
        return;
    // Pixels per beat: a view 1041 wide and a section of 16 beats give 1000 / 16 = 62.5. The same
    // figure becomes both the upper limit and the zoom itself.
    const float scale = static_cast<float>((m_timeline->bounds().width() - 41) / duration);
    if (LoopModel* model = m_timeline->model()) {
        model->setDuration(duration);
        if (const auto sequence = model->mainSequence())
            sequence->setDuration(duration);
    }
    m_timeline->setMaxPixelsPerBeat(scale);
    m_timeline->setHorizontalZoom(scale);
    m_timeline->adaptHorizontalScroller();
    m_timeline->setNeedsDisplay();
}

namespace
{

// The playback configuration as the coordinator's transport, held weakly.
class ConfigurationTimelineTransport : public BasicTimelineTransport
{
public:
    explicit ConfigurationTimelineTransport(std::weak_ptr<Configuration> configuration)
        : m_configuration(std::move(configuration))
    {
    }
    // Each call locks the configuration afresh, which keeps it alive for the length of the call.
    // Once it is gone the location reads 0 and starting or stopping does nothing.
    double getPlayheadLocation() override
    {
        auto configuration = m_configuration.lock();
        return configuration ? configuration->getPlayheadLocation() : 0.0;
    }
    void startTransport() override
    {
        if (auto configuration = m_configuration.lock())
            configuration->startTransport();
    }
    void stopTransport() override
    {
        if (auto configuration = m_configuration.lock())
            configuration->stopTransport();
    }

private:
    std::weak_ptr<Configuration> m_configuration;
};

} // namespace

// m_transport borrows the adapter that m_configurationTransport owns. The owner is declared first
// in the class and so is initialised first; swapping the two declarations would make m_transport
// read an uninitialised pointer. setTransport later changes only the borrowed pointer.
BasicTimelineCoordinator::BasicTimelineCoordinator()
    : m_configurationTransport(
        std::make_unique<ConfigurationTimelineTransport>(Configuration::configuration()))
    , m_transport(m_configurationTransport.get())
{
}

// The selection is unlinked from the responder chain first, since others may still share it. The
// timer's callback captures this, so it has to be invalidated before the object goes.
BasicTimelineCoordinator::~BasicTimelineCoordinator()
{
    dropSelection();
    if (m_transportUpdateTimer)
        m_transportUpdateTimer->invalidate();
}

void BasicTimelineCoordinator::setUsePreviewPlayhead(bool use, double loopDuration)
{
    m_usePreviewPlayhead = use;
    m_loopDurationBeats = loopDuration;
}

// With a loop start of 32 and a loop of 4 beats, a transport location of 37 is shown as fmod(5, 4)
// = 1.
double BasicTimelineCoordinator::playhead() const
{
    const double location = m_transport ? m_transport->getPlayheadLocation() : 0.0;
    // A loop of no length has nothing to wrap at.
    if (m_usePreviewPlayhead && m_loopDurationBeats > 0)
        return std::fmod(location - m_documentLoopStart, m_loopDurationBeats);
    return location;
}

// Changes only what is displayed; the transport is not moved, so while the update timer runs its
// next tick replaces the value set here.
void BasicTimelineCoordinator::setPlayhead(double beats)
{
    m_playhead = beats;
    if (!m_timeline)
        return;
    if (m_followPlayhead && !(AppKit::currentEvent().modifierFlags & AppKit::AlphaShiftKeyMask))
        m_timeline->scrollBeatsIntoView(beats);
    m_timeline->setPlayhead(beats);
}

void BasicTimelineCoordinator::startTransport()
{
    m_isPlaying = true;
    // A recording host runs the transport itself.
    if (m_transport && !recordingModel())
        m_transport->startTransport();
    // A timer that is already running is kept, so starting twice does not restart the display.
    if (!m_transportUpdateTimer)
        startTransportUpdateTimer();
}

void BasicTimelineCoordinator::stopTransport()
{
    m_isPlaying = false;
    stopTransportUpdateTimer();
    if (m_transport && !recordingModel())
        m_transport->stopTransport();
}

void BasicTimelineCoordinator::startTransportUpdateTimer()
{
    // Replacing the pointer alone would not stop the old timer, which the run loop it was added to
    // still holds.
    if (m_transportUpdateTimer)
        m_transportUpdateTimer->invalidate();
    m_transportUpdateTimer = Foundation::Timer::timerWithTimeInterval(
        static_cast<double>(1.0f / 30.0f), [this](Foundation::Timer&) { serviceTransportUpdateTimer(); }, {},
        true);
    Foundation::RunLoop::currentRunLoop().addTimer(m_transportUpdateTimer, Foundation::DefaultRunLoopMode);
    Foundation::RunLoop::currentRunLoop().addTimer(m_transportUpdateTimer, Foundation::RunLoopCommonModes);
}

void BasicTimelineCoordinator::stopTransportUpdateTimer()
{
    if (m_transportUpdateTimer)
        m_transportUpdateTimer->invalidate();
    // startTransport takes a non-null pointer to mean a running display, so an invalidated timer
    // left here would keep the next start from creating one.
    m_transportUpdateTimer.reset();
    m_isPlaying = false;
}

void BasicTimelineCoordinator::serviceTransportUpdateTimer()
{
    // The offset comes off after the wrapping: a wrapped playhead of 1 with an offset of 0.25 is
    // shown at 0.75.
    setPlayhead(playhead() - m_playheadOffset);
}

void BasicTimelineCoordinator::toggleSnapping()
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    if (model && model->timelineSettings())
        model->timelineSettings()->setSnapping(!model->timelineSettings()->snapping());
}

void BasicTimelineCoordinator::changeSnappingTo(int tag)
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    // A tag of 4 gives steps of 0.25 beat. Zero is handled apart because it cannot be divided by.
    if (model && model->timelineSettings())
        model->timelineSettings()->setQuantization(tag == 0 ? 0.0 : 1.0 / tag);
}

// Takes the selection out of the chain: coordinator, selection, X becomes coordinator, X. The
// selection's successor must be read before its link is cleared, and the reset comes last because
// it may destroy the selection. Posts no notification itself.
void BasicTimelineCoordinator::dropSelection()
{
    if (!m_selection)
        return;
    m_selection->deselectAll();
    setNextResponder(m_selection->nextResponder());
    m_selection->setNextResponder(nullptr);
    m_selection.reset();
}

void BasicTimelineCoordinator::setSelection(const std::shared_ptr<BasicLoopSelection>& selection, bool notify)
{
    if (selection == m_selection)
        return;
    // Dropping the old selection first restores the coordinator's own successor, which the new
    // selection then inherits. The new one must read nextResponder() before the coordinator points
    // at it, or it would become its own successor.
    dropSelection();
    if (selection) {
        m_selection = selection;
        m_selection->setNextResponder(nextResponder());
        setNextResponder(m_selection.get());
    }
    // Also posted when the selection was replaced by none; deselectAll, in contrast, drops it
    // silently.
    if (notify)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kBasicTimelineSelectionChangedNotification, nullptr);
}

void BasicTimelineCoordinator::deselectAll()
{
    dropSelection();
}

std::uint8_t BasicTimelineCoordinator::selectionType() const
{
    return m_selection ? m_selection->selectionType() : 0;
}

// The cast relies on the type number the selection reports, so a class must report this number
// only if it really is a time slice. The pointer is borrowed and ends with the selection.
BasicTimesliceSelection* BasicTimelineCoordinator::timesliceSelection() const
{
    return selectionType() == kBasicTimesliceSelection
        ? static_cast<BasicTimesliceSelection*>(m_selection.get())
        : nullptr;
}

BasicAudioSectionSelection* BasicTimelineCoordinator::audioSectionSelection() const
{
    return selectionType() == kBasicAudioSectionSelection
        ? static_cast<BasicAudioSectionSelection*>(m_selection.get())
        : nullptr;
}

std::shared_ptr<TimelineMarker> BasicTimelineCoordinator::firstSelectedSecondsMarker() const
{
    if (selectionType() != kSecondsBasicMarkerSelection)
        return nullptr;
    // markerSelection() cannot be null here, since the seconds type just checked is one of the two
    // it accepts.
    const auto listed = markerSelection()->markers();
    return listed.empty() ? nullptr : listed.front();
}

void BasicTimelineCoordinator::selectMarkerBeforePosition(double position, bool extend)
{
    if (const auto marker = markerBeforePosition(position))
        selectMarker(marker, extend);
}

void BasicTimelineCoordinator::selectMarkerAfterPosition(double position, bool extend)
{
    if (const auto marker = markerAfterPosition(position))
        selectMarker(marker, extend);
}

// Extending adds to the existing selection object and posts nothing; a replacement goes through
// setSelection and is announced. Extending without a marker selection falls back to replacing.
void BasicTimelineCoordinator::selectMarker(const std::shared_ptr<TimelineMarker>& marker, bool extend)
{
    if (!marker)
        return;
    if (BasicMarkerSelection* markers = markerSelection(); markers && extend) {
        markers->includeMarker(marker);
    } else {
        deselectAll();
        setSelection(
            std::make_shared<BasicMarkerSelection>(m_timeline ? m_timeline->model() : nullptr, marker));
        timelineRequire(markerSelection() != nullptr, "selection", __LINE__, "BasicTimelineCoordinator");
    }
    if (!m_timeline)
        return;
    const double beats = marker->positionInBeats();
    const double left = m_timeline->leftPosition();
    const double right = m_timeline->rightPosition();
    if (beats < left || beats > right)
        m_timeline->setHorizontalScrollPosition(beats - (right - left) / 2);
    // A view showing beats 0 to 16 and a marker at 20 scroll to 20 - 8 = 12, which puts the marker
    // in the middle. Markers on either edge count as visible.
    m_timeline->setNeedsDisplay();
}

std::shared_ptr<TimelineMarker> BasicTimelineCoordinator::createMarkerAtPosition(double beats)
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    BasicTimelineMarkerProtocol* host
        = m_timeline && m_timeline->delegate() ? m_timeline->delegate()->markerProtocol() : nullptr;
    // Without a host nobody can refuse, so the marker is created. The host is asked before
    // anything changes and told only once the marker is in the container.
    if (!model || !model->markers() || (host && !host->shouldCreateMarker()))
        return nullptr;
    auto marker = std::make_shared<TimelineMarker>(std::uint8_t(0));
    marker->setMarkerUnit(2);
    marker->setBasicMarkerDisplayType(1);
    marker->setMarkerContainer(model->markers().get());
    marker->setPosition(beats);
    model->markers()->addMarker(marker);
    if (host)
        host->didCreateMarker(marker);
    m_timeline->setNeedsDisplay();
    return marker;
}

void BasicTimelineCoordinator::createNewMarkerAt(double seconds, const QString& title)
{
    LoopModel* recording = recordingModel();
    if (!recording || !recording->markers())
        return;
    auto marker = std::make_shared<TimelineMarker>(std::uint8_t(0));
    marker->setTitle(title);
    marker->setMarkerUnit(1);
    marker->setMarkerContainer(recording->markers().get());
    marker->setPosition(seconds);
    recording->markers()->addMarker(marker);
    // The view needs no check: recordingModel() answers non-null only when there is one.
    m_timeline->setNeedsDisplay();
}

void BasicTimelineCoordinator::selectRangeInSeconds(const SecondRange& range)
{
    LoopModel* model = m_timeline ? m_timeline->model() : nullptr;
    const auto sequence = model ? model->mainSequence() : nullptr;
    const auto rowInstance
        = sequence && sequence->numberOfRowInstances() > 0 ? sequence->rowInstanceAtIndex(0) : nullptr;
    if (!rowInstance)
        return;
    const double start = model->secondsToBeats(range.start);
    const double end = model->secondsToBeats(range.end);
    auto slice = std::make_shared<BasicTimesliceSelection>(sequence.get(), rowInstance, start);
    slice->setRangeFrom(start, end);
    // Set silently, so a caller that needs observers to know of the range must tell them itself.
    setSelection(slice, false);
    setPlayhead(start);
}

SecondRange BasicTimelineCoordinator::selectionRangeInSeconds() const
{
    const BasicTimesliceSelection* slice = timesliceSelection();
    LoopModel* recording = recordingModel();
    if (!slice || !recording)
        return {};
    return { recording->beatsToSeconds(slice->position()), recording->beatsToSeconds(slice->endPosition()) };
}

// Asked of the delegate on each call and not kept, so a changed delegate takes effect at once. A
// non-null answer also makes startTransport and stopTransport leave the transport alone.
LoopModel* BasicTimelineCoordinator::recordingModel() const
{
    BasicTimelineDelegate* delegate = m_timeline ? m_timeline->delegate() : nullptr;
    return delegate ? delegate->recordingModel() : nullptr;
}

void BasicTimelineCoordinator::horizontalZoomIn()
{
    if (m_timeline)
        m_timeline->horizontalZoomIn();
}

void BasicTimelineCoordinator::horizontalZoomOut()
{
    if (m_timeline)
        m_timeline->horizontalZoomOut();
}

BasicMarkerSelection* BasicTimelineCoordinator::markerSelection() const
{
    const std::uint8_t type = selectionType();
    return type == kSecondsBasicMarkerSelection || type == kBeatsBasicMarkerSelection
        ? static_cast<BasicMarkerSelection*>(m_selection.get())
        : nullptr;
}

std::optional<double> BasicTimelineCoordinator::firstSelectedMarkerPosition() const
{
    const BasicMarkerSelection* markers = markerSelection();
    const auto listed = markers ? markers->markers() : std::vector<std::shared_ptr<TimelineMarker>>();
    if (listed.empty())
        return std::nullopt;
    // This is position() and not positionInBeats(), so the number is in the marker's own unit:
    // seconds for a marker made by createNewMarkerAt.
    return listed.front()->position();
}
