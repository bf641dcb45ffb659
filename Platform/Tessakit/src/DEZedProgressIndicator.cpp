/*
 * Shows a range of doubles on an integer QProgressBar and keeps a timer for animation. The setters
 * store their value and call sync(), which works out the bar again, while each timer tick advances
 * a step counter and asks for a repaint.
 */
#include <Tessakit/DEZedProgressIndicator.h>

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kSteps = 10000; // resolution of the integer bar underneath
}

DEZedProgressIndicator::DEZedProgressIndicator(QWidget* parent)
    : QProgressBar(parent)
    , m_heart(new QTimer(this))
{
    setTextVisible(false);
    // Integer division gives 83 ms, about twelve ticks a second.
    m_heart->setInterval(1000 / 12);
    connect(m_heart, &QTimer::timeout, this, [this] { heartBeat(nullptr); });
    sync();
}

void DEZedProgressIndicator::startAnimation()
{
    m_animating = true;
    m_heart->start();
}

void DEZedProgressIndicator::stopAnimation()
{
    m_animating = false;
    m_heart->stop();
}

void DEZedProgressIndicator::setAnimationDelay(double seconds)
{
    if (std::isfinite(seconds) && seconds > 0)
        m_heart->setInterval(static_cast<int>(std::lround(seconds * 1000)));
}

double DEZedProgressIndicator::animationDelay() const
{
    return m_heart->interval() / 1000.0;
}

void DEZedProgressIndicator::heartBeat(void*)
{
    ++m_step;
    update();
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
    // std::clamp needs ordered bounds, and the minimum may stand above the maximum while the two
    // are being set.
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
        // Qt shows an empty range, 0 to 0, as a busy bar.
        setRange(0, 0);
        return;
    }
    setRange(0, kSteps);
    const double span = m_max - m_min;
    // An empty or reversed range shows no progress. With range 0 to 4, value 1 gives 0.25 and so
    // 2500 of 10000 steps.
    const double fraction = span > 0 ? (m_value - m_min) / span : 0.0;
    setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
}
