#pragma once
// A small translucent floating window that shows one value beside a control being dragged, and
// fades out over about a quarter second when closed. Its owner places it. Main thread.

#include <AppKit/Formatter.h>
#include <Foundation/Object.h>
#include <Foundation/Timer.h>

#include <QPointF>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

class DEZedPanel;
class DEZedTextField;

// The dark rounded rectangle behind the text (corners of radius 8).
class LoopHUDBackground : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class LoopHUDToolTip : public Foundation::Object
{
public:
    static constexpr double kFadeInterval = 0.025; // seconds between fade steps
    static constexpr double kFadeStep = 0.1; // alpha taken off per step

    LoopHUDToolTip();
    ~LoopHUDToolTip() override;

    DEZedPanel* window() const { return m_window; }

    std::shared_ptr<AppKit::Formatter> formatter() const;
    void setFormatter(std::shared_ptr<AppKit::Formatter> formatter);
    QString stringValue() const;
    void setStringValue(const QString& value);
    QVariant objectValue() const;
    void setObjectValue(const QVariant& value);

    // The window's origin in screen coordinates.
    QPointF position() const;
    void setPosition(const QPointF& position);

    void showWindow();
    // Starts the fade-out; the tooltip keeps itself alive until the window has closed, so its
    // owner may release it at once. The fade goes on in nested event loops (modal dialogs,
    // mouse tracking).
    void close();
    // One fade step: the alpha drops by kFadeStep; at zero the window closes.
    virtual void fadeOutTimerDidFire();

private:
    QPointer<DEZedPanel> m_window;
    DEZedTextField* m_textField = nullptr;
    void finishFade();

    std::shared_ptr<LoopHUDToolTip> m_fadeKeepAlive;
    std::shared_ptr<Foundation::Timer> m_fadeTimer;
};
