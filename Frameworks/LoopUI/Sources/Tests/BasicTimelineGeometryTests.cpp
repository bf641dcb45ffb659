// The timeline's geometry: conversions, binding, the row stack, scrollers, scroll positions and
// the strips they repaint, zoom limits and quantization.

#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"

#include "TimelineDrawingSupport.h"

#include <CNSExceptionBridge.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopTimelineSettings.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Scroller.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Timer.h>
#include <Tessakit/DEZedZoomScroller.h>

#include <DrawingPalette.h>
#include <PaintRecorder.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A view whose held modifier keys the test sets.
class TestTimeline : public BasicTimeline
{
public:
    unsigned heldFlags = 0;

    // Calls the wheel handler directly, so a test can pass a made-up event without going through
    // the window.
    void scrollWheelForTesting(const AppKit::Event& event) { scrollWheel(event); }
    // Runs the view's own drawing code against a given paint device, with rect as the dirty area.
    // The context wraps the painter, so the painter has to be created first and destroyed last.
    void drawInto(QPaintDevice& device, const QRectF& rect)
    {
        QPainter painter(&device);
        AppKit::GraphicsContext context(painter);
        drawRect(rect, context);
    }

protected:
    unsigned heldModifierFlags() const override { return heldFlags; }
};

// Lets a test claim that playback is running without starting a transport or a timer, and decide
// whether there is a section without putting one in the model.
class TestCoordinator : public BasicTimelineCoordinator
{
public:
    void setPlaying(bool playing) { m_isPlaying = playing; }
    bool modelContainsASection() const override { return containsSection; }
    bool containsSection = true;
};

class TimelineGeometry : public ::testing::Test
{
protected:
    // Before the view is made: it reads its defaults from the preferences.
    static bool prepare()
    {
        // The preference defaults have to be in place before a view is constructed, because a new
        // view takes its zoom from them.
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        return true;
    }

    void SetUp() override
    {
        coordinator.setTimeline(&view);
        view.setCoordinator(&coordinator);
        // At the usual 20 pixels per beat the 400 pixels show 20 beats, the visible duration that
        // most of the numbers below build on.
        view.resize(400, 200);
    }

    // A model with rowCount rows and a main pattern of duration beats, bound to the view.
    std::shared_ptr<LoopModel> bind(std::uint32_t rowCount, double duration, float pixelsPerBeat = 20)
    {
        auto model = std::make_shared<LoopModel>();
        for (std::uint32_t i = 0; i < rowCount; ++i)
            model->createRowWithName(QStringLiteral("Row %1").arg(i), i);
        model->createPattern(QStringLiteral("Main"), 0);
        model->mainSequence()->setDuration(duration);
        // Set before binding, since the view takes its zoom from the model when it is bound to a
        // new pattern.
        model->setPixelsPerBeat(pixelsPerBeat);
        view.bindToModel(model.get());
        // The model has to be bound first: the view refuses a pattern whose model is not the one
        // it already holds.
        view.bindToPattern(model->mainSequence().get());
        models.push_back(model); // the view does not keep its model
        return model;
    }

    // Puts a marker straight into the model, without the coordinator or a delegate being asked.
    void addMarker(LoopModel& model, double beats)
    {
        auto marker = std::make_shared<TimelineMarker>(std::uint8_t(0));
        // The unit is set before the position, so that the number given is a position in beats.
        marker->setMarkerUnit(2);
        marker->setMarkerContainer(model.markers().get());
        marker->setPosition(beats);
        model.markers()->addMarker(marker);
    }

    bool prepared = prepare();
    std::vector<std::shared_ptr<LoopModel>> models; // outlive the view
    TestTimeline view;
    TestCoordinator coordinator;
    std::vector<std::string> assertions;
    lwtest::AssertionRecorder recorder { assertions };
};

TEST_F(TimelineGeometry, AFreshViewHasTheDefaultGridAndZoomAndNoRows)
{
    // A second view without coordinator or model, so the values seen are those the constructor
    // leaves behind.
    TestTimeline fresh;
    EXPECT_EQ(fresh.gridInterval(), 4.0);
    EXPECT_TRUE(fresh.rows().empty());
    EXPECT_EQ(fresh.pixelsPerBeat(), ZodiZerivazeriz::floatForKey(kDefaultPixelsPerBeatKey));
    // Zero stands for no limit set, which the zoom commands treat as a case of its own.
    EXPECT_EQ(fresh.maxPixelsPerBeat(), 0.0f);
    EXPECT_TRUE(fresh.hasEndOfPattern() && fresh.hasSectionSelection() && fresh.allowsSectionSelection());
    EXPECT_FALSE(
        fresh.hasMarkerRow() || fresh.hasBeatRuler() || fresh.hasSecondRuler() || fresh.hasMarkerSelection());
    EXPECT_TRUE(fresh.registeredDraggedTypes().contains(QStringLiteral("Grumet FileNode")));
}

TEST_F(TimelineGeometry, ConversionsFollowScaleScrollPositionAndTempo)
{
    const auto model = bind(1, 64);
    model->setTempo(120); // two beats a second
    // A scroll position other than 0 separates the two kinds of conversion. Positions subtract the
    // left edge, (3.5 - 2) x 20 = 30, while durations do not, 1.5 x 20 = 30.
    view.setHorizontalScrollPosition(2.0);
    ASSERT_EQ(view.leftPosition(), 2.0);
    // The results are computed while this table is built, so tempo and scroll position must be set
    // before it. At 120 beats a minute, 2 seconds is beat 4, which lies at (4 - 2) x 20 = 40. The
    // scrollable duration is the pattern's 64 beats plus 2.
    struct Case {
        const char* name;
        double result;
        double expected;
    } cases[] = {
        { "beats to x", view.beatsToHorizontalOffset(3.5), 30 },
        { "x to beats", view.horizontalOffsetToBeats(30), 3.5 },
        { "duration to pixels", view.durationToPixels(1.5), 30 },
        { "pixels to duration", view.pixelsToDuration(30), 1.5 },
        { "seconds to x", view.secondsToHorizontalOffset(2.0), 40 },
        { "x to seconds", view.horizontalOffsetToSeconds(40), 2.0 },
        { "seconds to pixels", view.secondsToPixels(1.0), 40 },
        { "pixels to seconds", view.pixelsToSeconds(40), 1.0 },
        { "visible duration", view.visibleDuration(), 20 },
        { "scrollable duration", view.scrollableDuration(), 66 },
        { "beats per pixel", view.beatsPerPixel(), 0.05 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.result, c.expected) << c.name;
    view.setPlayhead(3.26);
    // (3.26 - 2) x 20 = 25.2, which rounds to 25.
    EXPECT_EQ(view.playheadFrame().x(), 25); // rounded
    EXPECT_TRUE(view.playheadVisible());
    // Just left of the visible range, which begins at beat 2.
    view.setPlayhead(1.9);
    EXPECT_FALSE(view.playheadVisible());
}

TEST_F(TimelineGeometry, BindingKeepsOrResetsTheScrollPositionAndRefusesAnotherModelsPattern)
{
    const auto model = bind(1, 64);
    view.setHorizontalScrollPosition(8);
    // Differs from the default of 4, so a bind that reset the grid would show.
    view.setGridInterval(1);
    view.bindToPattern(model->mainSequence().get());
    EXPECT_EQ(view.leftPosition(), 8); // the same pattern keeps the scroll position
    EXPECT_EQ(view.gridInterval(), 1);

    // These take effect with the bind to the other pattern below: the grid interval becomes the 3
    // beats of a measure and the zoom becomes 10.
    model->setNumberOfBeatsPerMeasure(3);
    model->setPixelsPerBeat(10);
    const auto other = model->createPattern(QStringLiteral("Verse"), 1);
    other->setDuration(64);
    view.bindToPattern(other.get());
    EXPECT_EQ(view.pattern(), other.get());
    EXPECT_EQ(view.leftPosition(), 0);
    EXPECT_EQ(view.gridInterval(), 3);
    EXPECT_EQ(view.pixelsPerBeat(), 10);

    auto stranger = std::make_shared<LoopModel>();
    stranger->createPattern(QStringLiteral("Main"), 0);
    // Moved away from 0 so that a refused bind which still reset the position would be noticed.
    view.setHorizontalScrollPosition(4);
    view.bindToPattern(stranger->mainSequence().get());
    // The recorder collects the assertion's text, so the test can go on and check that the refused
    // bind left the pattern and the position as they were.
    EXPECT_EQ(assertions,
        std::vector<std::string>({ "Invalid parameter not satisfying: [pattern model] == m_model" }));
    EXPECT_EQ(view.pattern(), other.get());
    EXPECT_EQ(view.leftPosition(), 4);
}

TEST_F(TimelineGeometry, TheRowStackHasFixedSpecialRowsAndSharesTheRestAmongRowInstances)
{
    view.setHasMarkerRow(true);
    view.setHasBeatRuler(true);
    bind(2, 16);
    std::vector<double> tops, heights;
    for (const auto& row : view.rows()) {
        tops.push_back(row->frame().y());
        heights.push_back(row->frame().height());
    }
    // The markers row and the beats ruler take 15 + 19 = 34 pixels. The remaining 166 of 200 are
    // split evenly, 83 for each of the two row instances.
    EXPECT_EQ(heights, std::vector<double>({ 15, 19, 83, 83 }));
    // Every top is the sum of the heights above it: 15, then 15 + 19 = 34, then 34 + 83 = 117.
    EXPECT_EQ(tops, std::vector<double>({ 0, 15, 34, 117 }));
    ASSERT_EQ(view.rowInstanceRows().size(), 2u);
    EXPECT_TRUE(view.markersRow() && view.beatsRuler() && !view.secondsRuler());
    EXPECT_EQ(view.gridFrame(), QRectF(0, 15, 1, 185)); // from below the markers row
    EXPECT_EQ(view.verticalScrollContent(), QRectF(0, 34, 400, 166));
    EXPECT_EQ(view.pointToRow(QPointF(10, 14.5)), view.markersRow());
    // A point exactly on a boundary belongs to the row that starts there, not to the one that ends
    // there.
    EXPECT_EQ(view.pointToRow(QPointF(10, 117)), view.rowInstanceRows()[1]);
    EXPECT_EQ(view.pointToRow(QPointF(10, 250)), nullptr);

    // Section rows lose their selection bar as the flags say.
    struct Case {
        // Expected bars from the top row down. A composite row takes the bar from the last row,
        // while turning section selection off takes it from both.
        bool composite, sectionSelection;
        std::vector<bool> bars;
    } cases[] = {
        { false, true, { true, true } },
        { true, true, { true, false } },
        { false, false, { false, false } },
    };
    for (const Case& c : cases) {
        view.setHasCompositeRow(c.composite);
        view.setHasSectionSelection(c.sectionSelection);
        // Lays the stack out again under the new flags before the bars are read.
        view.layout();
        std::vector<bool> bars;
        for (const auto* row : view.rowInstanceRows())
            bars.push_back(row->hasSelectionBar());
        EXPECT_EQ(bars, c.bars) << c.composite << c.sectionSelection;
    }
}

TEST_F(TimelineGeometry, ScrollersFollowTheVisibleAndScrollableDurations)
{
    AppKit::Scroller plain;
    DEZedZoomScroller zoom;
    struct Case {
        AppKit::Scroller* scroller;
        bool withSection;
        bool enabled;
    } cases[] = {
        { &plain, true, false }, // everything visible: a plain scroller is off
        { &zoom, true, true }, // the zoom scroller stays on while there is a section
        { &zoom, false, false },
    };
    for (const Case& c : cases) {
        // Set before the scroller and the model are attached, so the answer is ready when the
        // enabled state is worked out.
        coordinator.containsSection = c.withSection;
        view.setHorizontalScroller(c.scroller);
        const auto model = bind(1, 8); // 400 pixels show 20 beats of 10
        // The pattern's 8 beats plus 2 make 10 scrollable beats, fewer than the 20 visible, so
        // there is nowhere to scroll and the request for 5 ends at 0.
        view.setHorizontalScrollPosition(5);
        EXPECT_EQ(view.leftPosition(), 0);
        EXPECT_EQ(view.rightPosition(), 20);
        EXPECT_EQ(c.scroller->isEnabled(), c.enabled);
    }

    // Longer than the view: the knob shows the visible part and its place.
    view.setHorizontalScroller(&plain);
    coordinator.containsSection = true;
    bind(1, 78); // scrollable 80 beats, 20 visible
    view.setHorizontalScrollPosition(30);
    EXPECT_TRUE(plain.isEnabled());
    // The knob covers visible over scrollable, 20 / 80 = 0.25. Its place is the left edge over the
    // range it can travel, 30 / (80 - 20) = 0.5.
    EXPECT_DOUBLE_EQ(plain.knobProportion(), 0.25);
    EXPECT_DOUBLE_EQ(plain.floatValue(), 0.5);
}

TEST_F(TimelineGeometry, ScrollPositionsStopAtBothEndsAndTheScrollerNeverGetsZeroOverZero)
{
    AppKit::Scroller scroller;
    view.setHorizontalScroller(&scroller);
    bind(1, 78); // scrollable 80, visible 20
    struct Case {
        // The furthest left edge is scrollable minus visible, 80 - 20 = 60, so 100 is cut to 60
        // and -5 is raised to 0. Values between pass unchanged.
        double request, left;
    } cases[] = { { 100, 60 }, { -5, 0 }, { 12.5, 12.5 } };
    for (const Case& c : cases) {
        view.setHorizontalScrollPosition(c.request);
        EXPECT_EQ(view.leftPosition(), c.left) << c.request;
        EXPECT_EQ(view.rightPosition(), c.left + 20) << c.request;
    }

    // Scrollable and visible durations equal (the pattern shrank under a scrolled view): the
    // position goes back to 0 and the scroller reads 0, not 0 / 0.
    bind(1, 20); // scrollable 22, visible 20
    view.setHorizontalScrollPosition(1);
    // Scrolling by 1 is possible here because the range is 22 - 20 = 2 beats. Without a scrolled
    // view the next step would prove nothing.
    ASSERT_EQ(view.leftPosition(), 1);
    // 18 + 2 = 20 scrollable beats now equal the 20 visible ones, so the travel range the scroller
    // value is divided by becomes 0.
    view.pattern()->setDuration(18);
    // Starts the scroller at a value other than 0, so the final check shows that it was really
    // written.
    scroller.setFloatValue(0.7, 0.5);
    view.setHorizontalScrollPosition(0.5);
    EXPECT_EQ(view.leftPosition(), 0);
    EXPECT_EQ(scroller.floatValue(), 0.0);
}

TEST_F(TimelineGeometry, AScrollStepNarrowerThanTheViewRepaintsOnlyTheUncoveredStrip)
{
    view.show();
    // Repaint regions are tracked on a view that is on screen, so the test waits for the window
    // before it reads them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    bind(1, 200);
    struct Case {
        // The left edge goes from 0 to 2, 1 and 21, well inside the 200 beats, so no step is
        // shortened. At 20 pixels per beat the steps are 40, 20 and 400 pixels.
        double beats; // step
        QRect marked;
    } cases[] = {
        { 2, QRect(360, 0, 40, 200) }, // 40 pixels right: the right strip
        { -1, QRect(0, 0, 20, 200) }, // 20 pixels left: the left strip
        { 20, QRect(0, 0, 400, 200) }, // the full width: everything
    };
    for (const Case& c : cases) {
        // Clears what the bind or the previous step marked, so the region read below belongs to
        // this step alone.
        view.displayIfNeeded();
        ASSERT_TRUE(view.needsDisplayRegion().isEmpty());
        view.offsetHorizontalScrollPosition(c.beats);
        EXPECT_EQ(view.needsDisplayRegion().boundingRect(), c.marked) << c.beats;
    }
    view.displayIfNeeded();
    view.setHorizontalScrollPosition(view.leftPosition());
    EXPECT_TRUE(view.needsDisplayRegion().isEmpty()); // the same position marks nothing
}

TEST_F(TimelineGeometry, ZoomStaysBetweenItsLimits)
{
    const auto model = bind(1, 16);
    // Read from the preferences rather than written out, so the test follows the default in use.
    const float minimum = ZodiZerivazeriz::floatForKey(kMinimumPixelsPerBeatKey);
    // Without a limit, requests are held between the preference minimum and 11025. A limit of 50
    // works as a floor: 30 is raised to 50, while 80 passes.
    struct Case {
        float limit;
        double request;
        float expected;
    } cases[] = {
        { 0, 20000, 11025 },
        { 0, 0, minimum },
        { 50, 30, 50 },
        { 50, 80, 80 },
    };
    for (const Case& c : cases) {
        // The limit is set before the zoom, since the request is checked against whatever limit
        // holds at that moment.
        view.setMaxPixelsPerBeat(c.limit);
        view.setHorizontalZoom(c.request);
        EXPECT_EQ(view.pixelsPerBeat(), c.expected) << c.request;
        EXPECT_EQ(model->pixelsPerBeat(), c.expected) << c.request; // kept in the model too
        EXPECT_DOUBLE_EQ(view.beatsPerPixel(), 1.0 / c.expected);
    }
}

TEST_F(TimelineGeometry, ZoomCommandsRecentreOrJumpToTheMinimum)
{
    bind(1, 400);
    // The zoom is centred on the playhead, so it is placed far enough from both ends of the 400
    // beats for the view to centre on it without being held back.
    view.setPlayhead(100);
    view.horizontalZoomIn(); // 30 pixels per beat: 400 pixels hold 13.33 beats
    EXPECT_EQ(view.pixelsPerBeat(), 30);
    EXPECT_NEAR(
        (view.leftPosition() + view.rightPosition()) / 2, 100, 1e-4); // the visible duration is a float

    // Sets the flag alone; no timer or transport runs, so nothing else can move the view.
    coordinator.setPlaying(true); // while playing the position stays
    const double left = view.leftPosition();
    view.horizontalZoomIn();
    EXPECT_EQ(view.leftPosition(), left);
    coordinator.setPlaying(false);

    // With the limit still at 0 a single command goes all the way down instead of dividing by 1.5.
    view.horizontalZoomOut(); // no limit: straight to the minimum, at beat 0
    EXPECT_EQ(view.pixelsPerBeat(), ZodiZerivazeriz::floatForKey(kMinimumPixelsPerBeatKey));
    EXPECT_EQ(view.leftPosition(), 0);

    view.setHorizontalZoom(60);
    // Set after the zoom to 60, so the view starts above the limit and two steps are needed to
    // meet it: 60 / 1.5 = 40, then 40 / 1.5 = 26.7, which is raised to 30.
    view.setMaxPixelsPerBeat(30);
    view.horizontalZoomOut(); // 40 is above the limit
    EXPECT_EQ(view.pixelsPerBeat(), 40);
    view.horizontalZoomOut(); // 26.7 is not: the limit
    EXPECT_EQ(view.pixelsPerBeat(), 30);
    // Arriving at the limit also returns the view to beat 0, as arriving at the minimum does.
    EXPECT_EQ(view.leftPosition(), 0);
}

TEST_F(TimelineGeometry, OneWheelStepZoomsByTheFactorRoundedUp)
{
    // Starts from 21 so that the results are fractions and the rounding shows: 21 x 1.5 = 31.5
    // becomes 32.
    const auto model = bind(1, 400, 21);
    AppKit::Event wheel;
    wheel.type = AppKit::EventType::ScrollWheel;
    wheel.deltaY = 1;
    view.scrollWheelForTesting(wheel);
    EXPECT_EQ(view.pixelsPerBeat(), 32); // ceil(21 x 1.5)
    // Because both directions round up, a step back does not undo a step forward: 32 / 1.5 = 21.3
    // gives 22, not 21.
    wheel.deltaY = -1;
    view.scrollWheelForTesting(wheel);
    EXPECT_EQ(view.pixelsPerBeat(), 22); // ceil(32 / 1.5)
    wheel.deltaY = 3; // a larger step zooms further: 1.5 + 2 x 0.15
    view.scrollWheelForTesting(wheel);
    EXPECT_EQ(view.pixelsPerBeat(), 40); // ceil(22 x 1.8)
}

TEST_F(TimelineGeometry, QuantizingSnapsToTheGridOrANearerMarker)
{
    const auto model = bind(1, 16);
    model->timelineSettings()->setQuantization(0.25);
    model->timelineSettings()->setSnapping(true);
    // In steps of 0.25, 1.125 is 4.5 steps and rounds to 5, giving 1.25. 1.1 is 4.4 steps and
    // rounds to 4, giving 1.0.
    struct Case {
        double time;
        unsigned held;
        double expected;
    } cases[] = {
        { 1.125, 0, 1.25 }, // halves round up
        { 1.1, 0, 1.0 }, { 1.1, AppKit::AlternateKeyMask, 1.1 }, // Alt inverts snapping
    };
    for (const Case& c : cases) {
        // The held keys are read when quantizeTime is called, so they are set for the case first.
        view.heldFlags = c.held;
        EXPECT_DOUBLE_EQ(view.quantizeTime(c.time), c.expected) << c.time;
    }
    view.heldFlags = 0;
    model->timelineSettings()->setSnapping(false);
    view.heldFlags = AppKit::AlternateKeyMask; // and turns it on when it is off
    EXPECT_DOUBLE_EQ(view.quantizeTime(1.1), 1.0);
    view.heldFlags = 0;
    EXPECT_DOUBLE_EQ(view.quantizeTime(1.1), 1.1);
    model->timelineSettings()->setSnapping(true);

    model->timelineSettings()->setQuantization(0); // the grid interval then
    // 5.9 / 4 = 1.475 rounds to one grid interval of 4 beats.
    EXPECT_DOUBLE_EQ(view.quantizeTime(5.9), 4.0);
    model->timelineSettings()->setQuantization(0.25);

    model->setSnapToMarkers(true);
    // The marker at 1.0 and the grid line at 1.25 are both 0.125 away from 1.125, and a tie goes
    // to the grid.
    addMarker(*model, 1.0); // as near as the grid: the grid wins
    EXPECT_DOUBLE_EQ(view.quantizeTime(1.125), 1.25);
    // Only 0.0625 away from 1.125, half the distance to the grid line, so the marker wins.
    addMarker(*model, 1.0625); // nearer than the grid
    EXPECT_DOUBLE_EQ(view.quantizeTime(1.125), 1.0625);
    // Of the markers at 1.0 and 1.0625 the second is closer to 3, however far away it is.
    EXPECT_DOUBLE_EQ(view.findPositionOfNearestSnappableItem(3.0), 1.0625);
}

// The colour an operation paints with: its fill, else its outline.
QColor colourOf(const lwtest::PaintOp& op)
{
    return op.brush.style() != Qt::NoBrush ? op.brush.color() : op.pen.color();
}

// Lists the left edges of the shapes painted in one colour, in painting order. Images, text and
// texture fills are left out because their colour says nothing about a line. Edges are floored so
// that they compare as whole pixels.
std::vector<double> xsInColour(const lwtest::PaintRecorder& recorder, const QColor& colour)
{
    std::vector<double> xs;
    for (const auto& op : recorder.ops)
        if (op.kind != lwtest::PaintOp::Image && op.kind != lwtest::PaintOp::Text
            && op.brush.style() != Qt::TexturePattern && colourOf(op) == colour)
            xs.push_back(std::floor(op.rect.x()));
    // One outline may be recorded as several strokes.
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    return xs;
}

TEST_F(TimelineGeometry, DrawingFillsTheBackgroundThenGridLinesOfTheDirtyRangeAndThePlayhead)
{
    // A view without a model must still draw: the background comes first and covers the whole
    // area.
    TestTimeline fresh;
    fresh.resize(400, 200);
    lwtest::PaintRecorder unbound(QSize(400, 200));
    fresh.drawInto(unbound, QRectF(0, 0, 400, 200));
    ASSERT_FALSE(unbound.ops.empty());
    EXPECT_EQ(unbound.ops.front().rect, QRectF(0, 0, 400, 200));
    EXPECT_EQ(colourOf(unbound.ops.front()), TimelineBackgroundColor);
    EXPECT_TRUE(unbound.opsOfKind(lwtest::PaintOp::Image).empty()); // no ruler, no playhead image

    view.setHasBeatRuler(true);
    view.setHasEndOfPattern(false);
    bind(1, 64); // 20 pixels per beat; the beats ruler sets the grid to its ticks
    // Taken from the ruler instead of being fixed here, so the expected lines follow whatever tick
    // spacing it chooses at this zoom.
    const double grid = view.beatsRuler()->tickInterval();
    EXPECT_EQ(view.gridInterval(), grid);
    // Beat 5 lies at x 100, exactly on the left edge of the dirty area, so the edge itself has to
    // count as inside.
    view.setPlayhead(5);
    lwtest::PaintRecorder recorder(QSize(400, 200));
    view.drawInto(recorder, QRectF(100, 0, 200, 200)); // beats 5 to 15
    std::vector<double> lines;
    // Starting from 4.9 instead of 5 includes a line on the left edge. The view is not scrolled,
    // so x is simply beats times 20.
    for (double beats = std::ceil(4.9 / grid) * grid; beats <= 15; beats += grid)
        lines.push_back(beats * 20);
    EXPECT_EQ(xsInColour(recorder, TimelineGridColor), lines);
    EXPECT_EQ(xsInColour(recorder, PlayheadColor), std::vector<double>({ 100 }));
    const auto images = recorder.opsOfKind(lwtest::PaintOp::Image);
    // The playhead's image is the only one expected, and the checks below index it.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_DOUBLE_EQ(images[0].rect.center().x(), 100); // centred on the line x
    EXPECT_DOUBLE_EQ(images[0].rect.top(), view.gridFrame().top());
}

TEST_F(TimelineGeometry, CoordinatorFindsMarkersBeforeAndAfterWithinTheModel)
{
    const auto model = bind(1, 16);
    // Set apart from the pattern's duration, because the marker search stops at the end of the
    // model.
    model->setDuration(16);
    for (double beats : { 0.5, 2.0, 20.0 })
        addMarker(*model, beats);
    // -1 can stand for no marker, since the positions used here are not negative.
    auto positionOf = [](const std::shared_ptr<TimelineMarker>& marker) {
        return marker ? marker->positionInBeats() : -1.0;
    };
    // The search is strict on both sides: from position 2 the marker at 2 itself is skipped,
    // leaving 0.5 before and nothing after.
    struct Case {
        double position;
        double before, after; // -1: none
    } cases[] = {
        { 3, 2, -1 }, // the marker at 20 lies after the model's duration
        { 2, 0.5, -1 },
        { 0.5, -1, 2 },
        { 0, -1, 0.5 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(positionOf(coordinator.markerBeforePosition(c.position)), c.before) << c.position;
        EXPECT_EQ(positionOf(coordinator.markerAfterPosition(c.position)), c.after) << c.position;
    }
}

TEST_F(TimelineGeometry, FittingASectionSetsTheZoomItsLimitAndTheDurations)
{
    // Leaves some room beside the section: 16 beats at 40 pixels take 640 of the 681, and 32 beats
    // at 20 take the same 640.
    view.resize(681, 200);
    const auto model = bind(1, 4);
    coordinator.zoomToFitSection(16);
    EXPECT_EQ(view.pixelsPerBeat(), 40);
    EXPECT_EQ(view.maxPixelsPerBeat(), 40);
    EXPECT_EQ(model->duration(), 16);
    EXPECT_EQ(model->mainSequence()->duration(), 16);
    // The first fit left a limit of 40, which works as a floor. It has to be replaced along the
    // way, or the zoom could not drop to 20.
    coordinator.zoomToFitSection(32); // a longer section zooms out to its own fit
    EXPECT_EQ(view.pixelsPerBeat(), 20);
    // A length of 0 is ignored, so it neither divides by zero nor disturbs the last fit.
    coordinator.zoomToFitSection(0); // nothing to fit
    EXPECT_EQ(view.pixelsPerBeat(), 20);
}

// The playback framework's transport as the coordinator sees it.
class FakeTransport : public BasicTimelineTransport
{
public:
    double getPlayheadLocation() override { return location; }
    void startTransport() override { ++starts; }
    void stopTransport() override { ++stops; }
    // Set by the test to place the transport's playhead; nothing advances it.
    double location = 0;
    int starts = 0, stops = 0;
};

TEST_F(TimelineGeometry, ThePreviewPlayheadWrapsAtTheLoopAndTheOffsetIsSubtracted)
{
    bind(1, 64);
    FakeTransport transport;
    coordinator.setTransport(&transport);
    transport.location = 9.5;
    EXPECT_EQ(coordinator.playhead(), 9.5);
    // A loop of 4 beats wraps 9.5 to 9.5 - 2 x 4 = 1.5.
    coordinator.setUsePreviewPlayhead(true, 4);
    EXPECT_EQ(coordinator.playhead(), 1.5);
    coordinator.setPlayheadOffset(0.5);
    // Called directly in place of a timer tick. It passes the wrapped playhead less the offset to
    // the view: 1.5 - 0.5 = 1.0.
    coordinator.serviceTransportUpdateTimer();
    EXPECT_EQ(view.playhead(), 1.0);
    coordinator.setUsePreviewPlayhead(true, 0); // no loop: nothing to wrap, no NaN
    EXPECT_EQ(coordinator.playhead(), 9.5);
}

TEST_F(TimelineGeometry, TwoStartsMakeOneTimerAndCapsLockStopsFollowing)
{
    bind(1, 400);
    FakeTransport transport;
    coordinator.setTransport(&transport);
    coordinator.startTransport();
    const auto timer = coordinator.transportUpdateTimer();
    ASSERT_TRUE(timer && timer->isValid());
    // Thirty updates a second, compared as floats so that rounding in the stored interval does not
    // matter.
    EXPECT_FLOAT_EQ(static_cast<float>(timer->timeInterval()), 1.0f / 30.0f);
    // A second start reuses the running timer but is still passed on to the transport, which is
    // why the count reaches 2.
    coordinator.startTransport();
    EXPECT_EQ(coordinator.transportUpdateTimer(), timer);
    EXPECT_EQ(transport.starts, 2);

    AppKit::Event capsLock;
    capsLock.modifierFlags = AppKit::AlphaShiftKeyMask;
    // Caps Lock is read from the current event, which is set through a free function, so it is put
    // back to a plain event below.
    AppKit::setCurrentEvent(capsLock);
    coordinator.setPlayhead(100); // far outside the view: it stays
    EXPECT_EQ(view.leftPosition(), 0);
    EXPECT_EQ(view.playhead(), 100);
    AppKit::setCurrentEvent(AppKit::Event());
    coordinator.setPlayhead(100); // released: playing, so the playhead goes to the left edge
    EXPECT_EQ(view.leftPosition(), 100);

    // Ends the display updates and the playing state without telling the transport. That is why a
    // single stop is counted at the end.
    coordinator.stopTransportUpdateTimer();
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(coordinator.isPlaying());
    coordinator.startTransport();
    EXPECT_NE(coordinator.transportUpdateTimer(), timer);
    coordinator.stopTransport();
    EXPECT_EQ(transport.stops, 1);
    EXPECT_EQ(coordinator.transportUpdateTimer(), nullptr);
}

TEST_F(TimelineGeometry, SnappingControlsSetTheModelsQuantization)
{
    const auto model = bind(1, 16);
    // A tag of n gives steps of 1 / n beats, so 4 means 0.25. Tag 0 gives 0 instead of a division,
    // and quantizing then falls back to the grid interval.
    struct Case {
        int tag;
        double quantization;
    } cases[] = { { 4, 0.25 }, { 1, 1.0 }, { 0, 0.0 } };
    for (const Case& c : cases) {
        coordinator.changeSnappingTo(c.tag);
        EXPECT_EQ(model->timelineSettings()->quantization(), c.quantization) << c.tag;
    }
    // Compared with the earlier value, so the check holds whichever way snapping is set at first.
    const bool before = model->timelineSettings()->snapping();
    coordinator.toggleSnapping();
    EXPECT_NE(model->timelineSettings()->snapping(), before);
}

} // namespace
