#pragma once
// 8-bit YCbCr (A, Y, Cb, Cr; Y 0 to 219 without offset, chroma centred on 128) ↔ 8-bit ARGB and
// ↔ single-precision R4fl (A, Y, Cb, Cr as floats, byte / 255). Colour matrix 2 is
// ITU-R BT.709; any other value BT.601. Results are clamped to 0..255 and truncated.

#include "CJQProcessor.h"

namespace Glimmard
{

class CJQYCbCrConverter : public CJQProcessor
{
public:
    CJQYCbCrConverter() = default;
    CJQYCbCrConverter(float gamma, std::uint32_t colorSpec) noexcept
        : m_gamma(gamma)
        , m_colorSpec(colorSpec)
    {
    }

    // Not a conversion: warns and returns 0.
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;

    // The gamma is kept for callers; no conversion reads it.
    void setGamma(float gamma) noexcept
    {
        if (gamma != m_gamma)
            m_gamma = gamma;
    }
    float gamma() const noexcept { return m_gamma; }
    void setMatrix(std::uint32_t colorSpec) noexcept { m_colorSpec = colorSpec; }
    std::uint32_t matrix() const noexcept { return m_colorSpec; }

protected:
    bool use709() const noexcept { return m_colorSpec == 2; }

private:
    float m_gamma = 0.0f;
    std::uint32_t m_colorSpec = 0;
};

// Alpha copied; in place when the pitches match.
class CJQ_ARGBToYCbCr : public CJQYCbCrConverter
{
public:
    using CJQYCbCrConverter::CJQYCbCrConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

// Alpha copied; in place when the pitches match.
class CJQ_YCbCrToARGB : public CJQYCbCrConverter
{
public:
    using CJQYCbCrConverter::CJQYCbCrConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

// Each byte × 1/255; 16 bytes out per 4 in, so never in place.
class CJQ_YCbCrToR4fl : public CJQYCbCrConverter
{
public:
    using CJQYCbCrConverter::CJQYCbCrConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

// Each float × 255 + 0.5, truncated and clamped; in place when the pitches match.
class CJQ_R4flToYCbCr : public CJQYCbCrConverter
{
public:
    using CJQYCbCrConverter::CJQYCbCrConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

} // namespace Glimmard
