/*
 * Builds QColor and QBrush values from floating-point components, forcing each component into 0 to
 * 1 first, so 1.2 counts as 1 and -0.5 as 0.
 */
#include <AppKit/Color.h>

#include <algorithm>

namespace AppKit
{

namespace
{
double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}
} // namespace

QColor colorWithCalibratedRGB(double red, double green, double blue, double alpha)
{
    return QColor::fromRgbF(static_cast<float>(clamp01(red)), static_cast<float>(clamp01(green)),
        static_cast<float>(clamp01(blue)), static_cast<float>(clamp01(alpha)));
}

QColor colorWithCalibratedWhite(double white, double alpha)
{
    return colorWithCalibratedRGB(white, white, white, alpha);
}

QColor blackColor()
{
    return colorWithCalibratedRGB(0, 0, 0, 1);
}

// Works on a copy; the colour passed in stays as it is.
QColor colorWithAlphaComponent(const QColor& color, double alpha)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(clamp01(alpha)));
    return c;
}

// A null image gives a brush that paints nothing.
QBrush patternColorWithImage(const QImage& tile)
{
    if (tile.isNull())
        return QBrush(Qt::NoBrush);
    return QBrush(tile);
}

} // namespace AppKit
