/*
 * Turns numbers into text and text back into numbers by patterns such as "$#,##0.00", with
 * separate patterns for positive, zero and negative values. Pattern splits a format into literal
 * affixes and digit rules; formatting uses all of it, while parsing uses just the affixes and
 * reads the digits freely. Both directions take their separators from the same lookup. The parsed
 * patterns used for reading are rebuilt whenever a positive or negative format is set, so the two
 * fields must change together.
 */
#include <AppKit/NumberFormatter.h>

#include <Foundation/UserDefaults.h>

#include <QLocale>

#include <cmath>

namespace AppKit
{

namespace
{

bool isPatternCharacter(QChar c)
{
    return c == u'#' || c == u'0' || c == u',' || c == u'.';
}

} // namespace

// One part of a pattern format, taken apart.
struct NumberFormatter::Pattern {
    // For "$#,##0.00" the prefix is "$", the suffix is empty, grouping is on, and one integer
    // digit and exactly two fraction digits are required.
    QString prefix;
    QString suffix;
    int minimumIntegerDigits = 0;
    int minimumFractionDigits = 0;
    int maximumFractionDigits = 0;
    bool grouping = false;
    bool hasDigits = false;

    explicit Pattern(const QString& format)
    {
        qsizetype i = 0;
        while (i < format.size() && !isPatternCharacter(format[i]))
            prefix += format[i++];
        bool fraction = false;
        for (; i < format.size() && isPatternCharacter(format[i]); ++i) {
            const QChar c = format[i];
            if (c == u'.') {
                fraction = true;
            } else if (c == u',') {
                // A comma after the decimal point is passed over and doesn't turn grouping on.
                grouping = grouping || !fraction;
            } else {
                hasDigits = true;
                if (fraction) {
                    ++maximumFractionDigits;
                    // The last 0 sets the minimum, counting any # before it: "0.0#0" requires
                    // three fraction digits.
                    if (c == u'0')
                        minimumFractionDigits = maximumFractionDigits;
                } else if (c == u'0') {
                    ++minimumIntegerDigits;
                }
            }
        }
        // Everything after the first run of pattern characters is literal, even if it holds more
        // of them.
        suffix = format.mid(i);
    }
};

namespace
{

using Pattern = NumberFormatter::Pattern;

// Expects a magnitude without a sign; the caller supplies the sign or a pattern whose affixes show
// it.
QString formatWithPattern(
    double magnitude, const Pattern& pattern, bool allowsFloats, const QString& point, const QString& group)
{
    // A format without digits stands as plain text, so a zero format of "none" prints just that.
    if (!pattern.hasDigits)
        return pattern.prefix + pattern.suffix;
    const int maxFraction = allowsFloats ? pattern.maximumFractionDigits : 0;
    // QString::number() rounds to the given digits and writes "." in any locale, so the split
    // below can rely on it. The local separator goes in at the end.
    QString digits = QString::number(magnitude, 'f', maxFraction);
    QString integer = digits.section(u'.', 0, 0);
    QString fraction = digits.section(u'.', 1, 1);
    // Optional digits lose their trailing zeros: 1.5 in "0.0##" starts as "1.500" and ends as
    // "1.5".
    while (fraction.size() > pattern.minimumFractionDigits && fraction.endsWith(u'0'))
        fraction.chop(1);
    // With "#.##", 0.5 becomes ".5". A plain 0 keeps its digit, or nothing would be left to show.
    if (integer == QStringLiteral("0") && pattern.minimumIntegerDigits == 0 && !fraction.isEmpty())
        integer.clear();
    while (integer.size() < pattern.minimumIntegerDigits)
        integer.prepend(u'0');
    if (pattern.grouping && !group.isEmpty())
        for (qsizetype at = integer.size() - 3; at > 0; at -= 3)
            integer.insert(at, group);
    QString text = pattern.prefix + integer;
    if (!fraction.isEmpty())
        text += point + fraction;
    return text + pattern.suffix;
}

bool stripAffixes(QString& body, const QString& prefix, const QString& suffix)
{
    // Empty affixes match any text and would say nothing about the sign, so they count as no match
    // and parse() looks for a leading sign instead.
    if (prefix.isEmpty() && suffix.isEmpty())
        return false;
    // The length test keeps one stretch of text from serving as both prefix and suffix.
    if (!body.startsWith(prefix) || !body.endsWith(suffix) || body.size() < prefix.size() + suffix.size())
        return false;
    body = body.mid(prefix.size(), body.size() - prefix.size() - suffix.size());
    return true;
}

} // namespace

NumberFormatter::NumberFormatter()
{
    // parse() uses m_positivePattern without a null check, so it must exist from the start.
    // m_negativePattern is checked there and may be null.
    m_positivePattern = std::make_shared<const Pattern>(m_positiveFormat);
}

void NumberFormatter::setPositiveFormat(const QString& format)
{
    m_positiveFormat = format;
    m_positivePattern = std::make_shared<const Pattern>(format);
}

void NumberFormatter::setNegativeFormat(const QString& format)
{
    m_negativeFormat = format;
    m_negativePattern = std::make_shared<const Pattern>(format);
}

NumberFormatter::Separators NumberFormatter::separators() const
{
    return { decimalSeparator(), groupingSeparator() };
}

QString NumberFormatter::decimalSeparator() const
{
    // The formatter's own separator comes first, then the user default, then the locale.
    if (!m_decimalSeparator.isEmpty())
        return m_decimalSeparator;
    const QString user
        = Foundation::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("NSDecimalSeparator"));
    return user.isEmpty() ? QLocale().decimalPoint() : user;
}

QString NumberFormatter::groupingSeparator() const
{
    const QString user = Foundation::UserDefaults::standardUserDefaults().stringForKey(
        QStringLiteral("NSThousandSeparator"));
    return user.isEmpty() ? QLocale().groupSeparator() : user;
}

void NumberFormatter::setFormat(const QString& format)
{
    const QStringList parts = format.split(u';');
    setPositiveFormat(parts.value(0));
    // Three parts are positive, zero and negative, in that order; with two, the second is the
    // negative format.
    if (parts.size() == 3) {
        m_zeroFormat = parts[1];
        setNegativeFormat(parts[2]);
    } else if (parts.size() == 2) {
        setNegativeFormat(parts[1]);
    }
}

QString NumberFormatter::format() const
{
    QString text = m_positiveFormat;
    if (!m_zeroFormat.isEmpty())
        text += u';' + m_zeroFormat;
    if (!m_negativeFormat.isEmpty())
        text += u';' + m_negativeFormat;
    return text;
}

QString NumberFormatter::stringForObjectValue(const QVariant& value) const
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Strings are refused even when they would convert to a number. They, infinities and NaN give
    // a null string.
    if (!ok || !std::isfinite(v) || value.typeId() == QMetaType::QString)
        return {};
    const QString point = decimalSeparator();
    const QString group = groupingSeparator();
    if (v == 0 && !m_zeroFormat.isEmpty())
        return formatWithPattern(0, Pattern(m_zeroFormat), m_allowsFloats, point, group);
    if (v < 0) {
        // A negative format shows the sign through its own text, so -5 in "(0)" becomes "(5)".
        // Without one, a minus goes before the whole positive text: "-$5".
        if (!m_negativeFormat.isEmpty())
            return formatWithPattern(-v, Pattern(m_negativeFormat), m_allowsFloats, point, group);
        return u'-' + formatWithPattern(-v, Pattern(m_positiveFormat), m_allowsFloats, point, group);
    }
    return formatWithPattern(v, Pattern(m_positiveFormat), m_allowsFloats, point, group);
}

bool NumberFormatter::getObjectValue(QVariant* value, const QString& string, QString* error) const
{
    return parse(value, string, error, separators());
}

bool NumberFormatter::parse(
    QVariant* value, const QString& string, QString* error, const Separators& separators) const
{
    auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    QString body = string.trimmed();
    // Blank text is valid input and means no value, so it succeeds with an invalid variant and
    // skips the range checks.
    if (body.isEmpty()) {
        if (value)
            *value = QVariant();
        return true;
    }
    bool negative = false;
    // The negative affixes must be tried first. With "$0;$-0", the positive prefix would also
    // match "$-5" and leave "-5", which the digit loop rejects.
    if (m_negativePattern && stripAffixes(body, m_negativePattern->prefix, m_negativePattern->suffix)) {
        negative = true;
    } else if (!stripAffixes(body, m_positivePattern->prefix, m_positivePattern->suffix)) {
        if (body.startsWith(u'-') || body.startsWith(u'+')) {
            negative = body[0] == u'-';
            body.remove(0, 1);
        }
    }
    const QString& point = separators.decimal;
    const QString& group = separators.grouping;
    QString plain;
    bool digitSeen = false, pointSeen = false;
    for (qsizetype i = 0; i < body.size();) {
        const QChar c = body[i];
        if (c >= u'0' && c <= u'9') {
            plain += c;
            digitSeen = true;
            ++i;
        } else if (!point.isEmpty() && body.mid(i, point.size()) == point && !pointSeen) {
            // Without floats the separator itself is an error, even in "5.0".
            if (!m_allowsFloats)
                return fail(QStringLiteral("Floating point numbers are not permitted"));
            plain += u'.';
            pointSeen = true;
            i += point.size();
        } else if (!group.isEmpty() && !pointSeen && digitSeen && body.mid(i, group.size()) == group) {
            // Separators may be longer than one character. They are skipped wherever they follow a
            // digit in the integer part, without checking group sizes, so "1,2,3" reads as 123.
            i += group.size();
        } else {
            return fail(QStringLiteral("Invalid number"));
        }
    }
    // Catches text such as a lone decimal separator, which passes the loop without a digit.
    if (!digitSeen)
        return fail(QStringLiteral("Invalid number"));
    double v = plain.toDouble();
    if (negative)
        v = -v;
    // The limits are inclusive and apply to the signed value. *value is left alone on any failure.
    if (m_minimum && v < *m_minimum)
        return fail(QStringLiteral("Fell short of minimum"));
    if (m_maximum && v > *m_maximum)
        return fail(QStringLiteral("Maximum exceeded"));
    if (value)
        *value = v;
    return true;
}

} // namespace AppKit
