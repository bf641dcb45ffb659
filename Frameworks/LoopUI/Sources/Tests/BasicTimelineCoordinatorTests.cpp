// The coordinator's marker commands (creating, selecting, stepping, deleting with the host told)
// and the view's drag loop auto-scrolling while the playhead timer keeps firing.

#include "BasicAudioSectionRow.h"
#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"
#include "TimelineDrawingSupport.h"

#include <CEngine.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <MatchMaker.h>
#include <MiddleMan.h>
#include <PreferenceKeys.h>
#include <TimelineMarker.h>

#include <AppKit/Responder.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Timer.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One object plays both roles: it hands itself back as the marker protocol, answers the create and
// remove questions, and logs what the coordinator reports. The lists hold shared pointers, so a
// deleted marker can still be read after the model has let it go.
class MarkerHost : public BasicTimelineDelegate, public BasicTimelineMarkerProtocol
{
public:
    BasicTimelineMarkerProtocol* markerProtocol() override { return this; }
    void didRemoveMarker(const std::shared_ptr<TimelineMarker>& marker) override
    {
        removed.push_back(marker);
    }
    bool shouldRemoveMarker() override { return true; }
    void didCreateMarker(const std::shared_ptr<TimelineMarker>& marker) override
    {
        created.push_back(marker);
    }
    bool shouldCreateMarker() override { return allowCreation; }

    bool allowCreation = true;
    std::vector<std::shared_ptr<TimelineMarker>> removed;
    std::vector<std::shared_ptr<TimelineMarker>> created;
};

class CoordinatorMarkers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coordinator.setTimeline(&view);
        view.setCoordinator(&coordinator);
        view.setDelegate(&host);
        view.resize(400, 100); // 20 beats at 20 pixels per beat
        // The pattern is 64 beats long at 20 pixels per beat, so a marker at beat 40 is valid yet
        // lies outside the 20 beats on screen.
        model = lwtest::bindOneRowModel(view, 64, 20);
        model->setDuration(64);
    }
    void TearDown() override
    {
        // A selection is built from a raw model pointer, and the model member is destroyed before
        // the coordinator, so the selection is dropped while the model still exists.
        coordinator.setSelection(nullptr, false);
        // The override is set through a free function rather than on the view, so it would carry
        // over into the next test if it stayed.
        AppKit::setFirstResponderOverride(nullptr);
    }

    // Gives an empty list both for no selection and for a selection without markers. Tests that
    // need to tell these apart look at markerSelection() itself.
    std::vector<double> selectedPositions() const
    {
        std::vector<double> positions;
        if (const BasicMarkerSelection* selection = coordinator.markerSelection())
            for (const auto& marker : selection->markers())
                positions.push_back(marker->positionInBeats());
        return positions;
    }

    // Members are initialised in declaration order, so the preparation has run by the time the
    // view's constructor does. Moving this below the view would break that.
    bool prepared = lwtest::prepareTimelineDrawing(); // before the view
    BasicTimeline view;
    BasicTimelineCoordinator coordinator;
    MarkerHost host;
    std::shared_ptr<LoopModel> model;
    std::vector<std::string> assertions;
    // Writes into the vector declared just above, so it has to come after it: built later,
    // destroyed earlier.
    lwtest::AssertionRecorder recorder { assertions };
};

TEST_F(CoordinatorMarkers, CreatingAMarkerAsksTheHostAndMakesABeatsMarkerOfDisplayTypeOne)
{
    // A refusal has to leave no trace: a null result, no marker in the model and no
    // didCreateMarker call.
    host.allowCreation = false;
    EXPECT_EQ(coordinator.createMarkerAtPosition(3), nullptr);
    EXPECT_EQ(model->markers()->numberOfMarkers(), 0u);
    EXPECT_TRUE(host.created.empty());

    host.allowCreation = true;
    const auto marker = coordinator.createMarkerAtPosition(3);
    // Stops the test here on null, since the checks below dereference the marker.
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(model->markers()->isMarkerInModel(marker));
    // Unit 2 goes with positions in beats. createNewMarkerAt, tested further down, makes unit 1
    // with a position in seconds.
    EXPECT_EQ(marker->markerUnit(), 2);
    EXPECT_EQ(marker->basicMarkerDisplayType(), 1);
    EXPECT_EQ(marker->positionInBeats(), 3);
    EXPECT_EQ(host.created, std::vector<std::shared_ptr<TimelineMarker>> { marker });
}

TEST_F(CoordinatorMarkers, SteppingSelectingAndDeletingMarkers)
{
    // Created in rising order, so indices 0 to 3 are beats 1, 2, 3 and 40. The first three are on
    // screen, the last is not.
    for (double beats : { 1.0, 2.0, 3.0, 40.0 })
        coordinator.createMarkerAtPosition(beats);
    view.selectPreviousMarker(); // nothing selected: from beat 0, nothing before it
    EXPECT_EQ(coordinator.markerSelection(), nullptr);
    // Without a selection the search starts at beat 0 and finds beat 1. The second call starts
    // from that selected marker and finds beat 2.
    view.selectNextMarker();
    EXPECT_EQ(selectedPositions(), std::vector<double> { 1 });
    view.selectNextMarker();
    EXPECT_EQ(selectedPositions(), std::vector<double> { 2 });

    // Extending adds to the markers listed.
    coordinator.selectMarker(model->markers()->markerAtIndex(2), true);
    EXPECT_EQ(selectedPositions(), (std::vector<double> { 2, 3 }));
    EXPECT_TRUE(assertions.empty());

    // A marker outside the visible beats is scrolled to the middle.
    coordinator.selectMarker(model->markers()->markerAtIndex(3), false);
    EXPECT_EQ(selectedPositions(), std::vector<double> { 40 });
    // Half of the 20 visible beats is 10, so centring beat 40 puts the left edge at 40 - 10 = 30.
    EXPECT_DOUBLE_EQ(view.leftPosition(), 30);

    // Deleting tells the host and selects the marker before.
    view.removeSelectedMarkers();
    // The removed marker is read through the host's list on the next line, so the test must stop
    // if nothing was reported.
    ASSERT_EQ(host.removed.size(), 1u);
    EXPECT_EQ(host.removed[0]->positionInBeats(), 40);
    // Beats 1, 2 and 3 are left, and 3 is the nearest one before 40.
    EXPECT_EQ(selectedPositions(), std::vector<double> { 3 });
}

TEST_F(CoordinatorMarkers, MarkerMenuItemsFollowTheSelectionAndTheFocus)
{
    coordinator.createMarkerAtPosition(1);
    coordinator.createMarkerAtPosition(2);
    const auto item = [](const char* action) { return AppKit::MenuItem { QString::fromLatin1(action) }; };
    EXPECT_TRUE(view.validateMenuItem(item("nudgeSelectedMarkersLeft:"))); // no selection counts as not empty
    EXPECT_FALSE(view.validateMenuItem(item("selectNextMarker:"))); // not the first responder
    // Stands in for real window focus. Nothing else changes between the check above and the one
    // below, so the focus alone turns the item on.
    AppKit::setFirstResponderOverride(&view);
    EXPECT_TRUE(view.validateMenuItem(item("selectNextMarker:")));
    // With nothing selected the search starts from beat 0, and no marker lies before that.
    EXPECT_FALSE(view.validateMenuItem(item("selectPreviousMarker:")));
    // Index 1 is the marker at beat 2, the last of the two, so stepping forward goes off and
    // stepping back comes on.
    coordinator.selectMarker(model->markers()->markerAtIndex(1), false);
    EXPECT_FALSE(view.validateMenuItem(item("selectNextMarker:")));
    EXPECT_TRUE(view.validateMenuItem(item("selectPreviousMarker:")));
    // An empty selection is not the same as none: nudging was allowed above with no selection, but
    // is refused once a selection exists and holds no markers.
    auto empty = std::make_shared<BasicMarkerSelection>(model.get(), kBeatsBasicMarkerSelection);
    coordinator.setSelection(empty);
    EXPECT_FALSE(view.validateMenuItem(item("nudgeSelectedMarkersRight:")));
    EXPECT_TRUE(view.validateMenuItem(item("selectPreviousMarker:"))); // empty, two markers
    EXPECT_FALSE(view.validateMenuItem(item("selectAll:")));
    EXPECT_FALSE(view.validateMenuItem(item("horizontalZoomIn:")));
}

// A host that records: it runs the transport itself and converts slices to seconds.
class RecordingHost : public BasicTimelineDelegate
{
public:
    LoopModel* recordingModel() override { return model; }
    // Not owned; the fixture's model outlives its use here. While it is null the host counts as
    // not recording.
    LoopModel* model = nullptr;
};

// Counts the calls that get through, so the test can tell a start the coordinator passed on from
// one it kept to itself.
class CountingTransport : public BasicTimelineTransport
{
public:
    double getPlayheadLocation() override { return 0; }
    void startTransport() override { ++starts; }
    void stopTransport() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

TEST_F(CoordinatorMarkers, SlicesInSecondsAndARecordingHostThatRunsTheTransport)
{
    int posted = 0;
    // The callback holds a reference to the local counter, so the observer is removed again before
    // the test body ends.
    Foundation::NotificationCenter::defaultCenter().addObserver(this,
        kBasicTimelineSelectionChangedNotification, nullptr,
        [&](const Foundation::Notification&) { ++posted; });
    coordinator.selectRangeInSeconds({ 1, 2 });
    const BasicTimesliceSelection* slice = coordinator.timesliceSelection();
    ASSERT_NE(slice, nullptr);
    const double start = model->secondsToBeats(1);
    // The expected range is converted by the model itself, so the check does not depend on the
    // tempo the model starts with.
    EXPECT_EQ(slice->beatRange(), (BeatRange { start, model->secondsToBeats(2) }));
    EXPECT_TRUE(slice->appliesToRowInstance(model->mainSequence()->rowInstanceAtIndex(0).get()));
    // Selecting a range this way moves the playhead to its start but posts no selection
    // notification.
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(view.playhead(), start);
    EXPECT_EQ(coordinator.selectionRangeInSeconds(), (SecondRange {})); // no recording host
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    CountingTransport transport;
    // The transport is a local while the coordinator belongs to the fixture, so it is detached
    // again at the end of the body.
    coordinator.setTransport(&transport);
    // This pair runs while the delegate has no recording model, so both calls reach the transport.
    coordinator.startTransport();
    coordinator.stopTransport();
    RecordingHost recorder;
    recorder.model = model.get();
    view.setDelegate(&recorder);
    EXPECT_DOUBLE_EQ(coordinator.selectionRangeInSeconds().start, 1);
    EXPECT_DOUBLE_EQ(coordinator.selectionRangeInSeconds().end, 2);
    coordinator.startTransport();
    EXPECT_NE(coordinator.transportUpdateTimer(), nullptr); // the display still runs
    coordinator.stopTransport();
    // Still one each after two start and stop pairs: with a recording host the second pair runs
    // the display timer but leaves the transport alone.
    EXPECT_EQ(transport.starts, 1);
    EXPECT_EQ(transport.stops, 1);

    coordinator.createNewMarkerAt(1.5, QStringLiteral("Take"));
    ASSERT_EQ(model->markers()->numberOfMarkers(), 1u);
    const auto marker = model->markers()->markerAtIndex(0);
    EXPECT_EQ(marker->markerUnit(), 1);
    EXPECT_EQ(marker->title(), QStringLiteral("Take"));
    EXPECT_DOUBLE_EQ(marker->positionInSeconds(), 1.5);
    coordinator.setTransport(nullptr);
}

TEST_F(CoordinatorMarkers, APointerHeldOutsideScrollsOncePerRateWhileThePlayheadTimerFires)
{
    view.show();
    // The pointer positions below go through mapToGlobal, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    // The interval between auto-scroll steps in seconds; it is multiplied by 1000 below for the
    // millisecond timers.
    const double rate = ZodiZerivazeriz::floatForKey(kTimelineAutoScrollRateKey);
    ASSERT_GT(rate, 0);

    int ticks = 0;
    auto timer = Foundation::Timer::timerWithTimeInterval(
        0.005, [&](Foundation::Timer&) { ++ticks; }, {}, true);
    // Registered for the common modes as well as the default one, so that the timer is not tied to
    // the default mode while the drag loop runs.
    Foundation::RunLoop::currentRunLoop().addTimer(timer, Foundation::DefaultRunLoopMode);
    Foundation::RunLoop::currentRunLoop().addTimer(timer, Foundation::RunLoopCommonModes);

    // The view's state as the drag callback sees it, kept for checking after the drag has ended.
    struct Step {
        double left;
        double scrolled;
        bool tracking;
    };
    std::vector<Step> steps;
    // Queues the event instead of delivering it at once, so the drag loop picks it up itself. Qt
    // takes ownership of a posted event. A move carries NoButton as its changed button, while the
    // held buttons go in the separate mask.
    const auto post = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QCoreApplication::postEvent(&view,
            new QMouseEvent(
                type, QPointF(local), QPointF(view.mapToGlobal(local)), button, buttons, Qt::NoModifier));
    };
    // Six intervals should give about six scroll steps; the bounds of 3 and 9 below leave room for
    // a slow or busy machine.
    const double waited = rate * 6;
    // The drag is tracked from inside a section row, as the rows do it.
    QTimer::singleShot(0, &view, [&] {
        AppKit::Event press;
        press.type = AppKit::EventType::LeftMouseDown;
        press.locationOnScreen = view.mapToGlobal(QPointF(100, 50));
        // The view is 400 pixels wide, so x 420 is 20 pixels past its right edge. The move and the
        // delayed release are arranged before trackMouse, because that call runs the drag loop
        // itself.
        post(QEvent::MouseMove, QPoint(420, 50), Qt::LeftButton);
        QTimer::singleShot(static_cast<int>(waited * 1000), &view,
            [&] { post(QEvent::MouseButtonRelease, QPoint(420, 50), Qt::NoButton); });
        view.trackMouse(press, [&](const AppKit::Event&) {
            steps.push_back({ view.leftPosition(), view.autoScrolledBeats(), coordinator.isTrackingMouse() });
        });
    });
    const int ticksBefore = ticks;
    // The extra 200 ms let the release arrive and the drag finish while the locals that the
    // callbacks refer to still exist.
    QTest::qWait(static_cast<int>(waited * 1000) + 200);
    timer->invalidate();

    ASSERT_GE(steps.size(), 3u);
    // Each step that scrolled moved by 20 pixels of overshoot times 4, that is 4 beats.
    int scrolledSteps = 0;
    // Steps without any scrolling are accepted too, as the callback can run between two scroll
    // intervals.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].tracking);
        if (steps[i].scrolled != 0) {
            ++scrolledSteps;
            EXPECT_DOUBLE_EQ(steps[i].scrolled, 4) << i;
        }
    }
    EXPECT_GE(scrolledSteps, 3);
    EXPECT_LE(scrolledSteps, 9) << "once per rate interval, not once per event-loop pass";
    // Counting from 0, the position is fully explained by the scroll steps. Even nine steps reach
    // only beat 36, well short of the pattern's end, so no step is cut short.
    EXPECT_DOUBLE_EQ(view.leftPosition(), 4.0 * scrolledSteps);
    EXPECT_FALSE(coordinator.isTrackingMouse());
    // At 5 ms a tick, ten ticks take 50 ms, far less than the wait, so this fails only if the drag
    // loop starved the timer.
    EXPECT_GE(ticks - ticksBefore, 10) << "the playhead timer kept firing";
}

} // namespace

TEST(CoordinatorTransport, TheSharedConfigurationTakenAtCreationStartsAndStopsThePlaybackAndShowsThePlayhead)
{
    lwtest::widgetsApp();
    // Set ahead of the configuration and the engine, which are created further down. The final 1
    // overwrites a value already in the environment.
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    InstallCNSExceptionBridge();
    auto middleMan = MiddleMan::create();
    auto configuration = Configuration::create();
    configuration->setMiddleMan(middleMan);
    // The link back is a raw pointer, so it does not keep the configuration alive and the reset
    // near the end can destroy it.
    middleMan->setConfiguration(configuration.get());
    auto model = std::make_shared<LoopModel>();
    model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
    configuration->matchMaker()->setEngine(loop::IEngineRef(new loop::CEngine()));
    // Passed as a raw pointer; the local shared pointer keeps the model alive for the whole test.
    configuration->setCurrentModel(model.get());
    // Playing goes on from the located position.
    configuration->setPlayheadLocation(3.0);
    {
        // The inner scope destroys the coordinator and the view before the configuration that
        // serves as their transport is released.
        BasicTimeline view;
        BasicTimelineCoordinator coordinator; // after the configuration: it is the transport
        coordinator.setTimeline(&view);
        view.setCoordinator(&coordinator);

        coordinator.startTransport();
        EXPECT_TRUE(configuration->playingTimeline());
        EXPECT_TRUE(coordinator.isPlaying());
        QElapsedTimer waited;
        waited.start();
        // The display timer fires only while events are processed, so the loop pumps them. It
        // gives up after 5 seconds rather than hang if the playhead does not move.
        while (view.playhead() <= 3.0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The display follows the engine's playhead as it moves on from the locate.
        const double shown = view.playhead();
        EXPECT_GT(shown, 3.0);
        // The shown value was read first and the engine keeps moving forward, so the display may
        // lag behind the engine but not lead it.
        EXPECT_LE(shown, configuration->getPlayheadLocation());
        // The two playheads are read at slightly different moments during playback, hence the
        // tolerance.
        EXPECT_NEAR(coordinator.playhead(), configuration->getPlayheadLocation(), 0.1);

        coordinator.stopTransport();
        EXPECT_FALSE(configuration->playingTimeline());
        EXPECT_FALSE(coordinator.isPlaying());
        EXPECT_EQ(coordinator.transportUpdateTimer(), nullptr);
    }
    configuration.reset();
    middleMan.reset();

    // Once the configuration is gone the coordinator has no transport: it shows 0 and does nothing.
    BasicTimelineCoordinator orphan;
    EXPECT_EQ(orphan.playhead(), 0.0);
    orphan.startTransport();
    orphan.stopTransport();
}
