#pragma once
// Re-encodes Y'CbCr pixels between ITU-R BT.601 (1) and BT.709 (2), in place or not. Only the
// pairs 1 → 2 and 2 → 1 convert; any other pair leaves the destination untouched.

#include "CJQProcessor.h"

namespace Glimmard
{

class CJQColorMatrixConverter : public CJQProcessor
{
public:
    CJQColorMatrixConverter(std::uint32_t fromMatrix, std::uint32_t toMatrix) noexcept
        : m_fromMatrix(fromMatrix)
        , m_toMatrix(toMatrix)
    {
    }
    // Not a conversion: warns and returns 0.
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;

    // Y' from Y and centred chroma, then centred Cb' and Cr'.
    struct Matrix {
        double yCb, yCr, cbCb, cbCr, crCb, crCr;
    };

protected:
    // Null for a pair that is not converted.
    const Matrix* matrix() const noexcept;

private:
    std::uint32_t m_fromMatrix;
    std::uint32_t m_toMatrix;
};

// 8-bit YCbCr (A, Y, Cb, Cr).
class CJQ_YCbCr_ColorSpec : public CJQColorMatrixConverter
{
public:
    using CJQColorMatrixConverter::CJQColorMatrixConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

// '2vuy': each pair's luma moves by the same amount.
class CJQ_2vuy_ColorSpec : public CJQColorMatrixConverter
{
public:
    using CJQColorMatrixConverter::CJQColorMatrixConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

// R4fl, components clamped to 0..1.
class CJQ_R4fl_ColorSpec : public CJQColorMatrixConverter
{
public:
    using CJQColorMatrixConverter::CJQColorMatrixConverter;
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override;
};

} // namespace Glimmard
