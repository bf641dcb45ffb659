/*
 * Connects Qt's widget events to overridable handlers for drawing, mouse, wheel, keys and drags.
 * Input events are converted to an Event, recorded as the current one and then passed to the
 * handler inside performAtEventEdge. Areas to redraw are collected in m_needsDisplay as well as
 * handed to Qt, and paintEvent takes out what it is about to draw. Scrolling shifts the pixels
 * already drawn and marks just the uncovered edges.
 */
#include <AppKit/View.h>

#include <AppKit/Pasteboard.h>

#include <Foundation/Exception.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>

#include <cmath>

namespace AppKit
{

View::View(QWidget* parent)
    : QWidget(parent)
{
    // Opaque: Qt then reuses the drawn pixels when the view scrolls and draws nothing beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Takes focus by click as well as by Tab; key presses reach the view only while it has focus.
    setFocusPolicy(Qt::StrongFocus);
}

View::~View() = default;

QRectF View::visibleRect() const
{
    // The bounding box of the visible region, so it can include parts that other widgets cover.
    return QRectF(visibleRegion().boundingRect());
}

void View::setNeedsDisplay(bool flag)
{
    if (flag)
        setNeedsDisplayInRect(bounds());
}

void View::setNeedsDisplayInRect(const QRectF& rect)
{
    // Rounds outward so that partly touched pixels are redrawn, then clips to the view: a rect at
    // 1.5, 1.5 of size 2 by 2 becomes one at 1, 1 of size 3 by 3.
    const QRect r = rect.toAlignedRect() & this->rect();
    if (r.isEmpty())
        return;
    m_needsDisplay += r;
    update(r);
}

void View::displayIfNeeded()
{
    // Paints at once instead of waiting for the event loop. A hidden view keeps its marks for
    // later.
    if (!m_needsDisplay.isEmpty() && isVisible())
        repaint(m_needsDisplay);
}

QList<QRectF> View::rectsBeingDrawn() const
{
    QList<QRectF> out;
    // m_drawing is set by paintEvent around drawRect, so outside a paint the list is empty.
    if (m_drawing)
        for (const QRect& r : *m_drawing)
            out.append(QRectF(r));
    return out;
}

QRectF View::scrollContentBy(double dx, double dy)
{
    // Pixels move by whole steps: 0.4 rounds to 0 and moves nothing, while 0.5 rounds to 1.
    const int ix = static_cast<int>(std::lround(dx));
    const int iy = static_cast<int>(std::lround(dy));
    if (ix == 0 && iy == 0)
        return {};
    // No drawn pixel would stay in view, or none is on screen to reuse, so the whole view is
    // marked instead.
    if (std::abs(dx) >= width() || std::abs(dy) >= height() || !isVisible()) {
        setNeedsDisplay();
        return bounds();
    }
    // Pending marks move with the pixels they belong to.
    const QRegion pending = m_needsDisplay.translated(-ix, -iy) & rect();
    scroll(-ix, -iy);
    // Positive steps move the content left and up, which uncovers the right and bottom edges. In a
    // 100 by 50 view, dx = 10 uncovers x 90 to 99 at full height. With dy = 5 as well, the bottom
    // 5 rows join the strip, and the returned bounding box is then the whole view although just
    // the two bands are marked.
    QRegion strip;
    if (ix > 0)
        strip += QRect(width() - ix, 0, ix, height());
    else if (ix < 0)
        strip += QRect(0, 0, -ix, height());
    if (iy > 0)
        strip += QRect(0, height() - iy, width(), iy);
    else if (iy < 0)
        strip += QRect(0, 0, width(), -iy);
    m_needsDisplay = pending;
    if (!pending.isEmpty())
        update(pending);
    m_needsDisplay += strip;
    update(strip);
    return QRectF(strip.boundingRect());
}

QPointF View::convertPointFromEvent(const Event& event) const
{
    // Goes through screen coordinates, so the result is right for this view even if the event
    // arrived at another widget.
    return mapFromGlobal(event.locationOnScreen);
}

Responder* View::nextResponder() const
{
    // A responder set explicitly wins over the nearest parent widget that is a Responder; window
    // responders are asked only when both are lacking.
    if (Responder* next = Responder::nextResponder())
        return next;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* r = dynamic_cast<Responder*>(w))
            return r;
    // The chain ends at the responder its window names (the window's controller).
    for (const QWidget* w = this; w; w = w->parentWidget())
        if (Responder* r = windowResponder(w))
            return r;
    return nullptr;
}

void View::registerForDraggedTypes(const QStringList& pasteboardTypes)
{
    // Types add up over repeated calls, and duplicates are dropped. Qt sends drag events only once
    // drops are accepted.
    for (const QString& t : pasteboardTypes)
        if (!m_draggedTypes.contains(t))
            m_draggedTypes.append(t);
    setAcceptDrops(!m_draggedTypes.isEmpty());
}

void View::drawRect(const QRectF&, GraphicsContext&) { }
void View::mouseDown(const Event&) { }
void View::mouseDragged(const Event&) { }
void View::mouseUp(const Event&) { }
void View::scrollWheel(const Event&) { }
void View::keyDown(const Event&) { }

bool View::draggingEntered(const QStringList&)
{
    // Registering types is not enough to take a drag: a subclass must also override this to return
    // true.
    return false;
}

void View::paintEvent(QPaintEvent* event)
{
    const QRegion region = event->region();
    // Cleared before drawing, so an area that drawRect itself marks again stays pending.
    m_needsDisplay -= region;
    QPainter painter(this);
    painter.setClipRegion(region);
    GraphicsContext context(painter);
    // Points at the local region, so it must be reset before this function returns.
    m_drawing = &region;
    Foundation::performAtEventEdge("drawRect", [&] { drawRect(QRectF(region.boundingRect()), context); });
    m_drawing = nullptr;
}

void View::dispatchMouseEvent(QMouseEvent* event, int clickCount)
{
    const Event e = eventWithMouseEvent(*event, clickCount);
    setCurrentEvent(e);
    Foundation::performAtEventEdge("mouse event", [&] {
        switch (e.type) {
        case EventType::LeftMouseDown:
            mouseDown(e);
            break;
        case EventType::LeftMouseDragged:
            mouseDragged(e);
            break;
        case EventType::LeftMouseUp:
            mouseUp(e);
            break;
        // Other event types still become the current event but reach no handler.
        default:
            break;
        }
    });
}

void View::mousePressEvent(QMouseEvent* event)
{
    dispatchMouseEvent(event, 1);
}

void View::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press, so mouseDown sees a count of 1 and
    // then 2.
    dispatchMouseEvent(event, 2);
}

void View::mouseMoveEvent(QMouseEvent* event)
{
    dispatchMouseEvent(event, 0);
}

void View::mouseReleaseEvent(QMouseEvent* event)
{
    dispatchMouseEvent(event, 1);
}

void View::wheelEvent(QWheelEvent* event)
{
    const Event e = eventWithWheelEvent(*event);
    setCurrentEvent(e);
    Foundation::performAtEventEdge("scrollWheel", [&] { scrollWheel(e); });
}

void View::keyPressEvent(QKeyEvent* event)
{
    const Event e = eventWithKeyEvent(*event);
    setCurrentEvent(e);
    Foundation::performAtEventEdge("keyDown", [&] { keyDown(e); });
}

void View::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QStringList offered = data ? availableTypesFromArray(*data, m_draggedTypes) : QStringList();
    // Stays false when no offered type was registered, and draggingEntered is then not asked.
    bool accept = false;
    if (!offered.isEmpty())
        Foundation::performAtEventEdge("draggingEntered", [&] { accept = draggingEntered(offered); });
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace AppKit
