#pragma once
// rurize::CPixMapCompressor: compresses the pixels of one pixel map frame after frame through one
// compression sequence (every frame a key frame). '2vuy' pixels go through the uncompressed
// 'yuv2' codec and come out in its byte order.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <QuickTime/ImageCompression.h>

namespace rurize
{

class CPixMapCompressor;
using CPixMapCompressorRef = CSharedObjectRef<CPixMapCompressor>;

class CPixMapCompressor : public CSharedObject
{
public:
    // pixMap must outlive the compressor. A failed sequence throws the type-1 CException with
    // the status as error and leaves nothing allocated.
    CPixMapCompressor(UInt32 codecType, PixMapHandle pixMap, CodecQ spatialQuality);
    ~CPixMapCompressor() noexcept(false) override;

    // The most bytes one compressed frame can take.
    virtual long getMaxCompressedSize();
    virtual long compressFrame(void* buffer, long bufferSize) { return compress(buffer, bufferSize); }
    // Compresses the pixel map's current pixels into buffer; the bytes written. A frame larger
    // than bufferSize throws CParamException and writes nothing.
    virtual long compress(void* buffer, long bufferSize);
    // Still owned by the compressor.
    virtual ImageDescriptionHandle getImageDescription() { return m_desc; }

protected:
    UInt32 m_codecType;
    PixMapHandle m_pixMap;
    ImageSequence m_sequence = 0;
    ImageDescriptionHandle m_desc = nullptr;
};

} // namespace rurize
