#pragma once
// Row walking shared by the converters (private to this folder).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Glimmard
{

// Calls rowFn(source row, destination row) for each of height rows.
template <typename RowFn>
void forEachRow(std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes, void* dst,
    std::ptrdiff_t dstRowBytes, RowFn&& rowFn)
{
    auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (std::uint32_t y = 0; y < height; ++y, s += srcRowBytes, d += dstRowBytes)
        rowFn(s, d);
}

// The source rows, copied aside when the conversion writes over them (source and destination the
// same block); otherwise src itself.
class CJQSourceCopy
{
public:
    CJQSourceCopy(std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes, const void* dst)
        : m_src(src)
    {
        if (src == dst && height > 0 && srcRowBytes > 0) {
            m_copy.resize(std::size_t(srcRowBytes) * height);
            std::memcpy(m_copy.data(), src, m_copy.size());
            m_src = m_copy.data();
        }
    }
    const void* rows() const noexcept { return m_src; }

private:
    const void* m_src;
    std::vector<std::uint8_t> m_copy;
};

inline std::uint8_t clampTruncate(float v) noexcept
{
    // NaN goes to 0 as well.
    return v > 0.0f ? (v < 255.0f ? std::uint8_t(v) : std::uint8_t(255)) : std::uint8_t(0);
}

inline std::uint8_t clampTruncate(double v) noexcept
{
    return v > 0.0 ? (v < 255.0 ? std::uint8_t(v) : std::uint8_t(255)) : std::uint8_t(0);
}

} // namespace Glimmard
