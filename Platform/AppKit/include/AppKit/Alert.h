#pragma once
// A modal alert with a message, an informative text and buttons. Main thread only.

#include <QString>
#include <QStringList>

namespace AppKit
{

enum : int { AlertFirstButtonReturn = 1000, AlertSecondButtonReturn = 1001, AlertThirdButtonReturn = 1002 };

class Alert
{
public:
    void setMessageText(const QString& text) { m_message = text; }
    void setInformativeText(const QString& text) { m_informative = text; }
    // Buttons from right to left; without any, one "OK" button.
    void addButtonWithTitle(const QString& title) { m_buttons.append(title); }

    const QString& messageText() const { return m_message; }
    const QString& informativeText() const { return m_informative; }
    const QStringList& buttonTitles() const { return m_buttons; }

    // Runs the alert and answers AlertFirstButtonReturn + the index of the button pressed.
    int runModal();

private:
    QString m_message;
    QString m_informative;
    QStringList m_buttons;
};

} // namespace AppKit
