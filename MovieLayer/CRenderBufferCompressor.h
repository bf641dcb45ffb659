#pragma once
// rurize::CRenderBufferCompressor: a pixel-map compressor over a render buffer's world, which it
// keeps alive.

#include "CPixMapCompressor.h"
#include "CRenderBuffer.h"

namespace rurize
{

class CRenderBufferCompressor : public CPixMapCompressor
{
public:
    // A null reference throws the null-reference exception.
    CRenderBufferCompressor(UInt32 codecType, const CRenderBufferRef& renderBuffer, CodecQ spatialQuality);
    ~CRenderBufferCompressor() noexcept(false) override;

private:
    CRenderBufferRef m_renderBuffer;
};

} // namespace rurize
