/*
 * Draws fills, frames, lines and images through a borrowed QPainter, which must outlive the
 * context. The constructor saves the painter's state and the destructor restores it, with m_depth
 * counting the saves made in between. Each drawing method wraps its own changes to mode, pen,
 * opacity or transform in a save and restore, so they do not leak into later drawing, while a clip
 * from clipToRect stays until the state is restored.
 */
#include <AppKit/GraphicsContext.h>

#include <algorithm>

namespace AppKit
{

QPainter::CompositionMode compositionModeFor(CompositingOperation operation)
{
    switch (operation) {
    case CompositingOperation::Copy:
        return QPainter::CompositionMode_Source;
    case CompositingOperation::SourceAtop:
        return QPainter::CompositionMode_SourceAtop;
    case CompositingOperation::DestinationOver:
        return QPainter::CompositionMode_DestinationOver;
    case CompositingOperation::Screen:
        return QPainter::CompositionMode_Screen;
    case CompositingOperation::SourceOver:
        break;
    }
    // SourceOver and values without a case both end here.
    return QPainter::CompositionMode_SourceOver;
}

// Pixmaps and images count as screen, like widgets; other devices, such as printers, and a painter
// without a device do not.
bool GraphicsContext::isDrawingToScreen(const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    if (!device)
        return false;
    switch (device->devType()) {
    case QInternal::Widget:
    case QInternal::Pixmap:
    case QInternal::Image:
    case QInternal::OpenGL:
    case QInternal::FramebufferObject:
        return true;
    default:
        return false;
    }
}

GraphicsContext::GraphicsContext(QPainter& painter)
    : m_painter(painter)
{
    m_painter.save();
}

GraphicsContext::~GraphicsContext()
{
    // Saves the caller left open are undone first, so that the last restore matches the
    // constructor's save.
    while (m_depth > 0)
        restoreGraphicsState();
    m_painter.restore();
}

void GraphicsContext::saveGraphicsState()
{
    m_painter.save();
    ++m_depth;
}

void GraphicsContext::restoreGraphicsState()
{
    // An extra restore is ignored; it would otherwise pop the state saved by the constructor.
    if (m_depth == 0)
        return;
    m_painter.restore();
    --m_depth;
}

void GraphicsContext::clipToRect(const QRectF& rect)
{
    // Within one saved state a clip can only narrow; going back to a wider one takes
    // restoreGraphicsState.
    m_painter.setClipRect(rect, m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void GraphicsContext::fillRect(const QRectF& rect, const QBrush& fill, CompositingOperation operation)
{
    m_painter.save();
    m_painter.setCompositionMode(compositionModeFor(operation));
    m_painter.fillRect(rect, fill);
    m_painter.restore();
}

void GraphicsContext::frameRect(
    const QRectF& rect, double width, const QColor& color, CompositingOperation operation)
{
    if (rect.isEmpty())
        return;
    // Four bands inside the edges, so that no pixel is painted twice (it matters for alpha).
    const double w = std::min({ width, rect.width(), rect.height() });
    m_painter.save();
    m_painter.setCompositionMode(compositionModeFor(operation));
    m_painter.fillRect(QRectF(rect.x(), rect.y(), rect.width(), w), color);
    // A 10 by 6 rectangle at the origin with width 2 gets its top band at y 0 to 2, its bottom
    // band at 4 to 6, and sides at y 2 to 4, x 0 to 2 and 8 to 10. If the width reaches the full
    // height, the first band has covered everything.
    if (rect.height() > w) {
        m_painter.fillRect(QRectF(rect.x(), rect.bottom() - w, rect.width(), w), color);
        const QRectF middle(rect.x(), rect.y() + w, rect.width(), rect.height() - 2 * w);
        if (middle.height() > 0) {
            m_painter.fillRect(QRectF(middle.x(), middle.y(), w, middle.height()), color);
            if (middle.width() > w)
                m_painter.fillRect(QRectF(middle.right() - w, middle.y(), w, middle.height()), color);
        }
    }
    m_painter.restore();
}

void GraphicsContext::strokeLine(const QPointF& from, const QPointF& to, const QColor& color, double width)
{
    m_painter.save();
    m_painter.setPen(QPen(color, width));
    m_painter.drawLine(from, to);
    m_painter.restore();
}

void GraphicsContext::compositeImage(
    const Image& image, const QPointF& point, CompositingOperation operation, double fraction)
{
    compositeImage(image, point, QRectF(QPointF(0, 0), image.size()), operation, fraction);
}

void GraphicsContext::compositeImage(const Image& image, const QPointF& point, const QRectF& source,
    CompositingOperation operation, double fraction)
{
    if (image.isNull() || source.isEmpty())
        return;
    // The point is the lower left corner in a painter whose y grows downwards: point (10, 50) and
    // a 20 by 30 source give a target from y 20 to 50.
    const QRectF target(point.x(), point.y() - source.height(), source.width(), source.height());
    m_painter.save();
    m_painter.setCompositionMode(compositionModeFor(operation));
    m_painter.setOpacity(std::clamp(fraction, 0.0, 1.0));
    if (image.isFlipped()) {
        m_painter.drawImage(target, image.picture(), source);
    } else {
        // Mirror about the target's middle line.
        m_painter.translate(0, target.top() + target.bottom());
        // For that target the shift is 70, so y becomes 70 - y: 20 and 50 change places and the
        // picture stays inside the target.
        m_painter.scale(1, -1);
        m_painter.drawImage(target, image.picture(), source);
    }
    m_painter.restore();
}

// Stretches the source to fill the rectangle, without mirroring. An empty source means the whole
// image here, whereas compositeImage draws nothing for one.
void GraphicsContext::drawImageInRect(const Image& image, const QRectF& rect, const QRectF& source,
    CompositingOperation operation, double fraction)
{
    if (image.isNull() || rect.isEmpty())
        return;
    m_painter.save();
    m_painter.setCompositionMode(compositionModeFor(operation));
    m_painter.setOpacity(std::clamp(fraction, 0.0, 1.0));
    m_painter.drawImage(
        rect, image.picture(), source.isEmpty() ? QRectF(QPointF(0, 0), image.size()) : source);
    m_painter.restore();
}

} // namespace AppKit
