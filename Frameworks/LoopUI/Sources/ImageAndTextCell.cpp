/*
 * Lays out a text cell with an image to the left of its text. Drawing scales the image to the
 * row's height, while cellSize, nonTextWidth and the editing frames count the image's own unscaled
 * width, so a change to one group does not carry over to the other. Without an image, the editing
 * frame and the size are those of the plain text cell.
 */
#include "ImageAndTextCell.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace
{
constexpr double kSmallRowHeight = 20.0;
constexpr double kSmallRowImageHeight = 16.0;
} // namespace

void ImageAndTextCell::setImage(const QImage& image)
{
    if (image != m_image)
        m_image = image;
}

QRectF ImageAndTextCell::imageFrameForCellFrame(const QRectF& cellFrame) const
{
    if (m_image.isNull())
        return {};
    // Centred at its own size, with the offset rounded up: a 16-high image in a 21-high cell sits
    // ceil(2.5) = 3 points below the top.
    const double y = cellFrame.y() + std::ceil((cellFrame.height() - m_image.height()) / 2.0);
    return QRectF(cellFrame.x() + kImageInset, y, m_image.width(), m_image.height());
}

QRectF ImageAndTextCell::imageDrawingRectForCellFrame(const QRectF& cellFrame) const
{
    if (m_image.isNull() || m_image.height() <= 0)
        return {};
    const double sliceHeight = cellFrame.height();
    const double scale = sliceHeight / m_image.height();
    double width = m_image.width() * scale;
    double height = sliceHeight;
    // A 32 by 32 image in an 18-high row is first scaled to 18 by 18, then cut to 16 by 16, which
    // leaves 2 points free above it.
    if (sliceHeight < kSmallRowHeight) {
        width = width * kSmallRowImageHeight / sliceHeight;
        height = kSmallRowImageHeight;
    }
    // The image stands on the cell's bottom edge.
    const double bottom = cellFrame.y() + cellFrame.height();
    return QRectF(cellFrame.x() + kImageInset, bottom - height, width, height);
}

QRectF ImageAndTextCell::textFrame(const QRectF& cellFrame) const
{
    if (m_image.isNull())
        return cellFrame;
    const double cut = nonTextWidth();
    return cellFrame.adjusted(cut, 0, 0, 0);
}

void ImageAndTextCell::editWithFrame(
    const QRectF& frame, QWidget* view, QLineEdit* editor, const AppKit::Event& event)
{
    TextFieldCell::editWithFrame(textFrame(frame), view, editor, event);
}

void ImageAndTextCell::selectWithFrame(
    const QRectF& frame, QWidget* view, QLineEdit* editor, int start, int length)
{
    TextFieldCell::selectWithFrame(textFrame(frame), view, editor, start, length);
}

void ImageAndTextCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    QRectF text = frame;
    if (!m_image.isNull() && m_image.height() > 0) {
        // The strip is as wide as the image scaled to the full row height: 32 by 32 in a 24-high
        // row gives 24 + 3 = 27, and the shift below starts the text at 30.
        const double drawnWidth = m_image.width() * frame.height() / m_image.height();
        const QRectF slice(frame.x(), frame.y(), drawnWidth + kImageInset, frame.height());
        text = frame.adjusted(slice.width(), 0, 0, 0);
        if (drawsBackground())
            painter.fillRect(slice, backgroundColor());
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(imageDrawingRectForCellFrame(frame), m_image);
        painter.restore();
        text.translate(kImageInset, 0);
    }
    const QFontMetricsF metrics(font());
    const double lineHeight = metrics.ascent() + metrics.descent();
    // Centres one line of text: a 24-high frame and a 15-high line give floor(4.5) = 4 points off
    // the top and the bottom.
    const double inset = std::floor((text.height() - lineHeight) / 2.0);
    if (drawsBackground() && !m_image.isNull())
        painter.fillRect(text, backgroundColor());
    drawInteriorWithFrame(painter, text.adjusted(0, inset, 0, -inset), view);
}

QSizeF ImageAndTextCell::cellSize() const
{
    QSizeF size = TextFieldCell::cellSize();
    if (!m_image.isNull())
        size.rwidth() += m_image.width() + kImageInset;
    return size;
}

std::shared_ptr<AppKit::Cell> ImageAndTextCell::copy() const
{
    auto other = std::make_shared<ImageAndTextCell>();
    copyTextStateTo(*other);
    other->m_image = m_image;
    return other;
}

double ImageAndTextCell::nonTextWidth() const
{
    return m_image.isNull() ? 0.0 : m_image.width() + kImageInset;
}

double ImageAndTextCell::cellPadding() const
{
    const QFontMetricsF metrics(font());
    // cellSize counts the image and nonTextWidth takes it out again, leaving the text cell's width
    // beyond its string, plus 2. A 16-wide image, a 44-wide text cell and a 40-wide string give 63
    // - 19 - 40 + 2 = 6.
    return cellSize().width() - nonTextWidth() - metrics.horizontalAdvance(stringValue()) + 2.0;
}
