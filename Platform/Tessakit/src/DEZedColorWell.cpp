/*
 * Shows a colour in a small well and ties it to the shared colour panel. A left click activates
 * the well, which joins a list common to all wells and hands its colour to the panel; deactivating
 * or destroying it takes it off the list.
 */
#include <Tessakit/DEZedColorWell.h>

#include <Tessakit/DEZedColor.h>

#include <AppKit/ColorPanel.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace
{

// The wells that are active now.
std::vector<DEZedColorWell*>& activeWells()
{
    // The pointers do not own the wells; the destructor's deactivate() keeps dead ones out.
    static std::vector<DEZedColorWell*> wells;
    return wells;
}

} // namespace

DEZedColorWell::DEZedColorWell(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(24, 18);
}

DEZedColorWell::~DEZedColorWell()
{
    deactivate();
}

void DEZedColorWell::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void DEZedColorWell::activate(bool exclusive)
{
    // The loop walks a copy because deactivate() erases from the list itself, which would
    // invalidate the iteration.
    if (exclusive)
        for (DEZedColorWell* other : std::vector<DEZedColorWell*>(activeWells()))
            if (other != this)
                other->deactivate();
    // An already active well is not listed twice, but still sends its colour to the panel again.
    if (!m_active) {
        m_active = true;
        activeWells().push_back(this);
    }
    AppKit::ColorPanel& panel = AppKit::ColorPanel::sharedColorPanel();
    panel.setColor(m_color);
    panel.orderFront();
    update();
}

void DEZedColorWell::deactivate()
{
    if (!m_active)
        return;
    m_active = false;
    auto& wells = activeWells();
    wells.erase(std::remove(wells.begin(), wells.end(), this), wells.end());
    update();
}

void DEZedColorWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds(rect());
    painter.fillRect(
        bounds, m_active ? DEZedColor::controlHighlightColor() : DEZedColor::controlBackgroundColor());
    painter.setPen(DEZedColor::controlTextColor());
    painter.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillRect(bounds.adjusted(4, 4, -4, -4), m_color);
}

void DEZedColorWell::mousePressEvent(QMouseEvent* event)
{
    // Holding Shift leaves the other wells active.
    if (event->button() == Qt::LeftButton)
        activate(!(event->modifiers() & Qt::ShiftModifier));
}
