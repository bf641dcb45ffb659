// libFuzzer target: any bytes as an image-sequence sidecar, then every answer that comes from the
// sidecar alone: frame count, frame names, field order, audio, rate and the cached frame
// information. Nothing may crash, and a frame name never leaves the sidecar's location.

#include "ImageSequenceMedia.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::optional<QVariantMap> dictionary
        = ImageSequenceMedia::parseSidecar(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)));
    if (!dictionary)
        return 0;
    // Nothing is written: the sidecar's folder does not exist.
    ImageSequenceMedia sequence(
        QUrl(QStringLiteral("imagesequence:///nonexistent-folder/ImageSequence-1")), dictionary);
    const std::uint32_t count = sequence.frameCount();
    const std::uint32_t first
        = std::uint32_t(ImageSequenceMedia::intValue(dictionary->value(QStringLiteral("firstFrame"))));
    for (const std::uint32_t frame : { first, first + count, 0u, 7u, 0xFFFFFFFFu }) {
        const QUrl url = sequence.fileURLForFrame(frame);
        if (!url.isEmpty() && url.toLocalFile().mid(sequence.location().size()).count(QLatin1Char('/')) > 1)
            std::abort();
    }
    (void)sequence.fieldOrder();
    (void)sequence.audioFileURL();
    (void)sequence.displayPath();
    // The frame information only from the sidecar's cache: the frames are not read here.
    if (dictionary->value(QStringLiteral("imageDictionary")).typeId() == QMetaType::QVariantMap) {
        (void)sequence.width();
        (void)sequence.height();
        (void)sequence.isNativePixelFormat('r4fl');
        bool dropFrame = false;
        (void)sequence.startTimeCode(&dropFrame);
        (void)sequence.durationInSeconds();
    }
    return 0;
}
