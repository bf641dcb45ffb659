// libFuzzer target: any bytes as dragged font descriptors. Descriptors that read must archive
// and read back to the same fonts and size; anything else is refused.

#include <AppKit/FontCollection.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    double points = 0;
    const auto fonts = AppKit::unarchivedFontDescriptors(data, &points);
    if (!fonts)
        return 0;
    double again = 0;
    const auto back = AppKit::unarchivedFontDescriptors(AppKit::archivedFontDescriptors(*fonts, points), &again);
    if (!back || *back != *fonts || again != points)
        std::abort();
    return 0;
}
