// libFuzzer target: any bytes as the stored archive of a host's user dictionary. What reads as a
// dictionary archives again and reads back the same; anything else reads as absent.

#include "XAUUserDict.h"

#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool registered = [] {
        XAUUserDictProxy::registerArchiveClass();
        return true;
    }();
    (void)registered;
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const auto proxy = XAUUserDictProxy::unarchive(data);
    if (!proxy)
        return 0;
    QByteArray again;
    try {
        again = Foundation::KeyedArchiver::archivedDataWithRootObject(proxy);
    } catch (...) {
        return 0; // a value the archiver cannot write back (a foreign object inside)
    }
    const auto reread = XAUUserDictProxy::unarchive(again);
    if (!reread || reread->dictionary() != proxy->dictionary())
        std::abort();
    return 0;
}
