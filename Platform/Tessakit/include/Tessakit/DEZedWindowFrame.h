#pragma once
// The frame view of a professional window: how opaque its content draws and how thick its
// border is. Main thread only.

#include <QPointF>

class QMenu;
class QWidget;

class DEZedWindowFrame
{
public:
    double contentAlpha() const { return m_contentAlpha; }
    void setContentAlpha(double alpha) { m_contentAlpha = alpha; }
    double borderThickness() const { return m_borderThickness; }
    void setBorderThickness(double thickness) { m_borderThickness = thickness; }

private:
    double m_contentAlpha = 1.0;
    double m_borderThickness = 0;
};

// The window style bits a professional window keeps.
enum : unsigned {
    DEZedTexturedBackgroundWindowMask = 1u << 8,
    DEZedUnifiedTitleAndToolbarWindowMask = 1u << 12,
};

// The point rounded to the view's device pixels.
QPointF rasterize(const QWidget* view, const QPointF& point);
// Gives the menu the professional look.
void installProMenuImpl(QMenu* menu);
