#pragma once
// A modal alert with a message, an informative text and buttons. Main thread only. While a Qt
// application runs, CFUserNotificationDisplayAlert shows its alerts through this class.

#include <QString>
#include <QStringList>

#include <functional>

namespace AppKit
{

enum : int { AlertFirstButtonReturn = 1000, AlertSecondButtonReturn = 1001, AlertThirdButtonReturn = 1002 };

enum class AlertStyle { Warning, Informational, Critical };

class Alert
{
public:
    // What runs an alert instead of the dialog (tests answer for the user): it gets the alert and
    // answers the button code. An empty runner puts the dialog back.
    using Runner = std::function<int(const Alert&)>;
    static void setModalRunner(Runner runner);

    void setAlertStyle(AlertStyle style) { m_style = style; }
    AlertStyle alertStyle() const { return m_style; }
    void setMessageText(const QString& text) { m_message = text; }
    void setInformativeText(const QString& text) { m_informative = text; }
    // Buttons from right to left; without any, one "OK" button.
    void addButtonWithTitle(const QString& title) { m_buttons.append(title); }
    // Seconds after which the alert answers as its first (default) button; 0: it waits.
    void setTimeout(double seconds) { m_timeoutSeconds = seconds; }
    double timeout() const { return m_timeoutSeconds; }

    const QString& messageText() const { return m_message; }
    const QString& informativeText() const { return m_informative; }
    const QStringList& buttonTitles() const { return m_buttons; }

    // Runs the alert and answers AlertFirstButtonReturn + the index of the button pressed.
    int runModal();

private:
    QString m_message;
    QString m_informative;
    QStringList m_buttons;
    AlertStyle m_style = AlertStyle::Warning;
    double m_timeoutSeconds = 0;
};

} // namespace AppKit
