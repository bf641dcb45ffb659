#pragma once
// A linear gradient between two or more colours, spaced evenly, drawn into a rectangle at an
// angle (degrees, counter-clockwise from the x axis of the drawing's coordinates). Main thread
// only.

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRectF>

#include <cmath>
#include <vector>

namespace AppKit
{

class Gradient
{
public:
    explicit Gradient(std::vector<QColor> colors)
        : m_colors(std::move(colors))
    {
    }
    const std::vector<QColor>& colors() const { return m_colors; }

    // The first colour lies where the angle's direction starts: at 90 the bottom of a y-up
    // drawing, the top of a y-down one.
    void drawInRect(QPainter& painter, const QRectF& rect, double angleDegrees) const
    {
        if (m_colors.empty() || rect.isEmpty())
            return;
        const double radians = angleDegrees * M_PI / 180.0;
        const QPointF direction(std::cos(radians), std::sin(radians));
        // Half the rectangle's extent along the direction, so the ends touch its corners.
        const double half
            = (std::abs(direction.x()) * rect.width() + std::abs(direction.y()) * rect.height()) / 2;
        const QPointF centre = rect.center();
        QLinearGradient linear(centre - direction * half, centre + direction * half);
        const std::size_t last = m_colors.size() - 1;
        for (std::size_t i = 0; i < m_colors.size(); ++i)
            linear.setColorAt(last ? double(i) / double(last) : 0.0, m_colors[i]);
        painter.fillRect(rect, linear);
    }

private:
    std::vector<QColor> m_colors;
};

} // namespace AppKit
