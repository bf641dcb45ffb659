#pragma once
// Numbers to text and back with pattern formats: "positive;zero;negative", each part made of
// "#" (an optional digit), "0" (a required digit), "," (grouping), "." (the decimal point) and
// literal characters before and after (signs, units). The decimal separator is the user
// default "NSDecimalSeparator" when set, else the locale's. Main thread only.

#include <AppKit/Formatter.h>

#include <optional>

namespace AppKit
{

class NumberFormatter : public Formatter
{
public:
    // One part of a format, taken apart once when it is set.
    struct Pattern;

    NumberFormatter();
    QString stringForObjectValue(const QVariant& value) const override;
    // Accepts an optional sign or the formats' literal prefix and suffix, digits with grouping
    // separators before the decimal separator, and at most one decimal separator (only when
    // floats are allowed); refuses values outside the limits. An empty text is a nil value.
    bool getObjectValue(QVariant* value, const QString& string, QString* error) const override;

    // Splits "positive;zero;negative" and hands the parts to the setters below.
    void setFormat(const QString& format);
    QString format() const;
    virtual void setPositiveFormat(const QString& format);
    virtual void setNegativeFormat(const QString& format);
    void setZeroFormat(const QString& format) { m_zeroFormat = format; }
    const QString& positiveFormat() const { return m_positiveFormat; }
    const QString& negativeFormat() const { return m_negativeFormat; }
    const QString& zeroFormat() const { return m_zeroFormat; }

    // No value: no limit.
    void setMinimum(std::optional<double> minimum) { m_minimum = minimum; }
    void setMaximum(std::optional<double> maximum) { m_maximum = maximum; }
    std::optional<double> minimum() const { return m_minimum; }
    std::optional<double> maximum() const { return m_maximum; }

    void setAllowsFloats(bool allows) { m_allowsFloats = allows; }
    bool allowsFloats() const { return m_allowsFloats; }

    // An explicit separator overrides the user default and the locale; empty restores them.
    void setDecimalSeparator(const QString& separator) { m_decimalSeparator = separator; }
    QString decimalSeparator() const;
    QString groupingSeparator() const;

protected:
    struct Separators {
        QString decimal;
        QString grouping;
    };
    // Both separators, read once for a caller that parses many times.
    Separators separators() const;
    bool parse(QVariant* value, const QString& string, QString* error, const Separators& separators) const;

private:
    std::shared_ptr<const Pattern> m_positivePattern;
    std::shared_ptr<const Pattern> m_negativePattern;
    QString m_positiveFormat = QStringLiteral("#,##0.###");
    QString m_negativeFormat;
    QString m_zeroFormat;
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
    bool m_allowsFloats = true;
    QString m_decimalSeparator;
};

} // namespace AppKit
