// libFuzzer target: any bytes as what a font panel list drops, read both ways: as dragged names
// and as dragged font descriptors. What reads must write out and read back the same; anything
// else is refused.

#include <AppKit/FontCollection.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    if (const auto names = AppKit::namesFromPropertyListData(data)) {
        const auto back = AppKit::namesFromPropertyListData(AppKit::propertyListDataForNames(*names));
        if (!back || *back != *names)
            std::abort();
    }
    double points = 0;
    const auto fonts = AppKit::unarchivedFontDescriptors(data, &points);
    if (!fonts)
        return 0;
    double again = 0;
    const auto back
        = AppKit::unarchivedFontDescriptors(AppKit::archivedFontDescriptors(*fonts, points), &again);
    if (!back || *back != *fonts || again != points)
        std::abort();
    return 0;
}
