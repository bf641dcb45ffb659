// libFuzzer target: any bytes as a saved colour list. A list that reads must write out and read
// back to the same keys and colours; anything else may only be refused.

#include <AppKit/ColorList.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    QString error;
    const auto list = AppKit::ColorList::fromPropertyListData(data, &error);
    if (!list) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const auto again = AppKit::ColorList::fromPropertyListData(list->propertyListData(), &error);
    if (!again || again->allKeys() != list->allKeys() || again->name() != list->name())
        std::abort();
    for (const QString& key : list->allKeys())
        if (again->colorWithKey(key).rgba64() != list->colorWithKey(key).rgba64())
            std::abort();
    return 0;
}
