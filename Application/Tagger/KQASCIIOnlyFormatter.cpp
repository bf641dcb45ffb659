/*
 * Accepts or refuses text by one test, that every character code is below 128, and decides what a
 * refusal leads to. The full and the partial check both go through isStringValid, which may raise
 * a modal alert as a side effect. Whether files are being opened is asked of the application
 * delegate at each refusal: it silences the alert and makes the full conversion strip characters
 * instead of failing.
 */
#include "KQASCIIOnlyFormatter.h"

#include "KQApplicationDelegateProtocol.h"
#include "KQMainBundle.h"

#include <AppKit/Alert.h>

#include <QScopeGuard>

#include <algorithm>

namespace
{
bool isASCII(const QString& string)
{
    // Tests UTF-16 units; both halves of a surrogate pair are far above 127, so such characters
    // are refused too.
    return std::all_of(string.begin(), string.end(), [](QChar c) { return c.unicode() < 128; });
}

bool isOpeningFile()
{
    // Without a delegate the answer is no, so refusals show the alert.
    const KQApplicationDelegateProtocol* delegate = KQApplicationDelegate();
    return delegate && delegate->isOpeningFile();
}
} // namespace

QString KQASCIIOnlyFormatter::stringForObjectValue(const QVariant& value) const
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool KQASCIIOnlyFormatter::isStringValid(const QString& string) const
{
    if (isASCII(string))
        return true;
    // The alert takes the keyboard from the field, and the field checks the text it still holds
    // again as its editing ends (the text, then its fix-up): one refused text, one alert.
    static bool alertIsUp = false;
    if (!isOpeningFile() && !alertIsUp) {
        alertIsUp = true;
        // Clears the flag on every way out, an exception from the alert included; a flag left set
        // would silence all later alerts.
        const auto down = qScopeGuard([] { alertIsUp = false; });
        AppKit::Alert alert;
        alert.setMessageText(KQLocalizedString(QStringLiteral("ERROR_INPUT")));
        alert.setInformativeText(KQLocalizedString(QStringLiteral("ERROR_MESSAGE")));
        alert.addButtonWithTitle(KQLocalizedString(QStringLiteral("ERROR_OK")));
        alert.runModal();
    }
    return false;
}

bool KQASCIIOnlyFormatter::getObjectValue(QVariant* value, const QString& string, QString* error) const
{
    if (isStringValid(string)) {
        if (value)
            *value = string;
        return true;
    }
    if (error)
        *error = KQLocalizedString(QStringLiteral("ERROR_MESSAGE"));
    if (!isOpeningFile())
        return false;
    // For example, "Café" is taken as "Caf".
    QString stripped;
    for (const QChar c : string)
        if (c.unicode() < 128)
            stripped.append(c);
    if (value)
        *value = stripped;
    return true;
}

bool KQASCIIOnlyFormatter::isPartialStringValid(
    const QString& partial, QString* newEditingString, QString* error) const
{
    // The base class decides first, so text it refuses never raises the alert.
    if (!AppKit::Formatter::isPartialStringValid(partial, newEditingString, error))
        return false;
    if (isStringValid(partial))
        return true;
    if (error)
        *error = KQLocalizedString(QStringLiteral("ERROR_MESSAGE"));
    return false;
}
