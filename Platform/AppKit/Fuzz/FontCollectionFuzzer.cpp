// libFuzzer target: any bytes as a saved font collection. A collection that reads must write
// out and read back to the same fonts; anything else may only be refused, with a reason.

#include <AppKit/FontCollection.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    QString error;
    const auto fonts = AppKit::FontCollections::descriptorsFromPropertyListData(data, &error);
    if (!fonts) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const auto again = AppKit::FontCollections::descriptorsFromPropertyListData(
        AppKit::FontCollections::propertyListData(*fonts), &error);
    if (!again || *again != *fonts)
        std::abort();
    return 0;
}
