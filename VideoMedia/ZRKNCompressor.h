#pragma once
// A compression sequence that turns video buffers into compressed frames (DV) for a device that
// takes them. Used by one thread at a time.

#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>

#include <memory>

class ZRKNVideoBuffer;

class ZRKNCompressor : public Foundation::Object
{
public:
    // Compresses the part of the buffer the device shows (a 486-line buffer's middle 480 rows for
    // a 480-line device; an upper-first 576-line buffer from its spare row). The object is
    // answered even when the sequence could not be made.
    static std::shared_ptr<ZRKNCompressor> sequenceForVideoBuffer(
        const ZRKNVideoBuffer& buffer, const Rect& deviceRect, CompressorComponent codec);
    ~ZRKNCompressor() override;

    // Fills the buffer's compressed copy, growing it to the largest frame first.
    void compressFrameFromVideoBuffer(ZRKNVideoBuffer& buffer);
    // A new copy of the compressed frames' description; the caller disposes of it.
    ImageDescriptionHandle imageDescriptionHandle() const;
    CodecType compressionFormat() const { return m_compressionFormat; }
    long maxCompressionSize() const { return m_maxCompressionSize; }
    // Top, left, bottom, right of the rows compressed.
    const Rect& videoBufferRect() const { return m_videoBufferRect; }

private:
    void initSequenceForVideoBuffer(
        const ZRKNVideoBuffer& buffer, const Rect& deviceRect, CompressorComponent codec);

    ImageSequence m_seqID = 0;
    ImageDescriptionHandle m_imageDescriptionHandle = nullptr;
    CodecType m_compressionFormat = 0;
    long m_maxCompressionSize = 0;
    Rect m_videoBufferRect {};
};
