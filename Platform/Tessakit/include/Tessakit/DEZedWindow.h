#pragma once
// A window of the professional look: a top-level Qt widget that subclasses give their own key
// handling. Main thread only.

#include <Tessakit/DEZedWindowFrame.h>

#include <QRectF>
#include <QSize>
#include <QWidget>

#include <memory>

class DEZedViewModule;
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
    // The module the user works in (not retained); null when none was set or it is gone.
    std::shared_ptr<DEZedViewModule> activeModule() const { return m_activeModule.lock(); }
    void setActiveModule(const std::shared_ptr<DEZedViewModule>& module) { m_activeModule = module; }
    // The key window's active module; null while no such window is key or it has none.
    static std::shared_ptr<DEZedViewModule> keyWindowActiveModule();
    // Draws the crease under a toolbar along the top of rect (the bottom when not flipped).
    void _drawCrease(QPainter& painter, const QRectF& rect, bool flipped) const;

private:
    unsigned m_styleMask = 0;
    bool m_snapsToEdges = false;
    bool m_classicLarge = false;
    std::weak_ptr<DEZedViewModule> m_activeModule;
    std::unique_ptr<DEZedWindowFrame> m_frame = std::make_unique<DEZedWindowFrame>();
};
