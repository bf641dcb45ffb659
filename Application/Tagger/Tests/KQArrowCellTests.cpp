// The arrow cell: where its text and arrow go, and how it draws the arrow by its state.

#include "KQArrowCell.h"

#include <WidgetsTestApp.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

TEST(KQArrowCell, TheArrowSitsAtTheRightEdgeCentredVertically)
{
    lwtest::widgetsApp();
    KQArrowCell cell;
    ASSERT_FALSE(cell.leafImage().isNull());
    const QSizeF arrow = cell.leafImage().size();
    const QRectF frame(10, 20, 100, 17);
    EXPECT_EQ(cell.textFrameFromCellFrame(frame), QRectF(10, 20, 100 - arrow.width(), 17));
    EXPECT_EQ(
        cell.arrowDrawPointFromCellFrame(frame), QPointF(110 - arrow.width(), 20 + 8.5 + arrow.height() / 2));
    EXPECT_DOUBLE_EQ(cell.font().pointSizeF(), 10);
    EXPECT_FALSE(cell.isLeaf());

    // A copy is a new cell: nothing of the copied one is carried over.
    cell.setLeaf(true);
    cell.setStringValue(QStringLiteral("Drums"));
    const auto copy = std::dynamic_pointer_cast<KQArrowCell>(cell.copy());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isLeaf());
    EXPECT_EQ(copy->stringValue(), QString());
}

TEST(KQArrowCell, LeavesDrawNoArrowAndDisabledCellsDrawItFainter)
{
    lwtest::widgetsApp();
    const struct {
        const char* name;
        bool leaf;
        bool enabled;
        double opacity; // of the black arrow over white; 0: no arrow
    } cases[] = {
        { "enabled", false, true, KQArrowCell::kEnabledArrowOpacity },
        { "disabled", false, false, KQArrowCell::kDisabledArrowOpacity },
        { "leaf", true, true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KQArrowCell cell;
        cell.setLeaf(c.leaf);
        cell.setEnabled(c.enabled);
        QImage image(120, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QRectF frame(0, 0, 120, 30);
        {
            QPainter painter(&image);
            cell.drawWithFrame(painter, frame, nullptr);
        }
        // The middle of the arrow: its lower-left corner, up half its height, in half its width.
        const QPointF corner = cell.arrowDrawPointFromCellFrame(frame);
        const QSize arrow = cell.leafImage().size();
        const QColor middle = image.pixelColor(static_cast<int>(corner.x()) + arrow.width() / 2,
            static_cast<int>(corner.y()) - arrow.height() / 2 - 1);
        EXPECT_NEAR(middle.red(), std::lround(255 * (1 - c.opacity)), 2);
    }
}
