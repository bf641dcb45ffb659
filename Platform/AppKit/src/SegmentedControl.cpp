/*
 * Shows a row of segments, each with its own width, image, menu, tag and enabled state, and keeps
 * at most one selected. Setters ignore an index out of range, and getters answer an empty value
 * for it. No segment positions are stored: sizeHint, segmentAtX and paintEvent each add up
 * effectiveWidth from the left, so drawing and hit testing agree as long as all of them use it. A
 * press selects a segment, then opens its menu or calls the action.
 */
#include <AppKit/SegmentedControl.h>

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace AppKit
{

namespace
{
constexpr double kImageSide = 16;
constexpr double kImagePadding = 6;
constexpr int kHeight = 22;
} // namespace

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent)
{
    // Starts with no width; sizeToFit widens it once the segments are set.
    resize(0, kHeight);
}

void SegmentedControl::setSegmentCount(int count)
{
    m_segments.resize(size_t(std::max(0, count)));
    // Shrinking drops the settings of the segments cut off, and a selection among them is cleared:
    // going from 5 to 3 with segment 3 selected leaves -1.
    if (m_selected >= count)
        m_selected = -1;
    update();
}

const SegmentedControl::Segment* SegmentedControl::segment(int index) const
{
    // The pointer leads into the vector and does not survive a change of the segment count.
    return index >= 0 && index < segmentCount() ? &m_segments[size_t(index)] : nullptr;
}

void SegmentedControl::setWidth(double width, int index)
{
    if (index >= 0 && index < segmentCount())
        m_segments[size_t(index)].width = std::max(0.0, width);
    update();
}

double SegmentedControl::widthForSegment(int index) const
{
    const Segment* found = segment(index);
    return found ? found->width : 0;
}

double SegmentedControl::effectiveWidth(int index) const
{
    const Segment* found = segment(index);
    if (!found)
        return 0;
    // A width of 0, which a negative one is also turned into, means automatic: 16 for the image
    // and 6 on each side, 28 in all.
    return found->width > 0 ? found->width : kImageSide + 2 * kImagePadding;
}

void SegmentedControl::setImage(const QIcon& image, int index)
{
    if (index >= 0 && index < segmentCount())
        m_segments[size_t(index)].image = image;
    update();
}

QIcon SegmentedControl::imageForSegment(int index) const
{
    const Segment* found = segment(index);
    return found ? found->image : QIcon();
}

void SegmentedControl::setMenu(QMenu* menu, int index)
{
    // No repaint is needed: the menu itself is not drawn, only the indicator, which has its own
    // setter.
    if (index >= 0 && index < segmentCount())
        m_segments[size_t(index)].menu = menu;
}

QMenu* SegmentedControl::menuForSegment(int index) const
{
    const Segment* found = segment(index);
    return found ? found->menu : nullptr;
}

void SegmentedControl::setTag(int tag, int index)
{
    if (index >= 0 && index < segmentCount())
        m_segments[size_t(index)].tag = tag;
}

int SegmentedControl::tagForSegment(int index) const
{
    const Segment* found = segment(index);
    return found ? found->tag : 0;
}

void SegmentedControl::setMenuIndicatorShown(bool shown, int index)
{
    if (index >= 0 && index < segmentCount())
        m_segments[size_t(index)].menuIndicator = shown;
    update();
}

void SegmentedControl::setEnabled(bool enabled, int index)
{
    // Separate from the widget's own enabled state; an icon is drawn disabled if either is off.
    if (index >= 0 && index < segmentCount())
        m_segments[size_t(index)].enabled = enabled;
    update();
}

bool SegmentedControl::isEnabledForSegment(int index) const
{
    const Segment* found = segment(index);
    return found && found->enabled;
}

bool SegmentedControl::isMenuIndicatorShown(int index) const
{
    const Segment* found = segment(index);
    return found && found->menuIndicator;
}

void SegmentedControl::setSelectedSegment(int index)
{
    // An index out of range clears the selection. The action is not called here, only after a
    // press.
    m_selected = segment(index) ? index : -1;
    update();
}

void SegmentedControl::sizeToFit()
{
    resize(sizeHint());
}

QSize SegmentedControl::sizeHint() const
{
    double width = 0;
    for (int i = 0; i < segmentCount(); ++i)
        width += effectiveWidth(i);
    // Rounded up so that fractional widths still fit: 28 and 30.5 give 59. A height already set is
    // kept.
    return QSize(int(std::ceil(width)), height() > 0 ? height() : kHeight);
}

int SegmentedControl::segmentAtX(double x) const
{
    double left = 0;
    for (int i = 0; i < segmentCount(); ++i) {
        const double right = left + effectiveWidth(i);
        // The left edge belongs to a segment and the right one to its neighbour: with two segments
        // of 28, x = 28 hits the second and x = 56 hits none.
        if (x >= left && x < right)
            return i;
        left = right;
    }
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    double left = 0;
    for (int i = 0; i < segmentCount(); ++i) {
        const QRectF rect(left, 0, effectiveWidth(i), height());
        // The half-pixel inset on each side leaves a seam between neighbouring segments.
        painter.fillRect(rect.adjusted(0.5, 0.5, -0.5, -0.5),
            i == m_selected ? palette().color(QPalette::Highlight) : palette().color(QPalette::Button));
        drawIconInRect(
            painter, m_segments[size_t(i)].image, rect, !isEnabled() || !m_segments[size_t(i)].enabled);
        if (m_segments[size_t(i)].menuIndicator) {
            // A small triangle pointing down, its tip 4 in from the right and bottom edges and its
            // base 3 higher.
            const QPointF tip(rect.right() - 4, rect.bottom() - 4);
            const QPointF points[] = { tip, tip + QPointF(-3, -3), tip + QPointF(3, -3) };
            painter.setBrush(palette().color(QPalette::ButtonText));
            painter.setPen(Qt::NoPen);
            painter.drawPolygon(points, 3);
        }
        left = rect.right();
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event)
{
    const int index = segmentAtX(event->position().x());
    if (index < 0 || !m_segments[size_t(index)].enabled)
        return;
    // Selected before the menu or the action runs, so that either finds the pressed segment as the
    // current one.
    setSelectedSegment(index);
    // The menu opens only for a right press on a segment that has both a menu and its indicator;
    // the action is then not called. Any other press, a right one included, goes to the action.
    if (QMenu* menu = m_segments[size_t(index)].menu;
        menu && m_segments[size_t(index)].menuIndicator && event->button() == Qt::RightButton) {
        menu->popup(event->globalPosition().toPoint());
        return;
    }
    if (m_action)
        m_action(*this);
}

void drawIconInRect(QPainter& painter, const QIcon& icon, const QRectF& rect, bool disabled)
{
    if (icon.isNull())
        return;
    // The rectangle is widened to whole pixels, since segment edges may be fractional.
    icon.paint(&painter, rect.toAlignedRect(), Qt::AlignCenter, disabled ? QIcon::Disabled : QIcon::Normal);
}

} // namespace AppKit
