#pragma once
// KQArrowCell: a text cell that draws a disclosure arrow at its right edge, centred vertically,
// unless it is a leaf; the arrow is composited at 0.7 opacity while enabled and 0.3 while
// disabled. Its text is in the label font of size 10. Main thread only.

#include <AppKit/Cell.h>

#include <QImage>

class KQArrowCell : public AppKit::TextFieldCell
{
public:
    static constexpr double kFontSize = 10;
    static constexpr double kEnabledArrowOpacity = 0.7;
    static constexpr double kDisabledArrowOpacity = 0.3;

    KQArrowCell();

    bool isLeaf() const { return m_isLeaf; }
    void setLeaf(bool leaf) { m_isLeaf = leaf; }
    // The bundle image "Cell Arrow".
    const QImage& leafImage() const { return m_leafImage; }

    // The frame narrowed by the arrow's width.
    QRectF textFrameFromCellFrame(const QRectF& cellFrame) const;
    // The arrow's lower-left corner (top-left coordinates, y down): at the right edge, centred
    // vertically.
    QPointF arrowDrawPointFromCellFrame(const QRectF& cellFrame) const;

    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    // A new cell: nothing of this one is carried over.
    std::shared_ptr<AppKit::Cell> copy() const override;

private:
    bool m_isLeaf = false;
    QImage m_leafImage;
};
