/*
 * Lets a Formatter check what is typed into a QLineEdit, through a validator that setFormatter
 * installs and formatterOf finds again.
 */
#include <AppKit/Formatter.h>

#include <QLineEdit>

namespace AppKit
{

// Accepts all text unless a subclass overrides it.
bool Formatter::isPartialStringValid(const QString&, QString*, QString*) const
{
    return true;
}

FormatterValidator::FormatterValidator(std::shared_ptr<Formatter> formatter, QObject* parent)
    : QValidator(parent)
    , m_formatter(std::move(formatter))
{
}

QValidator::State FormatterValidator::validate(QString& input, int&) const
{
    if (!m_formatter)
        return Acceptable;
    if (!m_formatter->isPartialStringValid(input, nullptr, nullptr))
        return Invalid;
    // Text that does not convert yet may become complete with more typing, so it is Intermediate
    // rather than Invalid.
    return m_formatter->getObjectValue(nullptr, input, nullptr) ? Acceptable : Intermediate;
}

void setFormatter(QLineEdit* field, std::shared_ptr<Formatter> formatter)
{
    if (!field)
        return;
    // Fetched before the swap, since setValidator does not delete the validator it replaces.
    auto* old = dynamic_cast<const FormatterValidator*>(field->validator());
    field->setValidator(formatter ? new FormatterValidator(std::move(formatter), field) : nullptr);
    if (old && old->parent() == field)
        delete old;
}

std::shared_ptr<Formatter> formatterOf(const QLineEdit* field)
{
    auto* bridge = field ? dynamic_cast<const FormatterValidator*>(field->validator()) : nullptr;
    return bridge ? bridge->formatter() : nullptr;
}

} // namespace AppKit
