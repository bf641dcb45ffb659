// libFuzzer target: outside bytes that reach the movie layer's components. The input is a data
// reference handed to the IO-stream data handler (set, read back, compared, made temporary)
// and, split at its middle, a component's published pixel-format list. No file is touched.
// Only results may come back.

#include "CIOStreamDataHandler.h"
#include "MovieToolbox.h"

#include <CoreServices/MacMemory.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

Handle handleOf(const uint8_t* bytes, size_t size)
{
    Handle h = NewHandle(Size(size));
    if (h && size)
        std::memcpy(*h, bytes, size);
    return h;
}

ComponentResult idleEntry(ComponentParameters* cp, Handle)
{
    return cp->what == kComponentOpenSelect || cp->what == kComponentCloseSelect ? 0 : badComponentSelector;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > (1 << 16))
        return 0;
    rurize::registerIOStreamDataHandler();
    ComponentInstance dh = OpenDefaultComponent(dataHandlerComponentType, 'cios');
    if (!dh)
        return 0;
    Handle ref = handleOf(bytes, size);
    Handle half = handleOf(bytes, size / 2);
    DataHSetDataRef(dh, ref);
    Handle back = nullptr;
    if (DataHGetDataRef(dh, &back) == noErr)
        DisposeHandle(back);
    Boolean equal = false;
    DataHCompareDataRef(dh, ref, &equal);
    DataHCompareDataRef(dh, half, &equal);
    long flags = 0;
    DataHCanUseDataRef(dh, ref, &flags);
    DataHUseTemporaryDataRef(dh, 0);
    if (DataHGetDataRef(dh, &back) == noErr)
        DisposeHandle(back);
    CloseComponent(dh);

    static Component listed = [] {
        ComponentDescription d { 'imco', 'fuzz', 'test', 0, 0 };
        return RegisterComponent(&d, idleEntry, 0, nullptr, nullptr, nullptr);
    }();
    const size_t split = size / 2;
    if (SetComponentPublicResource(listed, 'cpix', 1, bytes + split, Size(size - split)) == noErr) {
        OSType format = 0;
        if (split >= sizeof format)
            std::memcpy(&format, bytes, sizeof format);
        rurize::componentSupportsPixelFormat(listed, format);
    }
    DisposeHandle(ref);
    DisposeHandle(half);
    return 0;
}
