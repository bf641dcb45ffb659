#include <AppKit/ApplicationState.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Window.h>

#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>

namespace AppKit
{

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
