// The markers row: which image each marker gets, where it stands and its title; creating,
// selecting, dragging and removing markers through the real tracking loop.

#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"
#include "TimelineDrawingSupport.h"
#include "TimelineMouseSupport.h"

#include <CNSExceptionBridge.h>
#include <DrawingPalette.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopTimelineSettings.h>
#include <PreferenceKeys.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/NotificationCenter.h>
#include <Foundation/Timer.h>

#include <PaintRecorder.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>

#include <memory>
#include <vector>

namespace
{

class DrawingTimeline : public BasicTimeline
{
public:
    std::vector<lwtest::PaintOp> drawAll()
    {
        lwtest::PaintRecorder recorder(QSize(800, 200));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            drawRect(QRectF(0, 0, 800, 200), context);
        }
        return recorder.ops;
    }
};

class MarkersRowDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coordinator.setTimeline(&view);
        view.setCoordinator(&coordinator);
        view.setHasMarkerRow(true);
        view.resize(800, 200);
        model = lwtest::bindOneRowModel(view, 32, 20);
        ASSERT_NE(view.markersRow(), nullptr);
    }

    std::shared_ptr<TimelineMarker> addMarker(
        double beats, std::uint8_t type = 0, std::int32_t displayType = 0)
    {
        auto marker = std::make_shared<TimelineMarker>(type);
        marker->setMarkerUnit(2);
        marker->setBasicMarkerDisplayType(displayType);
        marker->setMarkerContainer(model->markers().get());
        marker->setPosition(beats);
        model->markers()->addMarker(marker);
        return marker;
    }

    bool prepared = lwtest::prepareTimelineDrawing();
    std::shared_ptr<LoopModel> model; // outlives the view
    DrawingTimeline view;
    BasicTimelineCoordinator coordinator;
};

TEST_F(MarkersRowDrawing, DisplayTypesWithoutImagesOfTheirOwnUseTypeZeros)
{
    const BasicMarkersRow& row = *view.markersRow();
    const auto clear = addMarker(1, 0, 0);
    const auto blue = addMarker(2, 0, 1);
    const auto transient = addMarker(3, 2, 5);
    const auto negative = addMarker(4, 2, -1);
    const auto sync = addMarker(5, BasicMarkersRow::kSyncPointType, 1);
    EXPECT_EQ(&row.markerImage(transient), &row.markerImage(clear));
    EXPECT_EQ(&row.markerImage(negative), &row.markerImage(clear));
    EXPECT_NE(&row.markerImage(blue), &row.markerImage(clear));
    EXPECT_NE(&row.markerImage(sync), &row.markerImage(blue));
    EXPECT_NE(&row.markerImage(sync), &row.markerImage(clear));
    EXPECT_FALSE(row.markerImage(transient).isNull());

    // Each is drawn centred on its beat on whole pixels, where the hit test finds it, rising from
    // the row's bottom.
    const auto ops = view.drawAll();
    const double bottom = row.frame().bottom();
    for (const auto& marker : { clear, blue, transient, negative, sync }) {
        const QRectF frame = row.frameForMarker(marker);
        const double centre = view.beatsToHorizontalOffset(marker->positionInBeats());
        EXPECT_NEAR(frame.center().x(), centre, 0.5);
        EXPECT_EQ(frame.bottom(), bottom);
        const bool drawn = std::any_of(ops.begin(), ops.end(),
            [&](const lwtest::PaintOp& op) { return op.kind == lwtest::PaintOp::Image && op.rect == frame; });
        EXPECT_TRUE(drawn) << marker->positionInBeats();
    }
    EXPECT_EQ(row.markerForPoint(row.frameForMarker(transient).center()), transient);
    EXPECT_EQ(row.markerForPoint(QPointF(view.beatsToHorizontalOffset(8), bottom - 2)), nullptr);
}

TEST_F(MarkersRowDrawing, TitlesAreCutBeforeTheNextMarkerAndTheLastIsWhole)
{
    model->setShowMarkerTitle(true);
    const auto first = addMarker(1);
    first->setTitle(QStringLiteral("A rather long verse title"));
    const auto second = addMarker(4);
    second->setTitle(QStringLiteral("Crowded"));
    const auto third = addMarker(4.1); // no room for the second's title
    third->setTitle(QStringLiteral("The last title, drawn whole"));
    std::vector<QString> texts;
    for (const auto& op : view.drawAll())
        if (op.kind == lwtest::PaintOp::Text)
            texts.push_back(op.text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].endsWith(QChar(0x2026))) << texts[0].toStdString();
    EXPECT_LT(texts[0].size(), first->title().size());
    EXPECT_EQ(texts[1], third->title());
}

class MarkersRowMouse : public MarkersRowDrawing
{
protected:
    void SetUp() override
    {
        MarkersRowDrawing::SetUp();
        view.setHasMarkerSelection(true);
        view.setDelegate(&delegate);
        model->timelineSettings()->setQuantization(0.25);
        model->timelineSettings()->setSnapping(true);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        Foundation::NotificationCenter::defaultCenter().addObserver(this, kBasicMarkerChangeNotification,
            static_cast<const Foundation::Object*>(model.get()),
            [this](const Foundation::Notification&) { ++changes; });
    }
    void TearDown() override { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }

    QPoint pointOf(const std::shared_ptr<TimelineMarker>& marker) const
    {
        return view.markersRow()->frameForMarker(marker).center().toPoint();
    }
    int rowY() const { return static_cast<int>(view.markersRow()->frame().center().y()); }
    bool inModel(const std::shared_ptr<TimelineMarker>& marker) const
    {
        return model->markers()->isMarkerInModel(marker);
    }
    bool selected(const std::shared_ptr<TimelineMarker>& marker) const
    {
        return view.markersRow()->isMarkerSelected(marker);
    }
    // Makes markers, in this order, the coordinator's selection.
    std::shared_ptr<BasicMarkerSelection> select(
        std::initializer_list<std::shared_ptr<TimelineMarker>> markers)
    {
        auto selection = std::make_shared<BasicMarkerSelection>(model.get(), *markers.begin());
        for (auto marker = markers.begin() + 1; marker != markers.end(); ++marker)
            selection->includeMarker(*marker);
        coordinator.deselectAll();
        coordinator.setSelection(selection);
        return selection;
    }

    lwtest::RecordingTimelineDelegate delegate;
    int changes = 0;
};

TEST_F(MarkersRowMouse, AClickOnEmptySpaceCreatesASelectedMarkerOnlyBeforeTheDuration)
{
    struct Case {
        int x;
        bool allowed;
        bool creates;
    } cases[] = {
        { 123, true, true }, // 6.15 beats, kept unquantized
        { 639, true, true }, // 31.95
        { 640, true, false }, // the duration itself
        { 700, true, false }, { 123, false, false }, // the delegate refuses
    };
    for (const Case& c : cases) {
        coordinator.deselectAll();
        model->markers()->clearAllMarkers();
        delegate.created.clear();
        delegate.allowsCreation = c.allowed;
        lwtest::click(&view, QPoint(c.x, rowY()));
        ASSERT_EQ(model->markers()->numberOfMarkers(), c.creates ? 1u : 0u) << c.x;
        EXPECT_EQ(delegate.created.size(), c.creates ? 1u : 0u) << c.x;
        if (!c.creates)
            continue;
        const auto marker = model->markers()->markerAtIndex(0);
        EXPECT_DOUBLE_EQ(marker->positionInBeats(), c.x / 20.0);
        EXPECT_EQ(marker->markerUnit(), 2);
        EXPECT_EQ(marker->basicMarkerDisplayType(), 1);
        EXPECT_TRUE(selected(marker)) << c.x;
    }
    EXPECT_EQ(changes, 0);
}

TEST_F(MarkersRowMouse, DraggingMovesTheSelectionByThePressedMarkersQuantizedStep)
{
    const auto pressed = addMarker(4);
    const auto other = addMarker(10);
    const auto fixed = addMarker(20);
    select({ pressed, other });

    const QPoint from = pointOf(pressed);
    // 8.15 beats quantizes to 8.25: a step of 4.25 for both.
    lwtest::pressAndDrag(&view, from, { { QPoint(163, rowY()), 20 }, { QPoint(163, rowY()), 40 } });
    EXPECT_DOUBLE_EQ(pressed->positionInBeats(), 8.25);
    EXPECT_DOUBLE_EQ(other->positionInBeats(), 14.25);
    EXPECT_DOUBLE_EQ(fixed->positionInBeats(), 20);
    EXPECT_EQ(changes, 1);

    // Held within the model: far left gives 0, far right the duration.
    lwtest::pressAndDrag(&view, pointOf(other), { { QPoint(790, rowY()), 20 }, { QPoint(790, rowY()), 40 } });
    EXPECT_DOUBLE_EQ(other->positionInBeats(), 32);
    EXPECT_DOUBLE_EQ(pressed->positionInBeats(), 26);

    // Released where it was pressed: nothing moves and nothing is posted.
    changes = 0;
    lwtest::click(&view, pointOf(pressed));
    EXPECT_DOUBLE_EQ(pressed->positionInBeats(), 26);
    EXPECT_EQ(changes, 0);
}

TEST_F(MarkersRowMouse, OffTheRowTheSelectionLeavesTheModelAndComesBackAtThePointer)
{
    const auto pressed = addMarker(4);
    const auto other = addMarker(6);
    const auto selection = select({ pressed, other });

    // Off the row and back in: both return, moved to the pointer.
    lwtest::pressAndDrag(&view, pointOf(pressed),
        { { QPoint(100, 80), 20 }, { QPoint(200, rowY()), 40 }, { QPoint(200, rowY()), 60 } });
    EXPECT_TRUE(inModel(pressed));
    EXPECT_TRUE(inModel(other));
    EXPECT_DOUBLE_EQ(pressed->positionInBeats(), 10);
    EXPECT_DOUBLE_EQ(other->positionInBeats(), 12);
    EXPECT_TRUE(delegate.removed.empty());

    // Moved, then released off the row: removed, reported, deselected, at their old places.
    lwtest::pressAndDrag(&view, pointOf(pressed),
        { { QPoint(300, rowY()), 20 }, { QPoint(300, 80), 40 }, { QPoint(300, 90), 60 } });
    EXPECT_FALSE(inModel(pressed));
    EXPECT_FALSE(inModel(other));
    EXPECT_EQ(delegate.removed, (std::vector<std::shared_ptr<TimelineMarker>> { pressed, other }));
    EXPECT_DOUBLE_EQ(pressed->position(), 10);
    EXPECT_DOUBLE_EQ(other->position(), 12);
    EXPECT_FALSE(selection->appliesToMarker(pressed));
    EXPECT_FALSE(selection->appliesToMarker(other));
}

TEST_F(MarkersRowMouse, ReleasedOffTheRowMarkersThatNeverMovedKeepTheirPlaces)
{
    // The marker with a URL stops the one after it: only the pressed marker moves before the
    // selection leaves the row, and each is put back where it was.
    const auto pressed = addMarker(4);
    const auto linked = addMarker(6);
    linked->setURL(QUrl(QStringLiteral("https://example.org/chapter")));
    const auto after = addMarker(8);
    select({ pressed, linked, after });
    lwtest::pressAndDrag(&view, pointOf(pressed),
        { { QPoint(200, rowY()), 20 }, { QPoint(200, 80), 40 }, { QPoint(200, 90), 60 } });
    EXPECT_EQ(delegate.removed.size(), 3u);
    EXPECT_DOUBLE_EQ(pressed->position(), 4);
    EXPECT_DOUBLE_EQ(linked->position(), 6);
    EXPECT_DOUBLE_EQ(after->position(), 8);
}

TEST_F(MarkersRowMouse, AMarkerKeptInSecondsReleasedOffTheRowGetsItsOldSecondsBack)
{
    const auto marker = addMarker(0);
    marker->setMarkerUnit(1);
    const double seconds = model->beatsToSeconds(4);
    marker->setPosition(seconds);
    ASSERT_NEAR(marker->positionInBeats(), 4, 1e-9);
    select({ marker });

    lwtest::pressAndDrag(&view, pointOf(marker),
        { { QPoint(200, rowY()), 20 }, { QPoint(200, 80), 40 }, { QPoint(200, 90), 60 } });
    EXPECT_FALSE(inModel(marker));
    EXPECT_NEAR(marker->position(), seconds, 1e-9);
    ASSERT_EQ(delegate.removed.size(), 1u);
}

TEST_F(MarkersRowMouse, ARefusedRemovalKeepsTheMarkersInTheModel)
{
    delegate.allowsRemoval = false;
    const auto marker = addMarker(4);
    select({ marker });
    lwtest::pressAndDrag(&view, pointOf(marker), { { QPoint(200, 80), 20 }, { QPoint(200, 90), 40 } });
    EXPECT_TRUE(inModel(marker));
    EXPECT_DOUBLE_EQ(marker->positionInBeats(), 4);
    EXPECT_TRUE(delegate.removed.empty());
}

TEST_F(MarkersRowMouse, PressesThatSelectWithoutDragging)
{
    // A marker at beat 0 can be neither selected nor dragged.
    const auto zero = addMarker(0);
    lwtest::pressAndDrag(&view, pointOf(zero), { { QPoint(200, rowY()), 20 }, { QPoint(200, rowY()), 40 } });
    EXPECT_FALSE(selected(zero));
    EXPECT_EQ(zero->positionInBeats(), 0);

    // Shift on a selected marker takes it out of the selection and drags nothing.
    const auto a = addMarker(4);
    const auto b = addMarker(8);
    select({ a, b });
    lwtest::pressAndDrag(
        &view, pointOf(b), { { QPoint(300, rowY()), 20 }, { QPoint(300, rowY()), 40 } }, Qt::ShiftModifier);
    EXPECT_FALSE(selected(b));
    EXPECT_TRUE(selected(a));
    EXPECT_DOUBLE_EQ(b->positionInBeats(), 8);

    // Command adds an unselected one, which then drags the selection.
    lwtest::pressAndDrag(
        &view, pointOf(b), { { QPoint(300, rowY()), 20 }, { QPoint(300, rowY()), 40 } }, Qt::ControlModifier);
    EXPECT_TRUE(selected(b));
    EXPECT_DOUBLE_EQ(b->positionInBeats(), 15);
    EXPECT_DOUBLE_EQ(a->positionInBeats(), 11);

    // A marker with a URL is selected but stays, and stops the markers after it in the selection.
    const auto linked = addMarker(12.5);
    linked->setURL(QUrl(QStringLiteral("https://example.org/chapter")));
    lwtest::pressAndDrag(
        &view, pointOf(linked), { { QPoint(400, rowY()), 20 }, { QPoint(400, rowY()), 40 } });
    EXPECT_TRUE(selected(linked));
    EXPECT_DOUBLE_EQ(linked->positionInBeats(), 12.5);
    select({ a, linked, b });
    lwtest::pressAndDrag(&view, pointOf(a), { { QPoint(120, rowY()), 20 }, { QPoint(120, rowY()), 40 } });
    EXPECT_DOUBLE_EQ(a->positionInBeats(), 6);
    EXPECT_DOUBLE_EQ(linked->positionInBeats(), 12.5);
    EXPECT_DOUBLE_EQ(b->positionInBeats(), 15);
}

TEST_F(MarkersRowMouse, WithoutMarkerSelectionAPressMovesTheViewsPlayheadQuantized)
{
    view.setHasMarkerSelection(false);
    const auto marker = addMarker(4);
    select({ marker });
    lwtest::click(&view, QPoint(123, rowY()));
    EXPECT_EQ(coordinator.selection(), nullptr);
    EXPECT_DOUBLE_EQ(view.playhead(), 6.25);
    EXPECT_EQ(model->markers()->numberOfMarkers(), 1u);
}

// Counts the playhead timer's visits and what the view showed at each.
class CountingTransport : public BasicTimelineTransport
{
public:
    explicit CountingTransport(const BasicTimeline& view)
        : m_view(view)
    {
        m_clock.start();
    }
    struct Visit {
        qint64 ms;
        double left;
    };
    std::vector<Visit> visits;
    double getPlayheadLocation() override
    {
        visits.push_back({ m_clock.elapsed(), m_view.leftPosition() });
        return 0;
    }
    void startTransport() override { }
    void stopTransport() override { }

private:
    const BasicTimeline& m_view;
    QElapsedTimer m_clock;
};

TEST_F(MarkersRowMouse, APointerHeldOutsideScrollsOncePerRateWhileThePlayheadTimerFires)
{
    constexpr double rate = 0.1;
    ZodiZerivazeriz::setFloat(static_cast<float>(rate), kTimelineAutoScrollRateKey);
    model->mainSequence()->setDuration(400);
    model->setDuration(400);
    view.bindToPattern(model->mainSequence().get());
    const auto marker = addMarker(4);
    select({ marker });
    CountingTransport transport(view);
    coordinator.setTransport(&transport);
    coordinator.setFollowPlayhead(false);
    coordinator.startTransport();

    ASSERT_EQ(view.markersRow()->markerForPoint(pointOf(marker)), marker);
    // 20 pixels past the right edge for 600 ms, then released there.
    lwtest::pressAndDrag(
        &view, pointOf(marker), { { QPoint(820, rowY()), 20 }, { QPoint(820, rowY()), 620 } });
    coordinator.stopTransport();
    ZodiZerivazeriz::setFloat(0.05f, kTimelineAutoScrollRateKey);

    // The scroll steps as the timer saw them: a few in all, not one per timer visit.
    std::vector<qint64> steps;
    for (std::size_t i = 1; i < transport.visits.size(); ++i)
        if (transport.visits[i].left != transport.visits[i - 1].left)
            steps.push_back(transport.visits[i].ms);
    ASSERT_GE(steps.size(), 2u) << "the timer kept firing while the pointer was held";
    EXPECT_LE(steps.size(), 7u);
    // On average a rate apart: one late timer visit on a loaded machine sees a step late and the
    // next one early, so single gaps prove nothing.
    EXPECT_GE(
        (steps.back() - steps.front()) / qint64(steps.size() - 1), static_cast<qint64>(rate * 1000 * 0.5));
    EXPECT_GT(view.leftPosition(), 0);
    // Outside the view is outside the row: released there, the marker left the model and has its
    // place before the drag.
    EXPECT_FALSE(inModel(marker));
    EXPECT_DOUBLE_EQ(marker->positionInBeats(), 4);
    EXPECT_EQ(delegate.removed.size(), 1u);
    EXPECT_FALSE(coordinator.isTrackingMouse());
}

} // namespace
