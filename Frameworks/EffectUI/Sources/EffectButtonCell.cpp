/*
 * Splits a button cell into a square image area, where presses act as the button, and the rest,
 * where a single click selects the line under the pointer in a table or outline view.
 */
#include "EffectButtonCell.h"

#include <AppKit/TableView.h>

#include <QAbstractItemView>

void EffectButtonCell::setImage(const QImage& image)
{
    // The image is dropped, not kept for later, so the position must be set first.
    if (m_imagePosition == NoImage)
        return;
    m_image = image;
}

QRectF EffectButtonCell::imageRectForBounds(const QRectF& bounds) const
{
    if (m_imagePosition == NoImage)
        return {};
    // With a height of 20 and an image 16 wide, the square is 16 by 16 and starts 2 below the top.
    const qreal side = m_image.isNull() ? bounds.height() : std::min<qreal>(bounds.height(), m_image.width());
    return { bounds.x(), bounds.y() + (bounds.height() - side) / 2, side, side };
}

bool EffectButtonCell::trackMouse(
    const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp)
{
    if (imageRectForBounds(frame).contains(event.locationInWindow))
        return DEZedButtonCell::trackMouse(event, frame, view, untilMouseUp);
    // Beside the image: a single click selects the line under the pointer alone.
    if (event.clickCount == 1) {
        const QPoint point = event.locationInWindow.toPoint();
        if (auto* table = dynamic_cast<AppKit::TableView*>(view)) {
            const int row = table->rowAtPoint(point);
            if (row >= 0)
                table->selectRow(row);
        } else if (auto* outline = dynamic_cast<AppKit::OutlineView*>(view)) {
            const QModelIndex index = outline->indexAt(point);
            if (index.isValid())
                outline->setCurrentIndex(index);
        }
    }
    return true;
}
