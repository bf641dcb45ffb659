#pragma once
// KQASCIIOnlyFormatter: admits text of character codes 0 to 127 only, as the loop description's
// text fields store it. A refused text shows the "ERROR_INPUT" alert, except while files are
// being added to the list (the application delegate's isOpeningFile): then the alert would
// interrupt the adding, so the whole text is taken without the characters it cannot store.
// Main thread only.

#include <AppKit/Formatter.h>

class KQASCIIOnlyFormatter : public AppKit::Formatter
{
public:
    // The string itself; empty for other values.
    QString stringForObjectValue(const QVariant& value) const override;
    // Every character code 0 to 127 (the empty string too); otherwise NO, after the alert unless
    // files are being added or the alert is up already.
    bool isStringValid(const QString& string) const;
    // A valid string as it is; while files are being added an invalid one without its other
    // characters; else NO. error gets "ERROR_MESSAGE" for an invalid string.
    bool getObjectValue(QVariant* value, const QString& string, QString* error) const override;
    bool isPartialStringValid(
        const QString& partial, QString* newEditingString, QString* error) const override;
};
