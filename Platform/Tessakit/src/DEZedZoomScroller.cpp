/*
 * Turns a horizontal scroller into one whose knob can also be stretched by its ends. testPart
 * splits the knob into two ends and a middle; a press on an end starts a stretch, and each move
 * then works out a new value and proportion and sends the action. Other drags stay with the base
 * class.
 */
#include <Tessakit/DEZedZoomScroller.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

DEZedZoomScroller::DEZedZoomScroller(QWidget* parent)
    : AppKit::Scroller(Qt::Horizontal, parent)
{
    static_assert(kMinimumKnobLength >= 2 * kEndWidth + 2, "a knob keeps both ends and a middle");
    setFloatValue(0.0, 1.0);
}

void DEZedZoomScroller::setAction(std::function<void(DEZedZoomScroller&)> action)
{
    if (!action) {
        // Wrapping an empty function would give a non-empty one that throws when called.
        AppKit::Scroller::setAction(nullptr);
        return;
    }
    AppKit::Scroller::setAction(
        [action = std::move(action)](AppKit::Scroller& s) { action(static_cast<DEZedZoomScroller&>(s)); });
}

int DEZedZoomScroller::testPart(const QPoint& point) const
{
    const int part = AppKit::Scroller::testPart(point);
    if (part != Knob)
        return part;
    const QRect knob = knobRect();
    if (point.x() < knob.left() + kEndWidth)
        return KnobStartEnd;
    if (point.x() > knob.right() - kEndWidth)
        return KnobFinishEnd;
    return Knob;
}

void DEZedZoomScroller::mousePressEvent(QMouseEvent* event)
{
    AppKit::Scroller::mousePressEvent(event);
    if (m_hitPart == KnobStartEnd || m_hitPart == KnobFinishEnd)
        m_dragging = true;
}

void DEZedZoomScroller::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || (m_hitPart != KnobStartEnd && m_hitPart != KnobFinishEnd)) {
        AppKit::Scroller::mouseMoveEvent(event);
        return;
    }
    const QRect slot = slotRect();
    if (slot.width() <= 0)
        return;
    const int dx = event->position().toPoint().x() - m_pressAlong;
    // Moving one end keeps the other end where it is.
    int left = m_pressKnob.left(), right = m_pressKnob.right() + 1;
    // Both edges start from the knob at the press, so rounding does not add up over moves. In a
    // slot from 0 of width 200, a knob from 50 to 100 whose finish end moves by 20 becomes 70
    // wide: proportion 0.35, value 50 / 130, about 0.38, if no limit is met.
    if (m_hitPart == KnobStartEnd)
        left = std::clamp(left + dx, slot.left(), right - 2 * kEndWidth - 2);
    else
        right = std::clamp(right + dx, left + 2 * kEndWidth + 2, slot.right() + 1);
    const int knobWidth = right - left;
    const double proportion
        = std::clamp(static_cast<double>(knobWidth) / slot.width(), kMinimumProportion, 1.0);
    // A knob that fills the slot leaves no travel to divide by, so its value is 0.
    const int free = slot.width() - knobWidth;
    const double value
        = free > 0 ? std::clamp(static_cast<double>(left - slot.left()) / free, 0.0, 1.0) : 0.0;
    setValueFromUser(value, proportion);
    sendAction();
}

void DEZedZoomScroller::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.fillRect(slotRect(), palette().mid());
    const QRect knob = knobRect();
    p.fillRect(knob, palette().button());
    p.fillRect(QRect(knob.left(), 0, kEndWidth, height()), palette().dark());
    // QRect::right() is the last column inside, hence the + 1; the dark ends cover the same
    // columns that testPart reports as ends.
    p.fillRect(QRect(knob.right() - kEndWidth + 1, 0, kEndWidth, height()), palette().dark());
}
