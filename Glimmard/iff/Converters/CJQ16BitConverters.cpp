/*
 * Converts rows between 16-bit ARGB and four floats a pixel (A, Y, Cb, Cr). Two templates do the
 * work, one for each direction, and take the function that reads or writes a component as a
 * template argument, so the process methods differ only in direction and byte order. Towards
 * floats, the colour components may first pass through a gamma table, then a 3 × 3 matrix; the way
 * back applies the inverse matrix and no gamma. The one state shared between calls is the table
 * for gamma 1.8, which is only read once it is built.
 */
#include "CJQ16BitConverters.h"

#include "CJQRows.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Glimmard
{

namespace
{

// Weights for r, g and b on a 0..65535 scale. Each y row sums to about 1.31048e-05, so white gives
// 0.8588 (219/255); each chroma row sums to about zero, so greys carry no chroma.
struct Coefficients {
    float y[3], cb[3], cr[3];
};

// The 8-bit ARGB → YCbCr coefficients over 65535.
constexpr Coefficients k601 { { 3.9183374e-06f, 7.692522e-06f, 1.493948e-06f },
    { -2.2617364e-06f, -4.4402655e-06f, 6.702002e-06f }, { 6.702002e-06f, -5.61209e-06f, -1.0899118e-06f } };
constexpr Coefficients k709 { { 2.786082e-06f, 9.372558e-06f, 9.461671e-07f },
    { -1.5357249e-06f, -5.166277e-06f, 6.702002e-06f }, { 6.702002e-06f, -6.087467e-06f, -6.145346e-07f } };

// Entry i is i / 65535 raised to gamma / 2.2 and scaled back to 65535, so table values and raw
// components suit the same coefficients. For gamma 1.8, entry 32768 is about 37169, while 0 and
// 65535 map to themselves.
std::vector<float> makeGammaTable(double gamma)
{
    std::vector<float> table(65536);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = float(65535.0 * std::pow(double(i) * 1.5259021896696422e-05, gamma / 2.2));
    return table;
}

// The table of gamma 1.8, made once per process.
const std::vector<float>& gamma18Table()
{
    // C++ initialises a local static once even if several threads arrive together; the others wait
    // for it.
    static const std::vector<float> table = makeGammaTable(1.8);
    return table;
}

// Built from shifts, so the result does not depend on the host: bytes 12 34 (hex) give 0x1234.
std::uint16_t readBigEndian(const std::uint8_t* p) noexcept
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

void writeBigEndian(std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

// Truncates rather than rounds: 0.5 scales to 32767.5 and gives 32767. Range checks come before
// the cast, which is undefined for values that do not fit.
std::uint16_t toSixteenBits(float v) noexcept
{
    const float scaled = v * 65535.0f;
    if (scaled >= 65535.0f)
        return 65535;
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(scaled > 0.0f))
        return 0;
    return std::uint16_t(scaled);
}

} // namespace

namespace
{

// memcpy puts no alignment demand on p, which is only a byte pointer into a row.
std::uint16_t readHostOrder(const std::uint8_t* p) noexcept
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void writeHostOrder(std::uint8_t* p, std::uint16_t v) noexcept
{
    std::memcpy(p, &v, 2);
}

// 16-bit ARGB in either byte order → R4fl; read16 gives a component in host order.
template <std::uint16_t (*read16)(const std::uint8_t*) noexcept>
void sixteenBitToR4fl(float gamma, bool use709, std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes)
{
    // Declared outside the branches because table may point into it until the last row is done.
    std::vector<float> ownTable;
    const float* table = nullptr;
    // Three cases: near 1.8 uses the shared table; 2.17 to 2.23, or 0 and below, leaves table
    // null; any other gamma, such as 1.0, computes 65,536 entries on every call.
    if (gamma > 0.0f && gamma > 1.78f && gamma < 1.82f) {
        table = gamma18Table().data();
    } else if (gamma > 0.0f && (gamma < 2.17f || gamma > 2.23f)) {
        ownTable = makeGammaTable(gamma);
        table = ownTable.data();
    }
    const Coefficients& k = use709 ? k709 : k601;
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 8, d += 16) {
            const std::uint16_t a = read16(s), r16 = read16(s + 2), g16 = read16(s + 4), b16 = read16(s + 6);
            const float r = table ? table[r16] : float(r16);
            const float g = table ? table[g16] : float(g16);
            const float b = table ? table[b16] : float(b16);
            // Alpha is only divided by 65535 and skips the gamma table. The 0.5019608 added to
            // chroma is 128/255.
            const float out[4] = { float(a) * 1.5259022e-05f, k.y[0] * r + k.y[1] * g + k.y[2] * b,
                k.cb[0] * r + k.cb[1] * g + k.cb[2] * b + 0.5019608f,
                k.cr[0] * r + k.cr[1] * g + k.cr[2] * b + 0.5019608f };
            std::memcpy(d, out, sizeof out);
        }
    });
}

// R4fl → 16-bit ARGB in either byte order; write16 stores a host-order component.
template <void (*write16)(std::uint8_t*, std::uint16_t) noexcept>
void r4flToSixteenBit(bool use709, std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes)
{
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 16, d += 8) {
            float in[4];
            std::memcpy(in, s, sizeof in);
            // Single precision throughout: video white (219/255, chroma 128/255) then lands on
            // full scale, where double arithmetic would truncate it to 65534.
            const float y = 1.1643835f * in[1];
            // Greys have both differences at zero, which leaves r, g and b all equal to y.
            const float cb = in[2] - 0.5019607843137255f, cr = in[3] - 0.5019607843137255f;
            float r, g, b;
            if (use709) {
                r = y + 1.7927411f * cr, g = y - 0.21324861f * cb - 0.53290933f * cr, b = y + 2.1124017f * cb;
            } else {
                r = y + 1.5960268f * cr, g = y - 0.3917623f * cb - 0.81296766f * cr, b = y + 2.0172322f * cb;
            }
            const std::uint16_t alpha = in[0] >= 1.0f ? std::uint16_t(65535) : toSixteenBits(in[0]);
            write16(d, alpha);
            write16(d + 2, toSixteenBits(r));
            write16(d + 4, toSixteenBits(g));
            write16(d + 6, toSixteenBits(b));
        }
    });
}

} // namespace

int CJQ_b64aToR4fl::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    sixteenBitToR4fl<readBigEndian>(m_gamma, m_use709, width, height, src, srcRowBytes, dst, dstRowBytes);
    return 0;
}

int CJQ_R4flTob64a::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    r4flToSixteenBit<writeBigEndian>(m_use709, width, height, src, srcRowBytes, dst, dstRowBytes);
    return 0;
}

int CJQ_64ARGBToR4fl::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    sixteenBitToR4fl<readHostOrder>(m_gamma, m_use709, width, height, src, srcRowBytes, dst, dstRowBytes);
    return 0;
}

int CJQ_R4flTo64ARGB::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    // On a little-endian host 0x1234 is stored as 34 12, where the b64a conversion stores 12 34.
    r4flToSixteenBit<writeHostOrder>(m_use709, width, height, src, srcRowBytes, dst, dstRowBytes);
    return 0;
}

} // namespace Glimmard
