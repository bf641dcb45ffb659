// libFuzzer target: an image description as a movie file stores it (the fixed header, then
// extension atoms), walked by every extension and property call. Only statuses may come back.

#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < sizeof(ImageDescription) || size > (1 << 20))
        return 0;
    Handle h = NewHandle(Size(size));
    if (!h)
        return 0;
    std::memcpy(*h, bytes, size);
    auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
    long count = 0;
    CountImageDescriptionExtensionType(desc, 0, &count);
    for (long i = 1; i <= count + 1; ++i) {
        Handle ext = nullptr;
        if (GetImageDescriptionExtension(desc, &ext, 0, i) == noErr)
            DisposeHandle(ext);
    }
    Fixed gamma = 0;
    ICMImageDescriptionGetProperty(desc, 'idsc', 'gama', sizeof gamma, &gamma, nullptr);
    UInt32 property[2] = {};
    ICMImageDescriptionGetProperty(desc, 'idsc', 'encw', 4, property, nullptr);
    ICMImageDescriptionGetProperty(desc, 'idsc', 'pasp', 8, property, nullptr);
    ICMImageDescriptionGetProperty(desc, 'idsc', 'fiel', 2, property, nullptr);
    ICMImageDescriptionSetProperty(desc, 'idsc', 'gama', sizeof gamma, &gamma);
    RemoveImageDescriptionExtension(desc, 'colr', 1);
    Handle extra = NewHandle(4);
    if (extra) {
        std::memset(*extra, 0, 4);
        AddImageDescriptionExtension(desc, extra, 'rowb');
        DisposeHandle(extra);
    }
    DisposeHandle(h);
    return 0;
}
