#include <Tessakit/DEZedProgressIndicator.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kSteps = 10000; // resolution of the integer bar underneath
}

DEZedProgressIndicator::DEZedProgressIndicator(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    sync();
}

void DEZedProgressIndicator::setMinValue(double value)
{
    if (std::isfinite(value))
        m_min = value;
    sync();
}

void DEZedProgressIndicator::setMaxValue(double value)
{
    if (std::isfinite(value))
        m_max = value;
    sync();
}

void DEZedProgressIndicator::setDoubleValue(double value)
{
    if (!std::isfinite(value))
        return;
    m_value = std::clamp(value, std::min(m_min, m_max), std::max(m_min, m_max));
    sync();
}

void DEZedProgressIndicator::setIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    sync();
}

void DEZedProgressIndicator::sync()
{
    if (m_indeterminate) {
        setRange(0, 0);
        return;
    }
    setRange(0, kSteps);
    const double span = m_max - m_min;
    const double fraction = span > 0 ? (m_value - m_min) / span : 0.0;
    setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
}
