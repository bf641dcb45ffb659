#include <Tessakit/DEZedZoomScroller.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

DEZedZoomScroller::DEZedZoomScroller(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DEZedZoomScroller::setFloatValue(double value, double proportion)
{
    if (std::isfinite(value))
        m_value = std::clamp(value, 0.0, 1.0);
    if (std::isfinite(proportion))
        m_proportion = std::clamp(proportion, kMinimumProportion, 1.0);
    update();
}

QRect DEZedZoomScroller::slotRect() const
{
    return QRect(kArrowWidth, 0, std::max(0, width() - 2 * kArrowWidth), height());
}

QRect DEZedZoomScroller::knobRect() const
{
    const QRect slot = slotRect();
    const int knobWidth
        = std::max(2 * kEndWidth + 2, static_cast<int>(std::lround(slot.width() * m_proportion)));
    const int free = std::max(0, slot.width() - knobWidth);
    const int x = slot.left() + static_cast<int>(std::lround(free * m_value));
    return QRect(x, 0, std::min(knobWidth, slot.width()), height());
}

DEZedZoomScroller::Part DEZedZoomScroller::testPart(const QPoint& point) const
{
    if (!rect().contains(point))
        return NoPart;
    if (point.x() < kArrowWidth)
        return DecrementLine;
    if (point.x() >= width() - kArrowWidth)
        return IncrementLine;
    const QRect knob = knobRect();
    if (m_proportion >= 1.0 && knob.width() >= slotRect().width())
        return KnobSlot;
    if (point.x() < knob.left())
        return DecrementPage;
    if (point.x() > knob.right())
        return IncrementPage;
    if (point.x() < knob.left() + kEndWidth)
        return KnobStartEnd;
    if (point.x() > knob.right() - kEndWidth)
        return KnobFinishEnd;
    return Knob;
}

void DEZedZoomScroller::changed()
{
    update();
    if (m_action)
        m_action(*this);
}

void DEZedZoomScroller::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_hitPart = testPart(p);
    m_pressX = p.x();
    m_pressValue = m_value;
    m_pressProportion = m_proportion;
    m_pressKnob = knobRect();
    m_dragging = m_hitPart == Knob || m_hitPart == KnobStartEnd || m_hitPart == KnobFinishEnd;
    const double line = 0.05, page = m_proportion;
    switch (m_hitPart) {
    case DecrementLine:
        m_value = std::max(0.0, m_value - line);
        break;
    case IncrementLine:
        m_value = std::min(1.0, m_value + line);
        break;
    case DecrementPage:
        m_value = std::max(0.0, m_value - page);
        break;
    case IncrementPage:
        m_value = std::min(1.0, m_value + page);
        break;
    default:
        return;
    }
    changed();
}

void DEZedZoomScroller::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QRect slot = slotRect();
    if (slot.width() <= 0)
        return;
    const int dx = event->position().toPoint().x() - m_pressX;
    if (m_hitPart == Knob) {
        const int free = slot.width() - m_pressKnob.width();
        if (free > 0)
            m_value = std::clamp(m_pressValue + static_cast<double>(dx) / free, 0.0, 1.0);
    } else {
        // Moving one end keeps the other end where it is.
        int left = m_pressKnob.left(), right = m_pressKnob.right() + 1;
        if (m_hitPart == KnobStartEnd)
            left = std::clamp(left + dx, slot.left(), right - 2 * kEndWidth - 2);
        else
            right = std::clamp(right + dx, left + 2 * kEndWidth + 2, slot.right() + 1);
        const int knobWidth = right - left;
        m_proportion = std::clamp(static_cast<double>(knobWidth) / slot.width(), kMinimumProportion, 1.0);
        const int free = slot.width() - knobWidth;
        m_value = free > 0 ? std::clamp(static_cast<double>(left - slot.left()) / free, 0.0, 1.0) : 0.0;
    }
    changed();
}

void DEZedZoomScroller::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
}

void DEZedZoomScroller::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.fillRect(slotRect(), palette().mid());
    const QRect knob = knobRect();
    p.fillRect(knob, palette().button());
    p.fillRect(QRect(knob.left(), 0, kEndWidth, height()), palette().dark());
    p.fillRect(QRect(knob.right() - kEndWidth + 1, 0, kEndWidth, height()), palette().dark());
}
