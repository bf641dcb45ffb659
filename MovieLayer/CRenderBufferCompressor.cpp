/*
 * Gives the base compressor the pixel map of a render buffer's world, and holds the buffer so
 * those pixels outlast the compression.
 */
#include "CRenderBufferCompressor.h"

namespace rurize
{

CRenderBufferCompressor::CRenderBufferCompressor(
    UInt32 codecType, const CRenderBufferRef& renderBuffer, CodecQ spatialQuality)
    : CPixMapCompressor(
        codecType, GetGWorldPixMap(renderBuffer->getGWorld(nullptr, nullptr, 0, false)), spatialQuality)
    , m_renderBuffer(renderBuffer)
{
}

CRenderBufferCompressor::~CRenderBufferCompressor() noexcept(false)
{
    m_renderBuffer.reset();
}

} // namespace rurize
