#pragma once
// Glimmard::CJQProcessor: base of the pixel-format converters. Each converts a block of rows of
// one pixel layout into another; rows start rowBytes apart (in bytes) and source and destination
// may be the same memory. A converter keeps no state between calls, so one object may serve
// several threads at once.

#include <cstddef>
#include <cstdint>

namespace Glimmard
{

class CJQProcessor
{
public:
    virtual ~CJQProcessor() = default;
    // Converts height rows of width pixels; always 0.
    virtual int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const = 0;
};

} // namespace Glimmard
