/*
 * Fills the exposed area with one colour, and has Qt skip the background beneath only while that
 * colour is opaque.
 */
#include "ColorView.h"

#include <QPaintEvent>
#include <QPainter>

ColorView::ColorView(QWidget* parent)
    : QWidget(parent)
{
}

void ColorView::setColor(const QColor& color)
{
    m_color = color;
    setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
}

void ColorView::paintEvent(QPaintEvent* event)
{
    if (!m_color.isValid())
        return;
    QPainter p(this);
    p.fillRect(event->rect(), m_color);
}
