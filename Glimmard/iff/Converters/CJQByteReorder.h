#pragma once
// The 8-bit ARGB ↔ RGBA reorders (alpha byte first or last), in place or not.

#include "CJQProcessor.h"

namespace Glimmard
{

class CJQ_ARGBToRGBA : public CJQProcessor
{
public:
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

class CJQ_RGBAToARGB : public CJQProcessor
{
public:
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

} // namespace Glimmard
