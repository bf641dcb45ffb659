// libFuzzer target: any bytes as a Kinetra project document, read as a file and asked every
// answer of its media; the answers must stay within what a frame size and a timecode can hold.

#include "CException.h"
#include "CKinetraMedia.h"
#include "FuzzInputFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const lwtest::FuzzInputFile input(bytes, size);
    if (!input.url())
        return 0;
    rurize::CSharedObjectRef<rurize::CKinetraMedia> media(new rurize::CKinetraMedia(CURLRef(input.url())));
    try {
        CTimeCode start;
        media->getDuration(&start);
    } catch (const rurize::CException&) {
        // A start at the unknown rate.
    }
    media->naturalBounds();
    media->fieldDominance();
    if (!(media->pixelAspectRatio() > 0.0))
        std::abort();
    AudioStreamBasicDescription description {};
    SInt64 frames = 0;
    media->getAudioFormat(description, frames);
    if (frames < 0)
        std::abort();
    for (int i = 0; i < media->markerCount(1); ++i) {
        CTimeCode time;
        rurize::CStringRef name;
        media->getMarker(1, i, time, name);
    }
    return 0;
}
