// libFuzzer target: the pixel aspect of an image description as a movie file stores it (the
// fixed header, then extension atoms). The ratio must always be finite and positive.

#include "ImageDescriptionAspect.h"

#include <CoreServices/MacMemory.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > (1 << 20))
        return 0;
    Handle h = NewHandle(Size(size));
    if (!h)
        return 0;
    if (size > 0)
        std::memcpy(*h, bytes, size);
    const float ratio
        = rurize::pixelAspectRatioForImageDescription(reinterpret_cast<ImageDescriptionHandle>(h));
    DisposeHandle(h);
    if (!std::isfinite(ratio) || ratio <= 0.0f)
        std::abort();
    return 0;
}
