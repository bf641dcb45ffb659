/*
 * Wraps one QuickTime compression sequence and the image description that goes with it. The
 * factory sets everything up at once: it picks the rows to compress, begins the sequence, rewrites
 * the description to the device's size and asks for the largest possible frame size. Each later
 * frame is compressed from a buffer's GWorld into that same buffer's compressed storage, which is
 * grown to that largest size beforehand. The rows chosen at setup apply to each frame, so later
 * buffers need the same geometry as the first.
 */
#include "ZRKNCompressor.h"

#include "OutputLog.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>

#include <new>

using videomedia::outputLog;

std::shared_ptr<ZRKNCompressor> ZRKNCompressor::sequenceForVideoBuffer(
    const ZRKNVideoBuffer& buffer, const Rect& deviceRect, CompressorComponent codec)
{
    // The non-throwing new yields an empty pointer when memory runs out, which is the one case
    // where the caller gets no object.
    auto compressor = std::shared_ptr<ZRKNCompressor>(new (std::nothrow) ZRKNCompressor);
    if (compressor)
        compressor->initSequenceForVideoBuffer(buffer, deviceRect, codec);
    return compressor;
}

void ZRKNCompressor::initSequenceForVideoBuffer(
    const ZRKNVideoBuffer& buffer, const Rect& deviceRect, CompressorComponent codec)
{
    if (!m_imageDescriptionHandle)
        m_imageDescriptionHandle
            = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    // Ends a sequence left from an earlier setup, because the id is about to be overwritten and
    // could not be ended afterwards.
    if (m_seqID) {
        CDSequenceEnd(m_seqID);
        m_seqID = 0;
    }
    ComponentDescription d {};
    // Without a codec, or when its information cannot be read, the format keeps its earlier value,
    // 0 on a new object.
    if (codec && GetComponentInfo(codec, &d, nullptr, nullptr, nullptr) == noErr)
        m_compressionFormat = d.componentSubType;

    const SInt32 height = buffer.height(), width = buffer.width();
    m_videoBufferRect = { 0, 0, short(height), short(width) };
    // Rows 4 to 483 of 486 are kept, which drops four at the top and two at the bottom. The
    // 243-row case is the same cut at half height: rows 2 to 241, 240 in all.
    if (height == 486 && deviceRect.bottom == 480)
        m_videoBufferRect.top = 4, m_videoBufferRect.bottom = 484;
    else if (height == 243 && deviceRect.bottom == 480)
        m_videoBufferRect.top = 2, m_videoBufferRect.bottom = 242;
    else if (height == 576 && deviceRect.bottom == 576) {
        ImageDescriptionHandle description = buffer.imageDescriptionHandle();
        // Starting one row higher keeps 576 rows but moves each down by one in the compressed
        // picture: buffer row 0 becomes row 1, so the two fields trade places.
        if (description && ZRKNVideoBuffer::firstFieldIsUpperForImageDescription(description))
            m_videoBufferRect.top = -1, m_videoBufferRect.bottom = 575;
        // The buffer hands out a description that this method must dispose of, whichever field
        // comes first.
        if (description)
            DisposeHandle(reinterpret_cast<Handle>(description));
    }
    // Heights of 480 and up, such as 486 and 576, get lossless quality; 243 and 540 get 127.
    const CodecQ quality = height > 479 && height != 540 ? codecLosslessQuality : 127;

    PixMapHandle pixels = GetGWorldPixMap(buffer.gworld());
    OSErr status = CompressSequenceBegin(&m_seqID, pixels, nullptr, &m_videoBufferRect, nullptr, 0,
        m_compressionFormat, codec, quality, 0, 0, nullptr, 0, m_imageDescriptionHandle);
    if (status != noErr) {
        // A zero id keeps the destructor from ending a sequence that never began.
        m_seqID = 0;
        outputLog(0, "ZRKNCompressor initSequenceForVideoBuffer: Error %d from CompressSequenceBegin!\n",
            int(status));
    }
    // The size is checked because the fields below are written straight into the handle's memory.
    if (m_imageDescriptionHandle && *m_imageDescriptionHandle
        && GetHandleSize(reinterpret_cast<Handle>(m_imageDescriptionHandle))
            >= Size(sizeof(ImageDescription))) {
        ImageDescription& described = **m_imageDescriptionHandle;
        if (described.width != deviceRect.right || described.height != deviceRect.bottom) {
            outputLog(1, "ZRKNCompressor initSequenceForVideoBuffer: Scaling from (%dx%d) to (%dx%d).",
                int(width), int(height), int(deviceRect.right), int(deviceRect.bottom));
            // Only the description changes here, not the rows compressed: a 240-row window for a
            // 480-line device is described as 480 high. Right and bottom serve as width and
            // height, so deviceRect must start at 0, 0.
            described.width = deviceRect.right;
            described.height = deviceRect.bottom;
        }
    }
    // Asked at lossless quality even when the sequence runs at 127, so that the storage is sized
    // for the higher setting.
    status = GetMaxCompressionSize(pixels, &m_videoBufferRect, 0, codecLosslessQuality, m_compressionFormat,
        codec, &m_maxCompressionSize);
    if (status != noErr)
        outputLog(0, "ZRKNCompressor initSequenceForVideoBuffer: Error %d from GetMaxCompressionSize!\n",
            int(status));
}

ZRKNCompressor::~ZRKNCompressor()
{
    if (m_seqID)
        CDSequenceEnd(m_seqID);
    if (m_imageDescriptionHandle)
        DisposeHandle(reinterpret_cast<Handle>(m_imageDescriptionHandle));
}

void ZRKNCompressor::compressFrameFromVideoBuffer(ZRKNVideoBuffer& buffer)
{
    if (buffer.compressedBufferSize() < m_maxCompressionSize)
        buffer.setCompressedBufferSize(SInt32(m_maxCompressionSize), m_compressionFormat);
    // Measured again because growing the storage may have failed; compressing into a smaller block
    // could write past its end.
    if (buffer.compressedBufferSize() < m_maxCompressionSize) {
        outputLog(0,
            "ZRKNCompressor compressFrameFromVideoBuffer: only %d bytes allocated for compressed buffer, but "
            "it could "
            "be as big as %d, so not compressing!",
            int(buffer.compressedBufferSize()), int(m_maxCompressionSize));
        return;
    }
    const long capacity = buffer.compressedBufferSize();
    long size = capacity;
    const OSErr status = CompressSequenceFrame(m_seqID, GetGWorldPixMap(buffer.gworld()), &m_videoBufferRect,
        0, static_cast<Ptr>(buffer.compressedBuffer()), &size, nullptr, nullptr);
    if (status != noErr) {
        outputLog(0, "ZRKNCompressor compressFrameFromVideoBuffer: Error %d from CompressSequenceFrame!\n",
            int(status));
        return;
    }
    // A frame larger than the copy was not written.
    buffer.setCompressedSize(size <= capacity ? SInt32(size) : 0);
}

ImageDescriptionHandle ZRKNCompressor::imageDescriptionHandle() const
{
    // HandToHand replaces the handle in this local variable with a duplicate, so the member stays
    // owned by the compressor. A failed copy answers null.
    Handle copy = reinterpret_cast<Handle>(m_imageDescriptionHandle);
    if (!copy || HandToHand(&copy) != noErr)
        return nullptr;
    return reinterpret_cast<ImageDescriptionHandle>(copy);
}
