// The beats and seconds rulers: spacing from the zoom, label texts, which ticks are drawn, the
// end of the pattern and playhead moves through the real tracking loop.

#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"
#include "TimelineDrawingSupport.h"
#include "TimelineMouseSupport.h"

#include <DrawingPalette.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopTimelineSettings.h>

#include <PaintRecorder.h>

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

TEST(BeatsRulerSpacing, TicksAndLabelsFollowTheMeterAndTheLabelWidth)
{
    // In the 7/4 row with D = 4, two labels need 8 beats, more than one measure of 7, so the
    // interval doubles to 14.
    struct Case {
        unsigned beatsPerMeasure;
        double labelBeats; // D: the beats one label covers
        double tick;
        double label;
    } cases[] = {
        { 4, 3, 2, 8 },
        { 3, 1.5, 1, 3 },
        { 5, 1.5, 1, 5 },
        { 5, 0.5, 0.25, 1 },
        { 4, 0.26, 0.125, 0.5 },
        { 3, 0.26, 0.125, 0.5 },
        { 7, 0.1, 0.0625, 0.25 },
        // half a label exactly one beat wide: the wider rule, so labels are drawn
        { 4, 2, 2, 8 },
        { 3, 2, 3, 6 },
        { 5, 2, 1, 5 },
        // measures of three: (1, 3), (3, 6), (3, 12), then both double
        { 3, 3, 3, 12 },
        { 6, 6, 6, 24 },
        { 6, 20, 12, 48 },
        // odd measures double until two labels fit in one label interval
        { 7, 4, 2, 14 },
        { 4, 9, 8, 32 },
    };
    for (const Case& c : cases) {
        const auto spacing = BasicBeatsRuler::spacingForLabelDuration(c.labelBeats, c.beatsPerMeasure);
        // Exact comparison works here because the expected intervals are whole numbers or binary
        // fractions such as 0.0625, which a double holds without rounding.
        EXPECT_EQ(spacing.tick, c.tick) << c.beatsPerMeasure << "/4, D = " << c.labelBeats;
        EXPECT_EQ(spacing.label, c.label) << c.beatsPerMeasure << "/4, D = " << c.labelBeats;
    }
}

TEST(BeatsRulerLabels, MeasureAndBeatWithAFractionWhenLabelsFallWithinABeat)
{
    // Measures and beats both count from one: beat 46 in 4/4 is 11 whole measures and 2 beats,
    // hence "12.3". A label interval below one beat adds the fraction, even when it is zero.
    struct Case {
        double beats;
        unsigned beatsPerMeasure;
        // Scales model beats to the beats of the meter before they are split: in 6/8, 3 model
        // beats times 2 are 6 eighths, one full measure, so the label is "2.1".
        double multiplier;
        double labelInterval;
        const char* text;
    } cases[] = {
        { 0, 4, 1, 8, "1.1" },
        { 8, 4, 1, 8, "3.1" },
        { 46, 4, 1, 1, "12.3" },
        { 0, 4, 1, 0.5, "1.1.0" },
        { 0.5, 4, 1, 0.5, "1.1.5" },
        { 1, 4, 1, 0.5, "1.2.0" },
        { 0.25, 4, 1, 0.25, "1.1.25" },
        { 0.125, 4, 1, 0.125, "1.1.125" },
        { 0.0625, 4, 1, 0.0625, "1.1.062" },
        // 6/8: a model beat is two eighths
        { 3, 6, 2, 3, "2.1" },
        { 0.25, 6, 2, 0.25, "1.1.5" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BasicBeatsRuler::labelForBeats(c.beats, c.beatsPerMeasure, c.multiplier, c.labelInterval)
                      .toStdString(),
            c.text)
            << c.beats;
}

TEST(SecondsRulerSpacing, IntervalsStepThroughTheirSeriesUntilLabelsFit)
{
    // Labels 100 pixels wide with fractions, 80 without.
    struct Case {
        double pixelsPerSecond;
        double interval;
        int ticks;
        bool precision;
    } cases[] = {
        { 200, 1, 10, false }, // between the limits
        { 100, 1, 10, false }, // zoomed out, one second fits the short label
        { 400, 0.5, 10, true },
        { 1000, 0.2, 10, true },
        { 2000, 0.1, 10, true },
        { 10000, 0.025, 10, true },
        { 40, 5, 5, false },
        { 90, 2, 5, false },
        { 10, 10, 10, false },
        { 9, 20, 10, false },
        { 2, 50, 10, false },
    };
    for (const Case& c : cases) {
        // In the table the chosen interval is at least 100 pixels wide. At 90 pixels per second
        // one second is passed over although it exceeds the 80 pixel short label, and two seconds,
        // 180 pixels, are taken. Fractions appear only for intervals below one second.
        const auto spacing = BasicSecondsRuler::spacingForScale(c.pixelsPerSecond, 100, 80);
        // Intervals such as 0.2 and 0.025 have no exact binary form, so a few units in the last
        // place are allowed.
        EXPECT_DOUBLE_EQ(spacing.label, c.interval) << c.pixelsPerSecond;
        EXPECT_EQ(spacing.ticksPerLabel, c.ticks) << c.pixelsPerSecond;
        EXPECT_EQ(spacing.precision, c.precision) << c.pixelsPerSecond;
    }
}

TEST(SecondsRulerLabels, HoursMinutesSecondsAndTheFractionWithoutTrailingZeros)
{
    // Hours do not wrap at a day: 90000 seconds read "25:00:00". The fraction keeps its leading
    // zeros, and one digit remains when it is zero.
    struct Case {
        double seconds;
        bool precision;
        const char* text;
    } cases[] = {
        { 65, false, "0:01:05" }, { 3725, false, "1:02:05" }, { 90000, false, "25:00:00" },
        { 65.3, true, "0:01:05.3" }, { 0, true, "0:00:00.0" }, { 1.5, true, "0:00:01.5" },
        { 0.05, true, "0:00:00.05" }, { 0.025, true, "0:00:00.025" }, { 0.001, true, "0:00:00.001" },
        { 59.9999, false, "0:01:00" }, // the nudge that keeps 0.3 from reading 0.299
    };
    for (const Case& c : cases)
        EXPECT_EQ(BasicSecondsRuler::labelForSeconds(c.seconds, c.precision).toStdString(), c.text)
            << c.seconds;
}

class RulerTimeline : public BasicTimeline
{
public:
    // Paints the view into a recorder and returns the operations. The rectangle is passed only as
    // the dirty area and no clip is set here, so the result shows what the view itself chose to
    // draw.
    std::vector<lwtest::PaintOp> draw(const QRectF& rect)
    {
        lwtest::PaintRecorder recorder(QSize(800, 200));
        {
            // The inner block ends the painter before the recorded operations are read and before
            // the recorder, its paint device, goes away.
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            drawRect(rect, context);
        }
        return recorder.ops;
    }
};

class Rulers : public ::testing::Test
{
protected:
    // The ruler flags are set before the model is bound, and the rulers are expected to exist
    // right after. The model has 200 beats at 20 pixels each, so the 800 pixel view shows the
    // first 40.
    void SetUp() override
    {
        coordinator.setTimeline(&view);
        view.setCoordinator(&coordinator);
        view.setDelegate(&delegate);
        view.setHasBeatRuler(true);
        view.setHasSecondRuler(true);
        view.resize(800, 200);
        model = lwtest::bindOneRowModel(view, 200, 20);
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // both rulers without checking again.
        ASSERT_NE(view.beatsRuler(), nullptr);
        ASSERT_NE(view.secondsRuler(), nullptr);
    }

    // x of every tick of colour drawn inside frame, in drawing order.
    static std::vector<double> ticksIn(
        const std::vector<lwtest::PaintOp>& ops, const QRectF& frame, const QColor& color, double length)
    {
        std::vector<double> xs;
        // Height tells short ticks from tall ones, and the top edge, one pixel below the frame's,
        // tells the two rulers apart.
        for (const auto& op : ops)
            if (op.kind == lwtest::PaintOp::Rect && op.brush.color() == color && op.rect.width() == 1
                && op.rect.height() == length && op.rect.top() == frame.top() + 1)
                xs.push_back(op.rect.x());
        return xs;
    }

    static std::vector<QString> textsIn(const std::vector<lwtest::PaintOp>& ops)
    {
        std::vector<QString> texts;
        for (const auto& op : ops)
            if (op.kind == lwtest::PaintOp::Text)
                texts.push_back(op.text);
        return texts;
    }

    // Members are initialised in declaration order, so this has to stay ahead of the view for the
    // preparation to run before the view is constructed.
    bool prepared = lwtest::prepareTimelineDrawing();
    std::shared_ptr<LoopModel> model; // outlives the view
    RulerTimeline view;
    BasicTimelineCoordinator coordinator;
    lwtest::RecordingTimelineDelegate delegate;
};

TEST_F(Rulers, TheBeatsRulerSetsTheGridAndTheSecondsRulerOnlyWithoutIt)
{
    const BasicBeatsRuler& beats = *view.beatsRuler();
    EXPECT_GT(beats.labelInterval(), 0);
    // The beats ruler gives the grid its tick interval, while the seconds ruler below gives its
    // coarser label interval.
    EXPECT_EQ(view.gridInterval(), beats.tickInterval());

    view.setHasBeatRuler(false);
    // Binding again is what applies the changed flag to the rows. The reference taken above must
    // not be used from here on, as the view has no beats ruler any more.
    view.bindToPattern(model->mainSequence().get());
    ASSERT_EQ(view.beatsRuler(), nullptr);
    EXPECT_EQ(view.gridInterval(), view.secondsRuler()->labelInterval());
}

TEST_F(Rulers, TheSecondsRulerResizesAlongTheViewsBottomEdge)
{
    BasicSecondsRuler& seconds = *view.secondsRuler();
    seconds.resizeWithOldTimelineSize(QSizeF(800, 200));
    EXPECT_EQ(seconds.unscrolledFrame(), QRectF(0, 200 - BasicRuler::kHeight, 800, BasicRuler::kHeight));
}

TEST_F(Rulers, TheBeatsRulerDrawsItsLastTickAndTheSecondsRulerStopsBeforeIt)
{
    // A dirty rectangle whose edges fall between ticks.
    const QRectF rect(33, 0, 500, 200);
    const auto ops = view.draw(rect);

    const BasicBeatsRuler& beats = *view.beatsRuler();
    const double t = beats.tickInterval();
    // The dirty edges are widened outwards to whole ticks. Pixels 33 and 533 are beats 1.65 and
    // 26.65, so a tick of 1, for example, would give ticks from 1 to 27.
    const double first = std::floor(view.horizontalOffsetToBeats(rect.left()) / t) * t;
    const double last = std::ceil(view.horizontalOffsetToBeats(rect.right()) / t) * t;
    std::vector<double> expected;
    std::vector<double> expectedTall;
    // The last tick is included. Ticks that fall on a multiple of the label interval are tall, the
    // others short, and both lists stay in ascending order to match the drawing order.
    for (double b = first; b <= last; b += t)
        (std::fmod(b, beats.labelInterval()) == 0 ? expectedTall : expected)
            .push_back(view.beatsToHorizontalOffset(b));
    EXPECT_EQ(ticksIn(ops, beats.frame(), BeatsRulerTickColor, BasicRuler::kShortTick), expected);
    EXPECT_EQ(ticksIn(ops, beats.frame(), BeatsRulerTickColor, BasicRuler::kTallTick), expectedTall);
    ASSERT_FALSE(expectedTall.empty());
    EXPECT_EQ(ticksIn(ops, beats.frame(), BeatsRulerTickHighlightColor, BasicRuler::kTallTick).front(),
        expectedTall.front() + 1)
        << "a highlight just right of each tick";

    const BasicSecondsRuler& seconds = *view.secondsRuler();
    const double interval = seconds.labelInterval();
    // The seconds ruler is widened to whole label intervals, not to ticks, so its first tick in
    // range is a tall one.
    const double firstSecond = std::floor(view.horizontalOffsetToSeconds(rect.left()) / interval) * interval;
    const double lastSecond = std::ceil(view.horizontalOffsetToSeconds(rect.right()) / interval) * interval;
    const auto tall = ticksIn(ops, seconds.frame(), SecondsRulerTickColor, BasicRuler::kTallTick);
    ASSERT_FALSE(tall.empty());
    EXPECT_DOUBLE_EQ(tall.front(), view.secondsToHorizontalOffset(firstSecond));
    // The half pixel of margin makes sure that a tick standing on the last position cannot pass
    // through a rounding difference.
    EXPECT_LT(tall.back(), view.secondsToHorizontalOffset(lastSecond) - 0.5);
    const auto all = ticksIn(ops, seconds.frame(), SecondsRulerTickColor, BasicRuler::kShortTick);
    ASSERT_FALSE(all.empty());
    EXPECT_LT(all.back(), view.secondsToHorizontalOffset(lastSecond) - 0.5);

    // Labels in both rulers, each read the way its ruler writes them.
    const auto texts = textsIn(ops);
    // The first tick may carry no label, so it is rounded up to the next label: tick 1 with labels
    // each 4 beats gives beat 4. The first second needs no such step, being a multiple of the
    // label interval already.
    const QString firstBeatsLabel
        = BasicBeatsRuler::labelForBeats(std::ceil(first / beats.labelInterval()) * beats.labelInterval(),
            model->numberOfBeatsPerMeasure(), model->beatsMultiplier(), beats.labelInterval());
    const QString firstSecondsLabel
        = BasicSecondsRuler::labelForSeconds(firstSecond, seconds.usesPrecisionLabels());
    // The texts of both rulers share one list, so the search relies on the two label formats to
    // differ.
    EXPECT_NE(std::find(texts.begin(), texts.end(), firstBeatsLabel), texts.end())
        << firstBeatsLabel.toStdString();
    EXPECT_NE(std::find(texts.begin(), texts.end(), firstSecondsLabel), texts.end())
        << firstSecondsLabel.toStdString();
}

TEST_F(Rulers, TheEndOfThePatternHangsFromTheBeatsRulerAndStandsOnTheSecondsRuler)
{
    model->mainSequence()->setDuration(16);
    const QSizeF size = view.endOfPatternImage().size();
    ASSERT_FALSE(size.isEmpty());
    const double end = view.beatsToHorizontalOffset(16);
    const QRectF beatsFrame = view.beatsRuler()->endOfPatternMarkerFrame();
    // The image is centred one pixel right of the pattern's end, which at 16 beats is 320 pixels,
    // and starts one pixel below the ruler's top.
    EXPECT_EQ(beatsFrame,
        QRectF(
            end - size.width() / 2 + 1, view.beatsRuler()->frame().top() + 1, size.width(), size.height()));
    const QRectF secondsFrame = view.secondsRuler()->endOfPatternMarkerFrame();
    EXPECT_EQ(secondsFrame.bottom(), view.secondsRuler()->frame().bottom());

    bool upright = false;
    bool mirrored = false;
    for (const auto& op : view.draw(QRectF(0, 0, 800, 200))) {
        // Other images may be drawn as well, so only those of the marker's size are compared.
        if (op.kind != lwtest::PaintOp::Image || op.rect.size() != size)
            continue;
        upright |= op.rect == beatsFrame && !op.mirroredVertically;
        // On the seconds ruler the image is drawn upside down and one pixel to the right of the
        // frame the ruler reports.
        mirrored |= op.rect == secondsFrame.translated(1, 0) && op.mirroredVertically;
    }
    EXPECT_TRUE(upright);
    EXPECT_TRUE(mirrored);

    // Out of the drawn range: neither ruler draws it.
    model->mainSequence()->setDuration(150);
    // At 20 pixels a beat the end now lies at 3000, far past the 800 pixels drawn.
    for (const auto& op : view.draw(QRectF(0, 0, 800, 200)))
        EXPECT_FALSE(op.kind == lwtest::PaintOp::Image && op.rect.size() == size && op.rect.top() >= 15);
}

class RulerMouse : public Rulers
{
protected:
    void SetUp() override
    {
        Rulers::SetUp();
        view.show();
        // The window has to be exposed and its pending events handled before a test sends mouse
        // input.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
    }
    int rulerY(const BasicTimelineRow* row) const { return static_cast<int>(row->frame().center().y()); }
};

TEST_F(RulerMouse, AClickOffThePlayheadHandleMovesTheDelegatesPlayheadUnquantized)
{
    // Snapping to whole beats would turn the click at 6.15 into 6, so receiving 6.15 shows that
    // the ruler ignores the quantization.
    model->timelineSettings()->setQuantization(1);
    model->timelineSettings()->setSnapping(true);
    for (const BasicTimelineRow* ruler : { static_cast<const BasicTimelineRow*>(view.beatsRuler()),
             static_cast<const BasicTimelineRow*>(view.secondsRuler()) }) {
        // Cleared for each ruler, so that the count below proves one report per click.
        delegate.playheads.clear();
        lwtest::click(&view, QPoint(123, rulerY(ruler)));
        ASSERT_EQ(delegate.playheads.size(), 1u);
        EXPECT_DOUBLE_EQ(delegate.playheads[0], 123.0 / 20);
    }
    EXPECT_FALSE(coordinator.isTrackingMouse());
}

TEST_F(RulerMouse, DraggingThePlayheadHandleFollowsThePointerAndStopsAtZero)
{
    view.setPlayhead(10);
    // The handle: the playhead image centred on the line, at the top of the rulers.
    const QPoint handle(static_cast<int>(view.playheadFrame().x()),
        static_cast<int>(view.playheadFrame().y() + view.playheadImage().size().height() / 2));
    ASSERT_NE(view.pointToRow(handle), nullptr);
    const int y = handle.y();
    // Pixel 300 is beat 15. Pixel -10 would be beat -0.5, which has to be held at 0 and never
    // reach the delegate as a negative value.
    lwtest::pressAndDrag(
        &view, handle, { { QPoint(300, y), 20 }, { QPoint(-10, y), 40 }, { QPoint(-10, y), 60 } });
    // Only a lower bound, because the checks that follow need just the first and the last report.
    ASSERT_GE(delegate.playheads.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate.playheads.front(), 15.0);
    EXPECT_EQ(delegate.playheads.back(), 0.0);
    EXPECT_TRUE(
        std::none_of(delegate.playheads.begin(), delegate.playheads.end(), [](double b) { return b < 0; }));
}

TEST_F(RulerMouse, TheEndOfPatternDragDeselectsAndChangesNothing)
{
    // Puts the end of the pattern at pixel 320, inside the view, so that its marker can be
    // pressed.
    model->mainSequence()->setDuration(16);
    const auto selection = std::make_shared<BasicMarkerSelection>(model.get(), kBeatsBasicMarkerSelection);
    coordinator.setSelection(selection);
    const QPoint press = view.beatsRuler()->endOfPatternMarkerFrame().center().toPoint();
    // The pointer travels 80 pixels, or 4 beats, so a drag that changed the pattern would show in
    // the duration.
    lwtest::pressAndDrag(&view, press, { { press + QPoint(60, 0), 20 }, { press + QPoint(80, 0), 40 } });
    EXPECT_EQ(coordinator.selection(), nullptr);
    EXPECT_EQ(model->mainSequence()->duration(), 16);
    // A press on the end marker must not fall through to the playhead move that a click elsewhere
    // on the ruler causes.
    EXPECT_TRUE(delegate.playheads.empty());
}

} // namespace
