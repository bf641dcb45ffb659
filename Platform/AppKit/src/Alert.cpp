#include <AppKit/Alert.h>

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUserNotification.h>
#include <UserNotificationPresenter.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <vector>

namespace AppKit
{

namespace
{
Alert::Runner& modalRunner()
{
    static Alert::Runner runner;
    return runner;
}

QMessageBox::Icon iconOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}
} // namespace

void Alert::setModalRunner(Runner runner)
{
    modalRunner() = std::move(runner);
}

int Alert::runModal()
{
    if (modalRunner())
        return modalRunner()(*this);
    QMessageBox box;
    box.setIcon(iconOf(m_style));
    box.setText(m_message);
    box.setInformativeText(m_informative);
    const QStringList titles = m_buttons.isEmpty() ? QStringList { QStringLiteral("OK") } : m_buttons;
    std::vector<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i)
        buttons.push_back(
            box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    if (m_timeoutSeconds > 0)
        QTimer::singleShot(
            int(m_timeoutSeconds * 1000), &box, [&box, first = buttons.front()] { first->click(); });
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return AlertFirstButtonReturn + static_cast<int>(i);
    return AlertFirstButtonReturn;
}

namespace
{

QString qText(CFStringRef s)
{
    if (!s)
        return {};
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
