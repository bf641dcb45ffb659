/*
 * Turns numbers, byte counts, type codes and MIDI notes into text, and checks or compares strings
 * and paths. The number checks all go through ValidateNumberString, which accepts the decimal
 * separator from the user defaults, and the wrappers combine the flags it reports. Names with a
 * trailing count are read by getTrailingCount and raised by incrementTrailingCount.
 */
#include "StringUtilities.h"

#include "LocalizedString.h"

#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace
{

// NSString-style leading integer: blanks, a sign, digits; 0 when there is no number.
qlonglong leadingInteger(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    qlonglong value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i].unicode() - u'0');
        // Stopping above 10^15 keeps the value near 10^16 at most, well inside 64 bits, so a long
        // digit string cannot overflow.
        if (value > 1'000'000'000'000'000LL)
            break; // far beyond any count used here
    }
    return negative ? -value : value;
}

// NSString-style leading floating value with "." as the point.
double leadingDouble(const QString& s)
{
    const QByteArray latin = s.toLatin1();
    return std::strtod(latin.constData(), nullptr);
}

QChar decimalSeparator()
{
    // Read once, on first use, so a later change of the default is not seen by this process. A
    // value that is not exactly one character gives a point.
    static const QChar separator = [] {
        const QString s = Foundation::UserDefaults::standardUserDefaults().stringForKey(
            QStringLiteral("NSDecimalSeparator"));
        return s.size() == 1 ? s[0] : QChar(u'.');
    }();
    return separator;
}

QString formatNumber(double value, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

} // namespace

QChar StringUtilities::typedDecimalSeparator()
{
    return decimalSeparator();
}

// A location of -1 tells the caller there is no count, and a count of 0 is treated the same way.
// In "Take 12" with a space as delim the digits start at 5, so the answer is 12 and the range {4,
// 3} takes in the space.
qlonglong StringUtilities::getTrailingCount(const QString& string, const QString& delim, AppKit::Range* range)
{
    if (range)
        range->location = -1;
    const qsizetype at = delim.isEmpty() ? -1 : string.lastIndexOf(delim);
    if (at < 0)
        return 0;
    qsizetype digitsStart = at + delim.size();
    if (string.size() - digitsStart > 9)
        digitsStart = string.size() - 9;
    const QString digits = string.mid(digitsStart);
    const qlonglong value = leadingInteger(digits);
    if (range && value != 0) {
        range->location = digitsStart - 1;
        range->length = digits.size() + 1;
    }
    return value;
}

// "Take 9" with a space becomes "Take 10"; "Take", which has no count, becomes "Take 1".
QString StringUtilities::incrementTrailingCount(const QString& string, const QString& delim)
{
    AppKit::Range range;
    const qlonglong n = getTrailingCount(string, delim, &range);
    const QString base = (n != 0 && range.location >= 0) ? string.left(range.location) : string;
    return base + delim + QString::number(n + 1);
}

QString StringUtilities::stringFromDouble(double value, int maxDecimalPlaces)
{
    const int places = std::clamp(maxDecimalPlaces, 0, 30);
    QString text = QString::asprintf("%.*f", places, value);
    // Without a point the zeros are significant: 100 at no places must not be cut to 1. With one,
    // 2.50 becomes 2.5 and 3.00 becomes 3.
    if (!text.contains(u'.'))
        return text;
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// Accepts one leading sign, digits and one separator: with a point, ".5" and "5." pass while "+",
// "1e3" and " 5" fail. The flags are cleared first, so a refused string leaves them false.
bool ValidateNumberString(const QString& s, bool* positive, bool* integer, bool* zero)
{
    if (positive)
        *positive = false;
    if (integer)
        *integer = false;
    if (zero)
        *zero = false;
    if (s.isEmpty())
        return false;
    const QChar separator = decimalSeparator();
    bool signSeen = false, negative = false, digitSeen = false, separatorSeen = false;
    for (const QChar c : s) {
        if (c == u'+' || c == u'-') {
            if (signSeen || digitSeen || separatorSeen)
                return false;
            signSeen = true;
            negative = c == u'-';
        } else if (c >= u'0' && c <= u'9') {
            digitSeen = true;
        } else if (c == separator) {
            if (separatorSeen)
                return false;
            separatorSeen = true;
        } else {
            return false;
        }
    }
    if (!digitSeen)
        return false;
    if (zero)
        *zero = leadingInteger(s) == 0;
    if (positive) {
        // leadingDouble expects a point, so "2,5" is rewritten first.
        QString pointed = s;
        pointed.replace(separator, u'.');
        *positive = !negative && leadingDouble(pointed) != 0.0;
    }
    if (integer)
        *integer = !separatorSeen;
    return true;
}

// The answer says only that s is a number: "-3" answers true with *positive false.
bool StringUtilities::isValidPositive(const QString& s, bool* positive, bool* integer, bool* zero)
{
    return ValidateNumberString(s, positive, integer, zero);
}

bool StringUtilities::isValidNumber(const QString& s)
{
    return ValidateNumberString(s, nullptr, nullptr, nullptr);
}

bool StringUtilities::isValidInteger(const QString& s)
{
    bool integer = false;
    return ValidateNumberString(s, nullptr, &integer, nullptr) && integer;
}

bool StringUtilities::isValidPositiveInteger(const QString& s)
{
    bool positive = false, integer = false;
    return ValidateNumberString(s, &positive, &integer, nullptr) && positive && integer;
}

bool StringUtilities::isNonNegativeInteger(const QString& s)
{
    bool positive = false, integer = false, zero = false;
    // "0" is not positive, so the zero flag lets it in; "-0" passes the same way, and "-3" has
    // neither flag.
    return ValidateNumberString(s, &positive, &integer, &zero) && integer && (positive || zero);
}

QString StringUtilities::fileSizeStringForBytes(std::uint64_t bytes)
{
    auto word = [](const char* key) {
        return LocalizedString::forKeyFromBundleForClass(QString::fromLatin1(key), kRariRuvuBundleIdentifier);
    };
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(formatNumber(static_cast<double>(bytes), 0), word("bytes"));
    // Units are powers of 1024, so 2621440 bytes read as 2.50 MB. Rounding can reach the next
    // unit's size: 1048575 bytes give 1024 KB.
    const float count = static_cast<float>(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 %2").arg(formatNumber(count / 1024.0f, 0), word("KB"));
    if (bytes < 1073741824)
        return QStringLiteral("%1 %2").arg(formatNumber(count / 1048576.0f, 2), word("MB"));
    return QStringLiteral("%1 %2").arg(formatNumber(count / 1073741824.0f, 2), word("GB"));
}

QString StringUtilities::stringWithFourCharacterCode(std::uint32_t code)
{
    QString out;
    // High byte first: 0x6D646F63 gives "mdoc". Bytes outside printable ASCII become "?", so the
    // text always has four characters but cannot always be turned back into the code.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (code >> shift) & 0xFFu;
        out.append(byte >= 0x20 && byte < 0x7F ? QChar(static_cast<char16_t>(byte)) : QChar(u'?'));
    }
    return out;
}

int StringUtilities::doubleLocalizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    auto main = Foundation::Bundle::mainBundle();
    const QString ta = main->localizedStringForKey(a, {});
    const QString tb = main->localizedStringForKey(b, {});
    // Compares the translations, not the keys, by character value without case rather than by the
    // language's sort order.
    const int c = ta.compare(tb, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool StringUtilities::refersToSameFileAsPath(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    struct stat sa {
    }, sb {};
    // stat follows symbolic links, so links to one file match by device and inode. A path that
    // cannot be read answers false, though equal strings have already answered true without
    // touching the disk.
    if (::stat(a.toLocal8Bit().constData(), &sa) != 0 || ::stat(b.toLocal8Bit().constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString StringUtilities::localizedKeyStringForMIDINote(int note)
{
    static const char* const kNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    auto main = Foundation::Bundle::mainBundle();
    if (note == 0)
        return main->localizedStringForKey(QStringLiteral("none"), {});
    // The octave is dropped: 60 gives C and 61 gives C#. The second modulo brings negative notes
    // into range, -1 giving index 11, B.
    const int index = ((note % 12) + 12) % 12; // notes are 0..127; stay in the table for others
    return main->localizedStringForKey(QString::fromLatin1(kNames[index]), {});
}
