#pragma once
// AppKit::View: a custom view. It is flipped (y grows downward, as in Qt), draws in drawRect
// limited to the dirty rectangle, receives mouse, wheel and key input as Events, sits in the
// responder chain (its next responder is its nearest ancestor view unless set), and scrolls by
// reusing the pixels it has drawn. Main thread only.
//
// The view paints only what was marked: setNeedsDisplayInRect adds to the dirty region, and one
// drawRect call receives the bounding rectangle of the region, with the painter clipped to the
// region itself. The view is opaque: drawRect must cover what it is given.

#include <AppKit/Event.h>
#include <AppKit/GraphicsContext.h>
#include <AppKit/Responder.h>

#include <QRegion>
#include <QStringList>
#include <QWidget>

namespace AppKit
{

class View : public QWidget, public Responder
{
public:
    explicit View(QWidget* parent = nullptr);
    ~View() override;

    bool isFlipped() const { return true; }
    QRectF bounds() const { return QRectF(rect()); }
    // In the parent's coordinates.
    QRectF frame() const { return QRectF(geometry()); }
    // The part of the bounds not hidden by the ancestors' edges; empty while hidden.
    QRectF visibleRect() const;

    void setNeedsDisplay(bool flag = true);
    // Adds rect (widened to whole pixels) to the region drawn next.
    void setNeedsDisplayInRect(const QRectF& rect);
    // What is marked and not yet drawn.
    const QRegion& needsDisplayRegion() const { return m_needsDisplay; }
    // Draws what is marked now, without waiting for the event loop.
    void displayIfNeeded();
    // The rectangles of the region the current drawRect covers (empty outside drawRect).
    QList<QRectF> rectsBeingDrawn() const;

    // Scrolls the drawn pixels so that what was at (dx, dy) is shown at (0, 0) and marks only
    // the strip they uncover, which it returns; a step as wide (or high) as the view or wider
    // marks the whole view and returns the bounds.
    QRectF scrollContentBy(double dx, double dy);

    // Mouse location of an event in view coordinates, from its screen location (events made by
    // hand set locationOnScreen).
    QPointF convertPointFromEvent(const Event& event) const;

    Responder* nextResponder() const override;

    // Pasteboard types a drag may carry to this view ("Grumet FileNode", the file-name list).
    // The view sees a drag only when its types include a registered one and draggingEntered
    // accepts it; it accepts none by default.
    void registerForDraggedTypes(const QStringList& pasteboardTypes);
    const QStringList& registeredDraggedTypes() const { return m_draggedTypes; }

    // Tool tips and cursor rectangles: the view keeps none, so these do nothing.
    void removeAllToolTips() { }
    virtual void resetCursorRects() { }
    void invalidateCursorRects() { }

protected:
    virtual void drawRect(const QRectF& dirtyRect, GraphicsContext& context);
    virtual void mouseDown(const Event& event);
    virtual void mouseDragged(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void scrollWheel(const Event& event);
    virtual void keyDown(const Event& event);
    virtual bool draggingEntered(const QStringList& offeredPasteboardTypes);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;

private:
    void dispatchMouseEvent(QMouseEvent* event, int clickCount);

    QRegion m_needsDisplay;
    const QRegion* m_drawing = nullptr;
    QStringList m_draggedTypes;
};

} // namespace AppKit
