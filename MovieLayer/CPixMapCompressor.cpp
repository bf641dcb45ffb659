/*
 * Compresses the current contents of one pixel map, frame by frame, through an Image Compression
 * Manager sequence. The constructor opens the sequence, getMaxCompressedSize tells the caller how
 * large a buffer to provide, and compress fills it and returns the bytes used. A '2vuy' request
 * runs as a 'yuv2' sequence whose output is rewritten in place. The pixel map is neither copied
 * nor disposed of here, so its owner must keep it alive as long as the compressor is in use.
 */
#include "CPixMapCompressor.h"
#include "StatusErrors.h"

#include "CException.h"

#include <CoreServices/MacMemory.h>

#include <cstdio>
#include <string>

namespace rurize
{

namespace
{

UInt8 scaledLuma(UInt8 y)
{
    return UInt8(y * 220 / 256 + 18);
}

} // namespace

CPixMapCompressor::CPixMapCompressor(UInt32 codecType, PixMapHandle pixMap, CodecQ spatialQuality)
    : m_codecType(codecType)
    , m_pixMap(pixMap)
{
    // Only a small valid handle is needed, as CompressSequenceBegin resizes it to hold the
    // description.
    m_desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(4));
    if (!m_desc)
        raiseNullPointer("m_desc");
    const CodecType sequenceType = codecType == '2vuy' ? 'yuv2' : codecType;
    CompressorComponent codec = nullptr;
    OSErr status = FindCodec(sequenceType, anyCodec, &codec, nullptr);
    // Turns a missing pixel map into an error before the call below dereferences it.
    if (status == noErr && !pixMap)
        status = paramErr;
    if (status == noErr)
        status = CompressSequenceBegin(&m_sequence, pixMap, nullptr, &(**pixMap).bounds, &(**pixMap).bounds,
            0, sequenceType, codec, spatialQuality, 0, 1, nullptr, 4, m_desc);
    if (status != noErr) {
        // The destructor does not run after a throw from the constructor, so the handle is
        // released here.
        DisposeHandle(reinterpret_cast<Handle>(m_desc));
        m_desc = nullptr;
        raiseStatus(status, "Error creating compression sequence %d");
    }
}

CPixMapCompressor::~CPixMapCompressor() noexcept(false)
{
    if (m_sequence)
        CDSequenceEnd(m_sequence);
    if (m_desc)
        DisposeHandle(reinterpret_cast<Handle>(m_desc));
}

long CPixMapCompressor::getMaxCompressedSize()
{
    long size = 0;
    if (GetCSequenceMaxCompressionSize(m_sequence, m_pixMap, &size) == noErr)
        return size;
    // Used when the sequence gives no answer: the codec itself is asked, at codecMaxQuality and
    // not at the quality the sequence was opened with.
    CompressorComponent codec = nullptr;
    OSErr status = FindCodec(m_codecType, anyCodec, &codec, nullptr);
    if (status == noErr)
        status = GetMaxCompressionSize(
            m_pixMap, &(**m_pixMap).bounds, 0, codecMaxQuality, m_codecType, codec, &size);
    if (status != noErr)
        raiseStatus(status, "Error compressing image %d");
    return size;
}

long CPixMapCompressor::compress(void* buffer, long bufferSize)
{
    if (!buffer || bufferSize <= 0)
        CParamException("No buffer to compress into").raise();
    // The codec reports the frame's size and writes it only when it fits the buffer.
    long dataSize = bufferSize;
    UInt8 similarity = 0;
    const OSErr status = CompressSequenceFrame(m_sequence, m_pixMap, &(**m_pixMap).bounds, 64,
        static_cast<Ptr>(buffer), &dataSize, &similarity, nullptr);
    if (status != noErr)
        raiseStatus(status, "Error compressing image %d");
    if (dataSize > bufferSize)
        CParamException("Compressed size %d exceeded size of buffer passed in %d.  very bad!", int(dataSize),
            int(bufferSize))
            .raise();
    if (m_codecType == '2vuy') {
        auto* p = static_cast<UInt8*>(buffer);
        // Works on whole groups of four bytes and leaves a shorter tail alone. All four are read
        // before the first is written, because input and output share the buffer.
        for (long i = 0; i + 4 <= dataSize; i += 4) {
            const UInt8 b0 = p[i], b1 = p[i + 1], b2 = p[i + 2], b3 = p[i + 3];
            p[i] = scaledLuma(b1);
            p[i + 1] = UInt8(b0 ^ 0x80);
            p[i + 2] = scaledLuma(b3);
            p[i + 3] = UInt8(b2 ^ 0x80);
        }
    }
    return dataSize;
}

} // namespace rurize
