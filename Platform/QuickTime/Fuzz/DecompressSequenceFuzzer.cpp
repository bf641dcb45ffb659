// libFuzzer target: one frame of a codec or of uncompressed pixels, as a movie's sample holds it,
// drawn through a decompression sequence into a small port. The first byte picks the type, the
// next two the frame size (1 to 64 each); the rest is the frame. Only statuses may come back.

#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 4 || size > (1 << 20))
        return 0;
    const CodecType types[] = { 'jpeg', 'png ', '2vuy', k32ARGBPixelFormat, 'r408' };
    Handle h = NewHandleClear(Size(sizeof(ImageDescription)));
    if (!h)
        return 0;
    auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
    (*desc)->idSize = sizeof(ImageDescription);
    (*desc)->cType = types[bytes[0] % (sizeof types / sizeof types[0])];
    (*desc)->width = SInt16(1 + bytes[1] % 64);
    (*desc)->height = SInt16(1 + bytes[2] % 64);
    (*desc)->depth = 24;
    std::vector<uint8_t> pixels(32 * 32 * 4);
    GWorldPtr port = nullptr;
    const Rect bounds { 0, 0, 32, 32 };
    if (QTNewGWorldFromPtr(&port, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(), 32 * 4)
        == noErr) {
        const Rect dst { 0, 0, 32, 32 };
        const Rect src { 0, 0, (*desc)->height, (*desc)->width };
        MatrixRecord matrix;
        RectMatrix(&matrix, &src, &dst);
        ImageSequence seq = 0;
        if (DecompressSequenceBeginS(&seq, desc, nullptr, 0, port, nullptr, nullptr, &matrix, 0, nullptr, 0,
                codecMaxQuality, anyCodec)
            == noErr) {
            std::vector<char> frame(bytes + 3, bytes + size);
            DecompressSequenceFrameS(seq, frame.data(), long(frame.size()), 0, nullptr, nullptr);
            CDSequenceEnd(seq);
        }
        DisposeGWorld(port);
    }
    DisposeHandle(h);
    return 0;
}
