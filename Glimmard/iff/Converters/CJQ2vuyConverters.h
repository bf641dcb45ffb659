#pragma once
// '2vuy' (Cb, Y0, Cr, Y1 per pixel pair, video range) ↔ 8-bit YCbCr (A, Y, Cb, Cr; Y 0 to 219
// without offset). Both work in place.

#include "CJQProcessor.h"

namespace Glimmard
{

// Alpha 255, Y − 16 (0 below 16). Chroma is shared across pairs: the first pixel of a pair takes
// the mean of its Cr and the previous pair's, the second the mean of its Cb and the next pair's.
// An odd last pixel takes its own pair's Cb and the previous pair's Cr.
class CJQ_2vuyToYCbCr : public CJQProcessor
{
public:
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

// Y above 219 becomes 219, then 16 is added; each pair keeps its first pixel's chroma. An odd
// last pixel fills its whole pair, its Y in both luma places.
class CJQ_YCbCrTo2vuy : public CJQProcessor
{
public:
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

} // namespace Glimmard
