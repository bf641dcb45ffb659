/*
 * Keeps a window's size limits on its owner widget: the setters store a value and apply() writes
 * both limits afresh, so they may come in either order. The debug view outlines itself once it has
 * a valid colour.
 */
#include <Tessakit/DEZedDebugView.h>
#include <Tessakit/DEZedWindow.h>

#include <QPainter>

std::unique_ptr<DEZedWindowFrame> DEZedWindowFrame::make(
    const QRectF& frame, unsigned styleMask, QWidget* owner)
{
    return std::make_unique<DEZedWindowFrame>(frame, styleMask, owner);
}

DEZedWindowFrame::DEZedWindowFrame(const QRectF&, unsigned styleMask, QWidget* owner)
    : m_styleMask(styleMask)
    , m_owner(owner)
{
}

void DEZedWindowFrame::setIsResizable(bool resizable)
{
    m_resizable = resizable;
    apply();
}

void DEZedWindowFrame::setMinSize(const QSize& size)
{
    m_minSize = size;
    apply();
}

void DEZedWindowFrame::apply()
{
    if (!m_owner)
        return;
    if (m_resizable) {
        m_owner->setMinimumSize(m_minSize);
        m_owner->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // Equal limits pin the owner at its present size; m_minSize is kept for when resizing is
        // allowed again.
        m_owner->setMinimumSize(m_owner->size());
        m_owner->setMaximumSize(m_owner->size());
    }
}

void _DebugView::setFrameColor(const QColor& color)
{
    m_frameColor = color;
    update();
}

void _DebugView::paintEvent(QPaintEvent*)
{
    if (!m_frameColor.isValid())
        return;
    QPainter painter(this);
    painter.setPen(m_frameColor);
    // A one-pixel pen reaches one pixel past the rectangle, so a 100-wide view draws at width 99.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
