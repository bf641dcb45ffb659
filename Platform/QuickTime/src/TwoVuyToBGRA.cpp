// '2vuy' to BGRA on libswscale.

#include <QuickTime/TwoVuyToBGRA.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace quicktime
{

TwoVuyToBGRA::~TwoVuyToBGRA()
{
    sws_freeContext(m_context);
}

bool TwoVuyToBGRA::convert(
    const void* source, long sourceRowBytes, void* target, long targetRowBytes, int width, int height)
{
    if (!source || !target || width <= 0 || height <= 0 || width % 2 || sourceRowBytes < long(width) * 2
        || targetRowBytes < long(width) * 4)
        return false;
    m_context = sws_getCachedContext(m_context, width, height, AV_PIX_FMT_UYVY422, width, height,
        AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_context)
        return false;
    const uint8_t* const sourcePlanes[] = { static_cast<const uint8_t*>(source) };
    const int sourceStrides[] = { int(sourceRowBytes) };
    uint8_t* const targetPlanes[] = { static_cast<uint8_t*>(target) };
    const int targetStrides[] = { int(targetRowBytes) };
    return sws_scale(m_context, sourcePlanes, sourceStrides, 0, height, targetPlanes, targetStrides)
        == height;
}

} // namespace quicktime
