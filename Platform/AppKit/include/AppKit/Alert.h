#pragma once
// A modal alert with a message, an informative text and buttons. Main thread only. While a Qt
// application runs, CFUserNotificationDisplayAlert shows its alerts through this class.
// An Alert is a handle: its panel is made by the panel factory (AppKit/PanelFactory.h) when it
// is first run, so a replacement alert class serves every alert of the program. Copies share
// the panel.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace AppKit
{

class AlertPanel;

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

    // A help button; a suppression checkbox (its title from the alert's class).
    void setShowsHelp(bool shows) { m_showsHelp = shows; }
    void setShowsSuppressionButton(bool shows) { m_showsSuppression = shows; }
    // Remembers the user's choice not to be warned again under key: once chosen, the alert
    // answers defaultReturnCode without showing itself (where the alert class offers that).
    void setDontWarnDefaultsKey(const QString& key, qint64 defaultReturnCode);

    // Runs the alert and answers AlertFirstButtonReturn + the index of the button pressed.
    int runModal();
    // Shows the alert as a sheet of window; didEnd gets the button's code and contextInfo.
    void beginSheetModalForWindow(
        QWidget* window, std::function<void(int returnCode, void* contextInfo)> didEnd, void* contextInfo);

    // The panel the factory made for this alert, made on first use.
    AlertPanel& panel() const;

private:
    void transferTo(AlertPanel& panel) const;

    mutable std::shared_ptr<AlertPanel> m_panel;
    bool m_showsHelp = false;
    bool m_showsSuppression = false;
    QString m_dontWarnKey;
    qint64 m_dontWarnCode = 0;
    bool m_hasDontWarnKey = false;
    QString m_message;
    QString m_informative;
    QStringList m_buttons;
    AlertStyle m_style = AlertStyle::Warning;
    double m_timeoutSeconds = 0;
};

} // namespace AppKit
