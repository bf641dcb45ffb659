#pragma once
// 16-bit ARGB, big-endian ('b64a') or in host order (64ARGB), ↔ single-precision R4fl (A, Y, Cb, Cr as
// floats; Y of white 219/255, chroma centred on 128/255). use709 picks ITU-R BT.709, else BT.601.

#include "CJQProcessor.h"

namespace Glimmard
{

// Gamma is the source's: outside 2.17..2.23 the components go through a table raising them to
// gamma / 2.2; 0 or less means no table.
class CJQ_b64aToR4fl : public CJQProcessor
{
public:
    CJQ_b64aToR4fl(float gamma, bool use709) noexcept
        : m_use709(use709)
        , m_gamma(gamma)
    {
    }
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;

private:
    bool m_use709;
    float m_gamma;
};

// The gamma is kept for callers; this conversion does not read it.
class CJQ_R4flTob64a : public CJQProcessor
{
public:
    CJQ_R4flTob64a(float gamma, bool use709) noexcept
        : m_use709(use709)
        , m_gamma(gamma)
    {
    }
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
    float gamma() const noexcept { return m_gamma; }

private:
    bool m_use709;
    float m_gamma;
};

// As CJQ_b64aToR4fl, the components in host order.
class CJQ_64ARGBToR4fl : public CJQProcessor
{
public:
    CJQ_64ARGBToR4fl(float gamma, bool use709) noexcept
        : m_use709(use709)
        , m_gamma(gamma)
    {
    }
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;

private:
    bool m_use709;
    float m_gamma;
};

// As CJQ_R4flTob64a, the components in host order.
class CJQ_R4flTo64ARGB : public CJQProcessor
{
public:
    CJQ_R4flTo64ARGB(float gamma, bool use709) noexcept
        : m_use709(use709)
        , m_gamma(gamma)
    {
    }
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
    float gamma() const noexcept { return m_gamma; }

private:
    bool m_use709;
    float m_gamma;
};

} // namespace Glimmard
