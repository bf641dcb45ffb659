#pragma once
// KQMetalView: the tagging window's opaque background, tiled with the theme's window
// background atom. A click on the background takes the keyboard from the control that has it,
// as it does in every window, and so does Escape in a menu bar it watches (installed as the bar's
// event filter). As a window it keeps the minimum size its layout gives it, at which every control
// shows, also where no window manager keeps it. Main thread only.

#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class KQMetalView : public QWidget
{
public:
    static constexpr unsigned kBackgroundAtom = 0x14000;
    static constexpr double kTileWidth = 545;

    explicit KQMetalView(QWidget* parent = nullptr);

    bool isOpaque() const { return true; }
    // Asked instead of closing the window when set: the owner decides.
    void setCloseRequestHandler(std::function<void()> handler) { m_closeRequested = std::move(handler); }

    // Told when the window becomes (YES) or stops being (NO) the active window.
    void setActivationHandler(std::function<void(bool active)> handler) { m_activation = std::move(handler); }

    // The tiles that fill bounds: kTileWidth wide, as high as bounds, from its left edge.
    static std::vector<QRectF> tilesForBounds(const QRectF& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_closeRequested;
    std::function<void(bool)> m_activation;
};
