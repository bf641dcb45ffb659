#include <AppKit/ParseWithFormat.h>

#include <limits>

namespace AppKit
{

namespace
{

void skipSpace(QStringView text, qsizetype& at)
{
    while (at < text.size() && text[at].isSpace())
        ++at;
}

// A decimal number at text[at], kept inside long's range; false (at unchanged) when there is
// none or it does not fit.
bool readLong(QStringView text, qsizetype& at, long& value)
{
    qsizetype i = at;
    skipSpace(text, i);
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const qsizetype digitsFrom = i;
    // Accumulated as a negative number, whose range is the larger one.
    long magnitude = 0;
    const long lowest = std::numeric_limits<long>::min();
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const long digit = text[i].unicode() - u'0';
        if (magnitude < (lowest + digit) / 10)
            return false;
        magnitude = magnitude * 10 - digit;
    }
    if (i == digitsFrom)
        return false;
    if (!negative && magnitude == lowest)
        return false;
    value = negative ? magnitude : -magnitude;
    at = i;
    return true;
}

} // namespace

int _NSParseWithFormat(QStringView text, QStringView format, std::span<long> values)
{
    int read = 0;
    qsizetype at = 0;
    for (qsizetype f = 0; f < format.size();) {
        if (format.mid(f).startsWith(u"%ld")) {
            if (std::size_t(read) >= values.size() || !readLong(text, at, values[std::size_t(read)]))
                break;
            ++read;
            f += 3;
        } else if (format[f].isSpace()) {
            skipSpace(text, at);
            ++f;
        } else {
            if (at >= text.size() || text[at] != format[f])
                break;
            ++at;
            ++f;
        }
    }
    return read;
}

} // namespace AppKit
