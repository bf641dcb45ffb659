#pragma once
// A window of the professional look: a top-level Qt widget that subclasses give their own key
// handling. Main thread only.

#include <QRectF>
#include <QWidget>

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
};
