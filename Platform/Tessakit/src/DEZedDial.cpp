/*
 * Adapts QDial, which holds whole steps, to a fractional value between two limits. Values set from
 * code are clamped and shown rounded; a turn by hand stores the whole step and sends the action.
 */
#include <Tessakit/DEZedDial.h>

#include <algorithm>
#include <cmath>

DEZedDial::DEZedDial(QWidget* parent)
    : QDial(parent)
{
    setWrapping(true);
    syncPosition();
    // A turn by hand: the whole step QDial holds becomes the value.
    connect(this, &QDial::valueChanged, this, [this](int position) {
        if (m_syncing)
            return;
        m_value = std::clamp(double(position), m_min, m_max);
        if (m_target && !m_action.isEmpty())
            m_target->performAction(m_action, this);
    });
}

void DEZedDial::setMinValue(double value)
{
    if (!std::isfinite(value))
        return;
    m_min = value;
    // Moving one limit past the other drags that one along, keeping the order std::clamp needs.
    m_max = std::max(m_max, m_min);
    setDoubleValue(m_value);
}

void DEZedDial::setMaxValue(double value)
{
    if (!std::isfinite(value))
        return;
    m_max = value;
    m_min = std::min(m_min, m_max);
    setDoubleValue(m_value);
}

void DEZedDial::setDoubleValue(double value)
{
    if (std::isfinite(value))
        m_value = std::clamp(value, m_min, m_max);
    syncPosition();
}

void DEZedDial::syncPosition()
{
    m_syncing = true;
    // Rounding inwards keeps steps within the limits: 0.5 to 9.5 gives 1 to 9.
    setRange(int(std::ceil(m_min)), int(std::floor(m_max)));
    setValue(int(std::lround(m_value)));
    m_syncing = false;
}
