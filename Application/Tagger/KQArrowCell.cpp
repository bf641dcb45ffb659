/*
 * Draws a text cell that gives up a strip at its right edge to an arrow image unless it is a leaf.
 * The text is drawn first in the narrowed frame, then the arrow in the strip left free.
 */
#include "KQArrowCell.h"

#include "KQMainBundle.h"

#include <AppKit/AttributedString.h>
#include <AppKit/Image.h>

#include <QPainter>

KQArrowCell::KQArrowCell()
    : m_leafImage(AppKit::Image::imageNamed(QStringLiteral("Cell Arrow"), KQMainBundle().get()).picture())
{
    setStringValue(QString());
    setFont(AppKit::labelFontOfSize(kFontSize));
}

QRectF KQArrowCell::textFrameFromCellFrame(const QRectF& cellFrame) const
{
    return cellFrame.adjusted(0, 0, -m_leafImage.width(), 0);
}

QPointF KQArrowCell::arrowDrawPointFromCellFrame(const QRectF& cellFrame) const
{
    // With y 0, height 20 and an arrow 10 high this gives y 15; drawWithFrame takes the height off
    // again and draws from 5 to 15.
    return { cellFrame.x() + cellFrame.width() - m_leafImage.width(),
        cellFrame.y() + cellFrame.height() / 2 + m_leafImage.height() / 2.0 };
}

void KQArrowCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    if (m_isLeaf) {
        TextFieldCell::drawWithFrame(painter, frame, view);
        return;
    }
    TextFieldCell::drawWithFrame(painter, textFrameFromCellFrame(frame), view);
    if (m_leafImage.isNull())
        return;
    const QPointF lowerLeft = arrowDrawPointFromCellFrame(frame);
    // Saved and restored so that the opacity does not reach what the painter draws next.
    painter.save();
    painter.setOpacity(isEnabled() ? kEnabledArrowOpacity : kDisabledArrowOpacity);
    painter.drawImage(QPointF(lowerLeft.x(), lowerLeft.y() - m_leafImage.height()), m_leafImage);
    painter.restore();
}

std::shared_ptr<AppKit::Cell> KQArrowCell::copy() const
{
    return std::make_shared<KQArrowCell>();
}
