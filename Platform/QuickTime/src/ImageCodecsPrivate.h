#pragma once
// What the decompression sequences share with the codec components.

#include <QuickTime/ImageCompression.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quicktime
{

// The libswscale layout of a pixel format; AV_PIX_FMT_NONE for one it lacks.
AVPixelFormat avFormatOfPixelFormat(OSType pixelFormat);
// The decoder behind a codec type; AV_CODEC_ID_NONE when there is none.
AVCodecID decoderIdOf(CodecType type);
// BT.709 when the description's 'colr' extension names matrix 1, else BT.601.
bool uses709(ImageDescriptionHandle desc);
// Registers the codec components (once), so that searches for them find them.
void registerImageCodecs();
// Ends a decompression sequence; false for an id that names none.
bool endDecompressionSequence(ImageSequence seqID);

} // namespace quicktime
