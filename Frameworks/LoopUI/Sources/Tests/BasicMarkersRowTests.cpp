// The markers row's drawing: which image each marker gets, where it stands and its title.

#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"
#include "TimelineDrawingSupport.h"

#include <CNSExceptionBridge.h>
#include <DrawingPalette.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <PaintRecorder.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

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

} // namespace
