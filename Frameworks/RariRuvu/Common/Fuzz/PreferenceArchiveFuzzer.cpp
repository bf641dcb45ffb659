// libFuzzer target: any bytes as the value of a preference that keeps a colour or a calendar
// date as a keyed archive. A value that is no such archive may only raise the unarchive error; a
// colour read back has its components in range, a date is valid.

#include "ZodiZerivazeriz.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/UserDefaults.h>

#include <cstdint>
#include <cstdlib>

namespace
{

template <class Read> void readRefusingOnlyBadArchives(Read read)
{
    try {
        read();
    } catch (const Foundation::Exception& e) {
        if (e.name() != Foundation::NSInvalidUnarchiveOperationException)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QString key = QStringLiteral("Fuzzed Archive");
    // The registration domain: nothing is written to disk.
    Foundation::UserDefaults::standardUserDefaults().registerDefaults(
        { { key, QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)) } });
    readRefusingOnlyBadArchives([&] {
        const QColor color = ZodiZerivazeriz::colorForKey(key);
        if (color.isValid()) {
            for (const float component : { color.redF(), color.greenF(), color.blueF(), color.alphaF() })
                if (!(component >= 0.0f && component <= 1.0f))
                    std::abort();
        }
    });
    readRefusingOnlyBadArchives([&] {
        const QDateTime date = ZodiZerivazeriz::calendarDateForKey(key);
        if (!date.isValid())
            std::abort();
        (void)date.toString(Qt::ISODateWithMs);
    });
    return 0;
}
