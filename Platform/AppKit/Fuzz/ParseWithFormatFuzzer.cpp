// libFuzzer target: the first line of the input is a format, the rest the text it reads (both
// UTF-8). At most as many values as the format holds are read, and reading the same text again
// gives the same values.

#include <AppKit/ParseWithFormat.h>

#include <QString>

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const qsizetype newline = input.indexOf(u'\n');
    const QString format = newline < 0 ? QStringLiteral("%ld %ld %ld") : input.left(newline);
    const QString text = newline < 0 ? input : input.mid(newline + 1);
    std::array<long, 4> values {};
    const int read = AppKit::_NSParseWithFormat(text, format, values);
    if (read < 0 || read > int(values.size()) || read > int(format.count(QStringLiteral("%ld"))))
        std::abort();
    std::array<long, 4> again {};
    if (AppKit::_NSParseWithFormat(text, format, again) != read || again != values)
        std::abort();
    return 0;
}
