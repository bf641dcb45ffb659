#include <AppKit/ApplicationState.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Window.h>

#include <Foundation/NotificationCenter.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace AppKit
{

namespace
{

// Gives the keyboard back when an alert, a sheet or a panel goes. Without a window manager
// nobody else does: the window system hands the focus to the screen's root window, keys go
// nowhere and menus find no window to act on until the user clicks one. The keyboard goes to
// the modal window still up, else to the last window the user was in.
class KeyboardReturn : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        if (event->type() == QEvent::WindowActivate && window->windowModality() == Qt::NonModal
            && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip)
            m_lastActive = window;
        else if (event->type() == QEvent::Hide && window->windowModality() != Qt::NonModal)
            // Once the window system has taken the window away.
            QTimer::singleShot(0, this, [this, gone = QPointer<QWidget>(window)] { giveBack(gone); });
        return false;
    }

private:
    void giveBack(const QPointer<QWidget>& gone)
    {
        if (gone && gone->isVisible())
            return;
        // A window the user has gone to meanwhile keeps the keyboard.
        QWidget* active = QApplication::activeWindow();
        if (active && active != gone && active->isVisible())
            return;
        QWidget* target = QApplication::activeModalWidget();
        if (!target)
            target = m_lastActive;
        if (target && target->isVisible())
            target->activateWindow();
    }

    QPointer<QWidget> m_lastActive;
};

void installKeyboardReturn()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new KeyboardReturn(app));
}

} // namespace

ModalSession::ModalSession(QWidget* panel, QWidget* hostWindow, DidEnd didEnd)
    : m_panel(panel)
    , m_didEnd(std::move(didEnd))
{
    if (!m_panel)
        return;
    if (hostWindow) {
        m_host = hostWindow->window();
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            NSWindowWillBeginSheetNotification, m_host.data());
        m_panel->setParent(hostWindow->window(), Qt::Sheet);
        m_panel->setWindowModality(Qt::WindowModal);
        m_countedSheet = true;
        detail::sheetBegan();
    } else {
        m_panel->setWindowModality(Qt::ApplicationModal);
    }
    m_panel->show();
    m_panel->raise();
}

ModalSession::~ModalSession()
{
    endModalSession();
    if (m_countedSheet)
        detail::sheetEnded();
    if (m_panel && m_panel->isVisible())
        m_panel->hide();
}

int ModalSession::runStep()
{
    if (!m_running)
        return ModalResponseAbort;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return m_stopCode;
}

void ModalSession::stopModalWithCode(int code)
{
    m_stopCode = code;
}

void ModalSession::endModalSession()
{
    m_running = false;
}

void ModalSession::endSheet(int returnCode)
{
    if (!m_sheetUp)
        return;
    m_sheetUp = false;
    if (m_countedSheet) {
        m_countedSheet = false;
        detail::sheetEnded();
    }
    if (m_didEnd)
        m_didEnd(returnCode);
    if (m_host)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            NSWindowDidEndSheetNotification, m_host.data());
}

void ModalSession::orderOut()
{
    if (m_panel)
        m_panel->hide();
}

} // namespace AppKit

static void returnKeyboardWhenModalWindowsGo()
{
    AppKit::installKeyboardReturn();
}
Q_COREAPP_STARTUP_FUNCTION(returnKeyboardWhenModalWindowsGo)
