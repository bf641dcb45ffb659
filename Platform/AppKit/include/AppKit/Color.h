#pragma once
// Colours and pattern colours of the drawing code.

#include <QBrush>
#include <QColor>
#include <QImage>

namespace AppKit
{

// Components in 0..1.
QColor colorWithCalibratedRGB(double red, double green, double blue, double alpha = 1.0);
QColor colorWithCalibratedWhite(double white, double alpha = 1.0);
QColor blackColor();
// The colour with another alpha (0..1), as colorWithAlphaComponent does.
QColor colorWithAlphaComponent(const QColor& color, double alpha);
// A brush that tiles the image; a null image gives a brush that draws nothing.
QBrush patternColorWithImage(const QImage& tile);

} // namespace AppKit
