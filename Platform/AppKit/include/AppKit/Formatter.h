#pragma once
// Formatters turn values into text and back, and may check text keystroke by keystroke. A
// formatter attached to a line edit refuses every edit its partial check refuses (the field
// keeps its previous text); whether to beep is the formatter's choice. Main thread only.

#include <Foundation/Object.h>

#include <QString>
#include <QValidator>
#include <QVariant>

#include <memory>

class QLineEdit;

namespace AppKit
{

class Formatter : public Foundation::Object
{
public:
    // The text of a value; empty for values the formatter does not know.
    virtual QString stringForObjectValue(const QVariant& value) const = 0;
    // Parses a whole text. value (may be null) receives the value; error (may be null) a message.
    virtual bool getObjectValue(QVariant* value, const QString& string, QString* error) const = 0;
    // Whether the text typed so far may stay; every text by default.
    virtual bool isPartialStringValid(
        const QString& partial, QString* newEditingString, QString* error) const;
};

// Asks a formatter about each edit of a line edit.
class FormatterValidator : public QValidator
{
public:
    FormatterValidator(std::shared_ptr<Formatter> formatter, QObject* parent);
    State validate(QString& input, int& position) const override;
    const std::shared_ptr<Formatter>& formatter() const { return m_formatter; }

private:
    std::shared_ptr<Formatter> m_formatter;
};

// Installs the formatter on the field (the field owns the bridge; the bridge keeps the formatter);
// null removes it.
void setFormatter(QLineEdit* field, std::shared_ptr<Formatter> formatter);
std::shared_ptr<Formatter> formatterOf(const QLineEdit* field);

} // namespace AppKit
