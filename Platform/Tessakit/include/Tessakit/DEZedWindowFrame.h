#pragma once
// The frame view of a window of the professional look: how opaque its content draws, how thick
// its border is, and its resizability. The window system draws the frame here, so the view turns
// resizability into the window's size limits: a window that cannot be resized has equal minimum
// and maximum sizes. Main thread only.

#include <QPointF>
#include <QRectF>
#include <QSize>

#include <memory>

class QMenu;
class QWidget;

class DEZedWindowFrame
{
public:
    // Makes the frame view of a window class: each window class answers its own maker.
    using Maker
        = std::unique_ptr<DEZedWindowFrame> (*)(const QRectF& frame, unsigned styleMask, QWidget* owner);
    static std::unique_ptr<DEZedWindowFrame> make(const QRectF& frame, unsigned styleMask, QWidget* owner);

    DEZedWindowFrame() = default; // not yet tied to a window
    DEZedWindowFrame(const QRectF& frame, unsigned styleMask, QWidget* owner);
    virtual ~DEZedWindowFrame() = default;

    double contentAlpha() const { return m_contentAlpha; }
    void setContentAlpha(double alpha) { m_contentAlpha = alpha; }
    double borderThickness() const { return m_borderThickness; }
    void setBorderThickness(double thickness) { m_borderThickness = thickness; }

    unsigned styleMask() const { return m_styleMask; }
    QWidget* owner() const { return m_owner; }
    void setResizeIndicatorSize(double size) { m_resizeIndicatorSize = size; }
    double resizeIndicatorSize() const { return m_resizeIndicatorSize; }
    void setIsResizable(bool resizable);
    bool isResizable() const { return m_resizable; }
    // The owner's minimum size while it can be resized (kept for later while it cannot).
    void setMinSize(const QSize& size);
    QSize minSize() const { return m_minSize; }

private:
    void apply();

    unsigned m_styleMask = 0;
    QWidget* m_owner = nullptr;
    double m_resizeIndicatorSize = 0;
    bool m_resizable = true;
    QSize m_minSize;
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
