#pragma once
// A window of the professional look: a top-level Qt widget that subclasses give their own key
// handling. Main thread only.

#include <Tessakit/DEZedWindowFrame.h>

#include <QRectF>
#include <QSize>
#include <QWidget>

#include <memory>

class QPainter;

class DEZedWindow : public QWidget
{
public:
    explicit DEZedWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window)
        : QWidget(parent, flags | Qt::Window)
    {
    }

    // A window's content rectangle for its frame rectangle, and back, in the same coordinates.
    // The window manager draws the title bar and borders outside the window's own area, so the
    // two are the same rectangle.
    static QRectF contentRectForFrameRect(const QRectF& frameRect) { return frameRect; }
    static QRectF frameRectForContentRect(const QRectF& contentRect) { return contentRect; }

    // The style bits (DEZedWindowFrame.h); a toolbar's look depends on them.
    unsigned styleMask() const { return m_styleMask; }
    void setStyleMask(unsigned mask) { m_styleMask = mask; }
    bool snapsToEdges() const { return m_snapsToEdges; }
    void setSnapsToEdges(bool snaps) { m_snapsToEdges = snaps; }
    // A window of the classic look's large variant.
    bool isClassicLarge() const { return m_classicLarge; }
    void setClassicLarge(bool large) { m_classicLarge = large; }
    DEZedWindowFrame* _borderView() const { return m_frame.get(); }
    // Draws the crease under a toolbar along the top of rect (the bottom when not flipped).
    void _drawCrease(QPainter& painter, const QRectF& rect, bool flipped) const;

private:
    unsigned m_styleMask = 0;
    bool m_snapsToEdges = false;
    bool m_classicLarge = false;
    std::unique_ptr<DEZedWindowFrame> m_frame = std::make_unique<DEZedWindowFrame>();
};

// The frame view of a window of the professional look. The window system draws the frame here,
// so the view keeps the frame's settings and turns resizability into the window's size limits:
// a window that cannot be resized has equal minimum and maximum sizes. Main thread only.
class DEZedWindowFrame
{
public:
    // Makes the frame view of a window class: each window class answers its own maker.
    using Maker
        = std::unique_ptr<DEZedWindowFrame> (*)(const QRectF& frame, unsigned styleMask, QWidget* owner);
    static std::unique_ptr<DEZedWindowFrame> make(const QRectF& frame, unsigned styleMask, QWidget* owner);

    DEZedWindowFrame(const QRectF& frame, unsigned styleMask, QWidget* owner);
    virtual ~DEZedWindowFrame() = default;

    unsigned styleMask() const { return m_styleMask; }
    QWidget* owner() const { return m_owner; }
    void setResizeIndicatorSize(double size) { m_resizeIndicatorSize = size; }
    double resizeIndicatorSize() const { return m_resizeIndicatorSize; }
    void setIsResizable(bool resizable);
    bool isResizable() const { return m_resizable; }
    // The owner's minimum size while it can be resized (kept for later while it cannot).
    void setMinSize(const QSize& size);
    QSize minSize() const { return m_minSize; }
    // The owner took a new size (its limits lifted for it): its limits are set again, so that one
    // that cannot be resized keeps exactly that size.
    void ownerDidResize();

private:
    void apply();

    unsigned m_styleMask;
    QWidget* m_owner;
    double m_resizeIndicatorSize = 0;
    bool m_resizable = true;
    QSize m_minSize;
};
