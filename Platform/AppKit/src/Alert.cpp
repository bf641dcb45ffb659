/*
 * Holds an alert's settings and hands them to a panel, made on first use, that runs as a modal
 * dialog or as a sheet. A runner given to setModalRunner() stands in for the panel on both paths,
 * so no panel is made while one is set. Core Foundation's user notifications take the same path: a
 * presenter installed at application start builds an alert, runs it and turns the pressed button
 * into a CF response.
 */
#include <AppKit/Alert.h>
#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUserNotification.h>
#include <CoreFoundation/UserNotificationPresenter.h>

#include <QApplication>
#include <QThread>

namespace AppKit
{

namespace
{
Alert::Runner& modalRunner()
{
    // Made on first call, so a runner can be set from another file's static initialiser whatever
    // the order.
    static Alert::Runner runner;
    return runner;
}

} // namespace

void Alert::setModalRunner(Runner runner)
{
    modalRunner() = std::move(runner);
}

AlertPanel& Alert::panel() const
{
    if (!m_panel)
        m_panel = PanelFactory::makeAlert();
    return *m_panel;
}

void Alert::setDontWarnDefaultsKey(const QString& key, qint64 defaultReturnCode)
{
    m_dontWarnKey = key;
    m_dontWarnCode = defaultReturnCode;
    m_hasDontWarnKey = true;
}

// Runs before each showing, because the panel is kept between runs: a setting changed since the
// last run reaches it here.
void Alert::transferTo(AlertPanel& p) const
{
    p.setAlertStyle(m_style);
    p.setMessageText(m_message);
    p.setInformativeText(m_informative);
    p.setButtonTitles(m_buttons.isEmpty() ? QStringList { QStringLiteral("OK") } : m_buttons);
    p.setTimeout(m_timeoutSeconds);
    p.setShowsHelp(m_showsHelp);
    p.setShowsSuppressionButton(m_showsSuppression);
    if (m_hasDontWarnKey)
        p.setDontWarnDefaultsKey(m_dontWarnKey, m_dontWarnCode);
}

int Alert::runModal()
{
    if (modalRunner())
        return modalRunner()(*this);
    AlertPanel& p = panel();
    transferTo(p);
    return p.runModal();
}

// With a runner set the call is synchronous: didEnd has already run when this returns, and window
// is not used.
void Alert::beginSheetModalForWindow(
    QWidget* window, std::function<void(int returnCode, void* contextInfo)> didEnd, void* contextInfo)
{
    if (modalRunner()) {
        const int code = modalRunner()(*this);
        if (didEnd)
            didEnd(code, contextInfo);
        return;
    }
    AlertPanel& p = panel();
    transferTo(p);
    p.beginSheetModalForWindow(window, std::move(didEnd), contextInfo);
}

namespace
{

QString qText(CFStringRef s)
{
    if (!s)
        return {};
    // CFStringGetCStringPtr may give null for a valid string, when its storage is not in the asked
    // encoding; the text is then copied out.
    const char* direct = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    if (direct)
        return QString::fromUtf8(direct);
    char buffer[8192] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return QString::fromUtf8(buffer);
}

// CFUserNotificationDisplayAlert's alerts, on the main thread of a widget application; elsewhere
// they answer as for the timeout.
CFOptionFlags presentUserNotification(CFTimeInterval timeout, CFStringRef header, CFStringRef message,
    CFStringRef defaultButton, CFStringRef alternateButton, CFStringRef otherButton)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())
        || QThread::currentThread() != QCoreApplication::instance()->thread())
        return kCFUserNotificationCancelResponse;
    Alert alert;
    alert.setMessageText(qText(header));
    alert.setInformativeText(qText(message));
    alert.addButtonWithTitle(defaultButton ? qText(defaultButton) : QStringLiteral("OK"));
    if (alternateButton)
        alert.addButtonWithTitle(qText(alternateButton));
    if (otherButton)
        alert.addButtonWithTitle(qText(otherButton));
    alert.setTimeout(timeout);
    // Counts the buttons from 0 in the order they were added. With only a default and an other
    // button, the other one is at 1, which is why 1 means the alternate response only when an
    // alternate button was given.
    const int pressed = alert.runModal() - AlertFirstButtonReturn;
    if (pressed == 1 && alternateButton)
        return kCFUserNotificationAlternateResponse;
    if (pressed >= 1)
        return kCFUserNotificationOtherResponse;
    return kCFUserNotificationDefaultResponse;
}

} // namespace

} // namespace AppKit

static void installUserNotificationPresenter()
{
    usernotification::InstallPresenter(&AppKit::presentUserNotification);
}
Q_COREAPP_STARTUP_FUNCTION(installUserNotificationPresenter)
