/*
 * Shows the progress of a long task in one application-modal window. The controller keeps the
 * range, value and texts in its own members, and showValues copies them to the widgets once a
 * window exists, so the setters also work before open. The window is built on the first successful
 * open and only hidden by close, so a later open shows the same widgets again. During its work the
 * task has to call runModalSessionOnce regularly, or the window neither repaints nor takes clicks.
 */
#include "XAUProgressController.h"

#include "ui_KitProgress.h"
#include "ui_ProProgress.h"

#include <AppKit/WindowsMenu.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace
{

XAUProgressController::EventHook& eventHook()
{
    static XAUProgressController::EventHook hook;
    return hook;
}

} // namespace

// The raw pointers refer to children that setupUi creates inside widget, so they live only as long
// as it does.
struct XAUProgressController::Window {
    std::unique_ptr<QWidget> widget;
    QProgressBar* bar = nullptr;
    QLabel* mainText = nullptr;
    QLabel* secondaryText = nullptr;
    QPushButton* abort = nullptr;
    QMetaObject::Connection activation;
};

XAUProgressController::XAUProgressController() = default;
XAUProgressController::~XAUProgressController() = default;

XAUProgressController& XAUProgressController::shared()
{
    // Kept until the process ends: its window must not be destroyed after the application.
    static auto* controller = new XAUProgressController;
    return *controller;
}

QWidget* XAUProgressController::window() const
{
    return m_window ? m_window->widget.get() : nullptr;
}
QProgressBar* XAUProgressController::progressBar() const
{
    return m_window ? m_window->bar : nullptr;
}
QLabel* XAUProgressController::mainTextField() const
{
    return m_window ? m_window->mainText : nullptr;
}
QLabel* XAUProgressController::secondaryTextField() const
{
    return m_window ? m_window->secondaryText : nullptr;
}
QPushButton* XAUProgressController::abortButton() const
{
    return m_window ? m_window->abort : nullptr;
}

void XAUProgressController::setBar(double minimum, double maximum, double value)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_value = value;
    showValues();
}

void XAUProgressController::incrementBy(double delta)
{
    m_value += delta;
    showValues();
}

void XAUProgressController::setMainText(const QString& text)
{
    m_mainText = text;
    showValues();
}

void XAUProgressController::setSecondaryText(const QString& text)
{
    m_secondaryText = text;
    showValues();
}

void XAUProgressController::showValues()
{
    if (!m_window)
        return;
    // The range goes first because QProgressBar ignores a value outside its current range.
    // Fractions are cut off: 41.9 shows as 41.
    m_window->bar->setRange(int(m_minimum), int(m_maximum));
    m_window->bar->setValue(int(m_value));
    m_window->mainText->setText(m_mainText);
    m_window->secondaryText->setText(m_secondaryText);
}

void XAUProgressController::open(bool pro)
{
    m_open = true;
    // Widgets need a QApplication; without one no window is made and the values are only stored.
    // An existing window is reused, whatever pro says this time.
    if (!m_window && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_window = std::make_unique<Window>();
        m_window->widget = std::make_unique<QWidget>(nullptr, Qt::Dialog);
        if (pro) {
            Ui::ProProgress form;
            form.setupUi(m_window->widget.get());
            m_window->bar = form.progressBar;
            m_window->mainText = form.mainTextField;
            m_window->secondaryText = form.secondaryTextField;
            m_window->abort = form.abortButton;
        } else {
            Ui::KitProgress form;
            form.setupUi(m_window->widget.get());
            m_window->bar = form.progressBar;
            m_window->mainText = form.mainTextField;
            m_window->secondaryText = form.secondaryTextField;
            m_window->abort = form.abortButton;
        }
        // The progress window is no document window: the Windows menu leaves it out.
        AppKit::setExcludedFromWindowsMenu(m_window->widget.get(), true);
        QObject::connect(m_window->abort, &QPushButton::clicked, [this] { clickedAbort(); });
    }
    if (!m_window)
        return;
    showValues();
    QWidget* widget = m_window->widget.get();
    // A modality change has no effect on a visible window, so this comes before show.
    widget->setWindowModality(Qt::ApplicationModal);
    // With a free area of 1920 by 1080 at the origin and a window of 400 by 100, the new position
    // is 959 - 199 = 760 across and 539 - 49 = 490 down.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        widget->move(screen->availableGeometry().center() - widget->rect().center());
    widget->show();
    m_window->activation = QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, widget, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidBecomeActive();
        });
}

void XAUProgressController::close()
{
    m_open = false;
    if (!m_window)
        return;
    QObject::disconnect(m_window->activation);
    m_window->widget->hide();
}

void XAUProgressController::applicationDidBecomeActive()
{
    QWidget* widget = window();
    // Another modal dialog may be open on top of this one, and it must stay in front.
    if (!widget || QApplication::activeModalWidget() != widget)
        return;
    widget->raise();
    widget->activateWindow();
}

void XAUProgressController::setEventHook(EventHook hook)
{
    eventHook() = std::move(hook);
}

void XAUProgressController::runModalSessionOnce()
{
    // A hook replaces Qt's event handling entirely; an empty one falls back to handling events for
    // about 5 ms at most.
    if (eventHook())
        eventHook()();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
