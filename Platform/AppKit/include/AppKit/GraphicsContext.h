#pragma once
// The drawing state of a view while it draws: a painter with a stack of saved states (clip and
// compositing operation), the compositing operations of the drawing code and the image
// placement of a flipped view. Main thread only; lives for one drawRect.

#include <AppKit/Image.h>

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace AppKit
{

enum class CompositingOperation {
    Copy, // the source replaces the destination
    SourceOver, // the source over the destination (the usual drawing)
    SourceAtop, // the source only where the destination is opaque
    DestinationOver, // the source behind what is drawn
    Screen,
};

QPainter::CompositionMode compositionModeFor(CompositingOperation operation);

class GraphicsContext
{
public:
    // Draws through painter, whose state the context saves on entry and restores on exit.
    explicit GraphicsContext(QPainter& painter);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    QPainter& painter() { return m_painter; }
    // NO while printing or drawing into a PDF or picture: only widgets and images are screens.
    bool isDrawingToScreen() const { return isDrawingToScreen(m_painter); }
    static bool isDrawingToScreen(const QPainter& painter);

    void saveGraphicsState();
    // Unmatched restores are ignored.
    void restoreGraphicsState();
    // Intersects the clip with rect: drawing stays inside every rectangle clipped to.
    void clipToRect(const QRectF& rect);

    // Fills rect.
    void fillRect(const QRectF& rect, const QBrush& fill, CompositingOperation operation);
    // Frames rect with lines of width inside its edges.
    void frameRect(const QRectF& rect, double width, const QColor& color, CompositingOperation operation);
    void strokeLine(const QPointF& from, const QPointF& to, const QColor& color, double width = 1.0);

    // Draws the image unscaled with its lower-left corner at point: in the flipped view it
    // covers (x, y − height, width, height). An image is drawn mirrored top to bottom, as a
    // flipped view shows it, unless it is set flipped. fraction is the opacity (0 to 1).
    void compositeImage(
        const Image& image, const QPointF& point, CompositingOperation operation, double fraction);
    // The part source (in image pixels, from its top-left) of the image, placed as above.
    void compositeImage(const Image& image, const QPointF& point, const QRectF& source,
        CompositingOperation operation, double fraction);
    // The part source of the image stretched over rect, upright.
    void drawImageInRect(const Image& image, const QRectF& rect, const QRectF& source,
        CompositingOperation operation, double fraction);

private:
    QPainter& m_painter;
    int m_depth = 0;
};

} // namespace AppKit
