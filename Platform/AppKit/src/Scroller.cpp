/*
 * Draws a scroll bar with an arrow at each end, a slot and a knob, and reports mouse presses to
 * its owner as parts. Geometry is worked out along the bar's own axis by along, lengthOf, startOf
 * and spanRect, so the same code serves both orientations. The value, 0 to 1, places the knob in
 * the free length of the slot, and the proportion is the knob's share of it. A press records the
 * part and the starting state and calls the action; a drag then computes each new value from that
 * starting state.
 */
#include <AppKit/Scroller.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace AppKit
{

Scroller::Scroller(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
{
    if (orientation == Qt::Horizontal)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void Scroller::setFloatValue(double value, double proportion)
{
    const double oldValue = m_value, oldProportion = m_proportion;
    // A value or proportion that is NaN or infinite is skipped on its own, leaving the old one:
    // clamp would let NaN through.
    if (std::isfinite(value))
        m_value = std::clamp(value, 0.0, 1.0);
    if (std::isfinite(proportion))
        m_proportion = std::clamp(proportion, minimumProportion(), 1.0);
    if (m_value != oldValue || m_proportion != oldProportion)
        update();
}

void Scroller::setFloatValue(double value)
{
    setFloatValue(value, m_proportion);
}

int Scroller::along(const QPoint& point) const
{
    return m_orientation == Qt::Horizontal ? point.x() : point.y();
}

int Scroller::lengthOf(const QRect& rect) const
{
    return m_orientation == Qt::Horizontal ? rect.width() : rect.height();
}

int Scroller::startOf(const QRect& rect) const
{
    return m_orientation == Qt::Horizontal ? rect.left() : rect.top();
}

QRect Scroller::spanRect(int start, int length) const
{
    return m_orientation == Qt::Horizontal ? QRect(start, 0, length, height())
                                           : QRect(0, start, width(), length);
}

QRect Scroller::slotRect() const
{
    // A bar shorter than its two arrows gets a slot of length 0, not a negative one.
    return spanRect(kArrowLength, std::max(0, lengthOf(rect()) - 2 * kArrowLength));
}

QRect Scroller::knobRect() const
{
    const QRect slot = slotRect();
    const int slotLength = lengthOf(slot);
    // The minimum keeps the knob large enough to grab, and the slot's length caps it. In a slot of
    // 200, a proportion of 0.25 gives a knob of 50 if the minimum is no larger; 150 stay free, and
    // a value of 0.5 puts the knob 75 past the slot's start.
    const int knobLength = std::min(
        slotLength, std::max(kMinimumKnobLength, static_cast<int>(std::lround(slotLength * m_proportion))));
    const int free = std::max(0, slotLength - knobLength);
    return spanRect(startOf(slot) + static_cast<int>(std::lround(free * m_value)), knobLength);
}

QRect Scroller::rectForPart(int part) const
{
    const int length = lengthOf(rect());
    switch (part) {
    case DecrementLine:
        return spanRect(0, std::min(kArrowLength, length));
    case IncrementLine:
        return spanRect(std::max(0, length - kArrowLength), std::min(kArrowLength, length));
    case KnobSlot:
        return slotRect();
    case Knob:
        return m_proportion < 1.0 && isEnabled() ? knobRect() : QRect();
    // The page parts are what the knob leaves of the slot on either side. With a proportion of 1
    // or a disabled bar there is no knob, and so no pages.
    case DecrementPage: {
        if (m_proportion >= 1.0 || !isEnabled())
            return {};
        const QRect slot = slotRect(), knob = knobRect();
        return spanRect(startOf(slot), startOf(knob) - startOf(slot));
    }
    case IncrementPage: {
        if (m_proportion >= 1.0 || !isEnabled())
            return {};
        const QRect slot = slotRect(), knob = knobRect();
        const int end = startOf(knob) + lengthOf(knob);
        return spanRect(end, startOf(slot) + lengthOf(slot) - end);
    }
    default:
        return {};
    }
}

int Scroller::testPart(const QPoint& point) const
{
    if (!rect().contains(point))
        return NoPart;
    const int a = along(point);
    // The arrows are tested first and hold even when there is no knob. Where the two overlap in a
    // very short bar, the decrement arrow wins.
    if (a < kArrowLength)
        return DecrementLine;
    if (a >= lengthOf(rect()) - kArrowLength)
        return IncrementLine;
    if (m_proportion >= 1.0 || !isEnabled())
        return KnobSlot;
    const QRect knob = knobRect();
    if (a < startOf(knob))
        return DecrementPage;
    if (a >= startOf(knob) + lengthOf(knob))
        return IncrementPage;
    return Knob;
}

void Scroller::setValueFromUser(double value, double proportion)
{
    setFloatValue(value, proportion);
}

void Scroller::sendAction()
{
    update();
    if (m_action)
        m_action(*this);
}

void Scroller::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The starting state is taken before the action runs, since the owner may change the value and
    // proportion in it.
    m_hitPart = testPart(p);
    m_pressAlong = along(p);
    m_pressValue = m_value;
    m_pressProportion = m_proportion;
    m_pressKnob = knobRect();
    m_dragging = m_hitPart == Knob;
    // The owner scrolls by the part and sets the value back; only the knob moves here.
    if (m_hitPart != NoPart && m_hitPart != KnobSlot)
        sendAction();
    // A line arrow keeps acting while the press is held.
    if (m_hitPart == DecrementLine || m_hitPart == IncrementLine) {
        if (!m_repeat) {
            m_repeat = new QTimer(this);
            // The owner redraws what the action changes: a held arrow at the end of its way
            // lets the screen go quiet.
            connect(m_repeat, &QTimer::timeout, this, [this] {
                // The first timeout comes after the longer-lived start delay, the following ones
                // at the repeat interval. The next press passes the delay to start again, which
                // resets it.
                m_repeat->setInterval(kRepeatIntervalMs);
                if (m_action)
                    m_action(*this);
            });
        }
        m_repeat->start(kRepeatDelayMs);
    }
}

void Scroller::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || m_hitPart != Knob)
        return;
    // The knob's length at the press is used, so a proportion that changes during the drag does
    // not resize the knob's part of the scale.
    const int free = lengthOf(slotRect()) - lengthOf(m_pressKnob);
    if (free <= 0)
        return;
    const int d = along(event->position().toPoint()) - m_pressAlong;
    // Measured from the press, not from the last move: with 150 free, 30 pixels from a value of
    // 0.5 give 0.7. Overshooting an end adds up to nothing, and the knob meets the pointer again
    // on the way back.
    setValueFromUser(std::clamp(m_pressValue + static_cast<double>(d) / free, 0.0, 1.0), m_proportion);
    sendAction();
}

void Scroller::mouseReleaseEvent(QMouseEvent*)
{
    // The timer exists only once an arrow has been pressed.
    if (m_repeat)
        m_repeat->stop();
    m_dragging = false;
}

QSize Scroller::sizeHint() const
{
    return m_orientation == Qt::Horizontal ? QSize(200, 15) : QSize(15, 200);
}

void Scroller::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.fillRect(slotRect(), palette().mid());
    // The same condition as in rectForPart and testPart: a knob is drawn just when it can be hit.
    if (isEnabled() && m_proportion < 1.0)
        p.fillRect(knobRect(), palette().button());
}

} // namespace AppKit
