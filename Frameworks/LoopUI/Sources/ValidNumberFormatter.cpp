/*
 * Judges each state of a number being typed, so that text which can still grow into a valid value
 * is let through. Setting a format or a limit updates the allowed lengths, and the keystroke check
 * combines those with the full parse, a scan of the text and the limits. Later tests in that check
 * may overturn earlier ones, so their order is part of the result.
 */
#include "ValidNumberFormatter.h"

#include "StringUtilities.h"

#include <AppKit/Sound.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

std::uint32_t ValidNumberFormatter::integerLength(double limit)
{
    // Zero has no logarithm, and an infinite or undefined limit has no usable one.
    if (limit == 0 || !std::isfinite(limit))
        return 1;
    std::uint32_t length
        = static_cast<std::uint32_t>(std::floor(std::fabs(std::log10(std::fabs(limit))))) + 1;
    if (limit < 0)
        ++length;
    return length;
}

void ValidNumberFormatter::setMinimumFromDouble(double minimum)
{
    setMinimum(minimum);
    // Assigned outright, so a limit set after the format replaces the format's length.
    m_maxLengthForMinimumValue = integerLength(minimum);
}

void ValidNumberFormatter::setMaximumFromDouble(double maximum)
{
    setMaximum(maximum);
    m_maxLengthForMaximumValue = integerLength(maximum);
}

void ValidNumberFormatter::setPositiveFormat(const QString& format)
{
    NumberFormatter::setPositiveFormat(format);
    updatePositiveFormat();
}

void ValidNumberFormatter::setNegativeFormat(const QString& format)
{
    NumberFormatter::setNegativeFormat(format);
    updateNegativeFormat();
}

void ValidNumberFormatter::updatePositiveFormat()
{
    _scanFormat(positiveFormat(), m_positive);
    // Only ever raises the length, so a format set after the limits can widen what they allowed.
    m_maxLengthForMaximumValue = std::max(m_maxLengthForMaximumValue, m_positive.maxLength);
}

void ValidNumberFormatter::updateNegativeFormat()
{
    _scanFormat(negativeFormat(), m_negative);
    m_maxLengthForMinimumValue = std::max(m_maxLengthForMinimumValue, m_negative.maxLength);
}

void ValidNumberFormatter::_scanFormat(const QString& format, ValidNumberDescription& description)
{
    description = {};
    bool fractional = false;
    for (const QChar c : format) {
        if (c == u'#' || c == u'0') {
            ++description.maxLength;
            ++(fractional ? description.maxFractional : description.maxInteger);
        } else if (c == u'.') {
            ++description.maxLength;
            fractional = true;
        } else if (c != u',') {
            ++description.maxLength;
        }
    }
}

bool ValidNumberFormatter::isPartialStringValid(const QString& s, QString*, QString* error) const
{
    const qsizetype n = s.size();
    if (n == 0)
        return true;
    QString message;
    auto answer = [&](bool ok) {
        if (!ok)
            AppKit::beep();
        if (error)
            *error = message;
        return ok;
    };

    const double lo = minimum() && !std::isnan(*minimum()) ? *minimum() : -DBL_MAX;
    const double hi = maximum() && !std::isnan(*maximum()) ? *maximum() : DBL_MAX;
    qsizetype L = std::max(m_maxLengthForMinimumValue, m_maxLengthForMaximumValue);
    const Separators both = separators();
    // The full parse gives the starting verdict, and the rules below may overturn it either way.
    bool ok = parse(nullptr, s, nullptr, both);
    const bool F = allowsFloats();

    // The scanner reads its own separator; a text typed with the formatter's separator (the
    // locale's) is scanned with that one in its place, so decimals can be typed in any locale.
    const QString& separator = both.decimal;
    QString scanned = s;
    const QChar scannerPoint = StringUtilities::typedDecimalSeparator();
    if (separator.size() == 1 && separator[0] != scannerPoint) {
        // This has to come first, or the points put in by the next line would be blanked too. With
        // "," as separator and "." as the scanner's point, "1,5" becomes "1.5", while a typed
        // "1.5" can no longer pass as a decimal.
        scanned.replace(scannerPoint, QChar(u'\uFFFD'));
        scanned.replace(separator[0], scannerPoint);
    }
    bool positive = false, integer = false, zero = false;
    const bool valid = StringUtilities::isValidPositive(scanned, &positive, &integer, &zero);

    // A minus sign alone starts a negative number wherever the minimum allows one (a field from
    // -12 to 12 as well as one from -20 to -1); the full parse still refuses it as a value.
    const bool loneMinus = lo < 0 && s == QStringLiteral("-");
    if (loneMinus) {
        ok = true;
        message = QStringLiteral("negative sign ok");
    }
    bool hasSep = false;
    qsizetype p = 0;
    if (F) {
        // Room for the decimals and their separator: 3 + 3 + 1 = 7 for a maximum of 240 with three
        // decimals.
        L += std::max(m_negative.maxFractional, m_positive.maxFractional) + 1;
        if (!integer) {
            p = separator.isEmpty() ? -1 : s.indexOf(separator);
            hasSep = p >= 0;
            p = std::max<qsizetype>(p, 0);
        }
    }
    if (!valid)
        positive = !s.startsWith(u'-');

    bool refused = false;
    // Besides the verdict this sets a flag that keeps the short-text rule below from accepting the
    // text again. A later refusal replaces the message of an earlier one.
    auto refuse = [&](const char* why) {
        ok = false;
        refused = true;
        message = QString::fromLatin1(why);
    };
    const std::uint32_t allowedFraction = positive ? m_positive.maxFractional : m_negative.maxFractional;
    if (F && hasSep && n - p - 1 > static_cast<qsizetype>(allowedFraction))
        refuse("Too many positive decimal digits");
    if (lo > 0 && valid && !positive && !zero)
        refuse("min > 0 & not positive");
    if (n == 1 && (lo > 1 || hi < 0) && s == QStringLiteral("0"))
        refuse("len=1, leading 0");
    if (!F && !integer && !loneMinus)
        refuse("floats not allowed");

    if (!refused && valid && n < L) {
        QString plain = scanned;
        plain.replace(scannerPoint, u'.');
        const double v = plain.toDouble();
        // With a negative maximum a short text may still lie above it: from -20 to -10, "-1" is on
        // its way to "-15".
        if ((v <= hi || hi < 0) && (integer || v >= lo || hasSep || zero)) {
            ok = true;
            message = QStringLiteral("OK short string");
        }
        if (positive) {
            // One more digit gives at least ten times the value. From 20 to 50, "3" can become 30,
            // but "6" would become 60.
            if (lo > v && 10 * v > hi) {
                ok = false;
                message = QStringLiteral("next char for partial will be out of range - POS");
            }
        } else if (lo > v && !zero) {
            // Further digits only move a negative number away from zero, so one below the minimum
            // cannot recover.
            ok = false;
            message = QStringLiteral("next char for partial will be out of range - NEG");
        }
    }
    if (!ok) {
        if (n == 1 && F && lo > 0 && hi > 0 && !separator.isEmpty() && s[0] == separator[0]) {
            ok = true;
            message = QStringLiteral("OK decimal for fractions");
        } else {
            return answer(false);
        }
    }
    // Comes after the short-text rule, which would have accepted such a text.
    if (n > 1 && zero && integer && positive) {
        message = QStringLiteral("too many zeros");
        return answer(false);
    }
    // Does not return, so the next test can still replace the message. Text that neither the parse
    // nor a rule above accepted has already left.
    if (n > L) {
        ok = false;
        message = QStringLiteral("Number Too Long");
    }
    if (!valid && n > 1 && !zero) {
        message = QStringLiteral("Invalid number");
        return answer(false);
    }
    return answer(ok);
}
