/*
 * Resizes an image one output line at a time while reading the input strictly forwards. setup()
 * takes the input size from desc, replaces it with the output size and, when something changed,
 * rebuilds each direction's weights and nearest-pixel map. setROI() must follow: it turns the
 * wanted output area into the input area to request and aligns the row counters m_outputRow and
 * m_lastRead. getLine() and skipLines() then advance both; getLine() skips input it does not need,
 * fills the ring through readInputRow() and horizontal(), and sums ring rows. A direction with
 * empty contributions copies pixels through its map instead.
 */
#include "ILresampler.h"

#include "ILfkern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Glimmard
{

namespace
{

constexpr int kLargestSide = 32767;
// Tied to the 8192 (half of it) and the shift by 14 in horizontal() and getLine(); all three must
// change together.
constexpr int kOne = 16384; // integer weight of 1.0

// Turns a coordinate into a pixel index in 0 ... n - 1. The negated test also sends NaN to 0, and
// the upper bound is checked as a float so that a huge value never reaches the conversion to int,
// which would be undefined.
int clampIndex(float v, int n)
{
    if (!(v >= 0.0f))
        return 0;
    if (v >= float(n - 1))
        return n - 1;
    return int(v);
}

std::string printedG(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Takes a 64-bit value so that sums from both the 32-bit and the 64-bit accumulators can be
// limited before they are narrowed. Negative lobes of a kernel can push a sum below 0 or above the
// channel's maximum, and narrowing first would wrap.
template <class T> T clampTo(std::int64_t v, std::int64_t most)
{
    return T(v < 0 ? 0 : v > most ? most : v);
}

// Weights of one direction from the kernel: the kernel's area over each input pixel around the
// output pixel's centre, with the part outside the image counted as black when asked.
void buildContributions(ILresampler::Direction& d, ILfkern* kernel, int nIn, int nOut, float m0, float m1,
    float centre, float widening, bool blackOutside, bool floats)
{
    d.contributions.assign(std::size_t(nOut), {});
    d.floatWeights.clear();
    d.intWeights.clear();
    d.largest = 0;
    // Input pixels per output pixel once the margins are cut off; a negative margin extends the
    // range past the image instead. 100 pixels to 50 without margins gives 2.
    const float scale = (float(nIn) - m0 - m1) / float(nOut);
    // The kernel is stretched only when reducing, so that it covers all the input pixels that fall
    // on one output pixel. For 100 to 50, f is 2 and a kernel of support 2 reaches 4 input pixels
    // to each side; when enlarging it keeps its own width.
    float f = nIn <= nOut ? 1.0f : scale;
    f *= widening;
    // Margins that use up the whole input, or a zero or negative scale property, would give a
    // zero, negative or non-finite width; 1 keeps the division below valid.
    if (!(f > 0.0f) || !std::isfinite(f))
        f = 1.0f;
    const float inv = 1.0f / f;
    const float reach = f * kernel->support();
    std::vector<float> w;
    for (int i = 0; i < nOut; ++i) {
        ILresampler::Contribution& c = d.contributions[std::size_t(i)];
        const float x = scale * (float(i) + centre) + m0;
        // The ends are drawn in by a hair so that a footprint ending exactly on a pixel boundary
        // does not take in the neighbour it only touches. At large coordinates float rounding
        // swallows the offset, and the trimming of zero weights below still applies.
        const float left = x - reach + 0.000001f;
        const float right = x + reach - 0.000001f;
        int first = clampIndex(left, nIn);
        const int last = clampIndex(right, nIn);
        float leftOut = 0;
        float rightOut = 0;
        // The kernel's area beyond either edge goes into the sum but gets no weight of its own.
        // The inside weights then add up to less than 1, which darkens the edge exactly as black
        // pixels there would.
        if (blackOutside) {
            if (left < 0)
                leftOut = integral(kernel, (left - x) * inv, -x * inv);
            if (right > float(nIn))
                rightOut = integral(kernel, (float(nIn) - x) * inv, (right - x) * inv);
        }
        // Fallback to the nearest pixel: count 1 makes the consumers copy the pixel without
        // looking at weights or sum. It still raises largest to 1, because the ring must hold that
        // row.
        const auto onePixel = [&] {
            c.first = clampIndex(x, nIn);
            c.count = 1;
            d.largest = std::max(d.largest, 1);
        };
        if (first >= last) {
            onePixel();
            continue;
        }
        w.clear();
        for (int k = 0; k <= last - first; ++k) {
            // Pixel edges in kernel units: an input pixel is inv wide there, so neighbouring
            // integrals join without gap or overlap.
            const float a = (float(first + k) - x) * inv;
            w.push_back(integral(kernel, a, a + inv));
        }
        // Zero weights at both ends are dropped. This shortens the loops over the pixels and keeps
        // largest, and with it the ring and the requested input area, small.
        std::size_t lead = 0;
        while (lead < w.size() && w[lead] == 0.0f)
            ++lead;
        std::size_t end = w.size();
        while (end > lead && w[end - 1] == 0.0f)
            --end;
        float inside = 0;
        for (std::size_t k = lead; k < end; ++k)
            inside += w[k];
        const float sum = leftOut + inside + rightOut;
        // No weight left, or a sum too near zero to divide by. The negated comparison catches a
        // NaN sum as well.
        if (end == lead || !(std::fabs(sum) > 1e-12f)) {
            onePixel();
            continue;
        }
        first += int(lead);
        c.first = first;
        c.count = int(end - lead);
        c.sum = sum;
        d.largest = std::max(d.largest, c.count);
        // Float weights are stored as the kernel gave them; the consumers divide by c.sum after
        // adding up. Integer weights are normalised here instead, so their consumers do not need
        // the sum.
        if (floats) {
            c.weights = std::uint32_t(d.floatWeights.size());
            d.floatWeights.insert(
                d.floatWeights.end(), w.begin() + std::ptrdiff_t(lead), w.begin() + std::ptrdiff_t(end));
            continue;
        }
        c.weights = std::uint32_t(d.intWeights.size());
        std::int32_t total = 0;
        for (std::size_t k = lead; k < end; ++k) {
            // Adding a half and truncating rounds positive weights to the nearest unit but can
            // leave negative ones a unit too high; the correction after the loop absorbs this too.
            const auto weight = std::int32_t(float(kOne) / sum * w[k] + 0.5f);
            d.intWeights.push_back(weight);
            total += weight;
        }
        // Rounding leaves the total off by a little; the black outside stays out of it.
        const auto target = std::int32_t(std::lround(double(kOne) * double(inside) / double(sum)));
        // The middle weight takes the whole rounding error, so that a flat area keeps its exact
        // value. Three equal weights become 5461 each, 16383 in total, and the middle one is
        // raised to 5462. With a quarter of the area in the black outside, the target is 12288
        // instead of 16384.
        d.intWeights[c.weights + std::uint32_t(c.count / 2)] += target - total;
    }
}

} // namespace

// Defines a default for each of the properties setup() reads; the names must match those used
// there.
ILresampler::ILresampler()
{
    type = kILfxResampler;
    static const char* const defaults[][2] = {
        { "XSize", "w" },
        { "YSize", "h" },
        { "XFilter", "auto" },
        { "YFilter", "auto" },
        { "XScale", "1" },
        { "YScale", "1" },
        { "XCenter", "0.5" },
        { "YCenter", "0.5" },
        { "LMargin", "0" },
        { "RMargin", "0" },
        { "BMargin", "0" },
        { "TMargin", "0" },
        { "Force", "0" },
        { "XBlackOutside", "0" },
        { "YBlackOutside", "0" },
    };
    for (const auto& entry : defaults)
        (void)properties.define(entry[0], entry[1]);
}

ILresampler::~ILresampler() = default;

// The new node starts from the defaults; settings made on this one are not carried over.
ILfx* ILresampler::instantiate()
{
    return new ILresampler;
}

// Rebuilds the weights of one direction. The old ones are cleared first, so a direction that is
// not resampled, uses "dirac" or names an unknown kernel ends with empty contributions, which the
// line methods take as the order to use the map. The answer is 0 in each case.
int ILresampler::chooseFilter(Direction& d, const char* property, bool enlarging, int bytes, int nIn,
    int nOut, float m0, float m1, float centre, float widening, bool blackOutside, bool isColumns)
{
    (void)isColumns;
    d.contributions.clear();
    d.floatWeights.clear();
    d.intWeights.clear();
    d.largest = 0;
    if (!d.resampled || d.filter == "dirac")
        return 0;
    const char* name = d.filter.c_str();
    // enlarging is true only for a strictly larger output, so a pass forced at unchanged size gets
    // "sinc".
    if (strcasecmp(name, "auto") == 0)
        name = enlarging ? "mitchell" : "sinc";
    ILfkern* kernel = findKernel(name);
    // An unknown filter is reported but does not stop the set-up: the direction falls back to
    // nearest pixels.
    if (!kernel) {
        setError(kILfilterNotFound);
        printError(name);
        return 0;
    }
    buildContributions(d, kernel, nIn, nOut, m0, m1, centre, widening, blackOutside, bytes == 4);
    (void)property;
    return 0;
}

// Expects desc to describe the input on entry and leaves it describing the output. Answers -1 for
// an empty image, a channel size other than 1, 2 or 4 bytes, or a property that cannot be read.
// The weights are rebuilt only when m_dirty is set, while the line buffers are renewed on every
// successful call.
int ILresampler::setup(float)
{
    const int inW = desc.width;
    const int inH = desc.height;
    // The flag stays set if set-up fails further down. That matters because the remembered size is
    // updated at once, and the next call would otherwise see no difference.
    if (inW != m_inW || inH != m_inH)
        m_dirty = true;
    m_inW = inW;
    m_inH = inH;
    if (inW < 1 || inH < 1)
        return -1;
    const int bytes = desc.bytesPerChannel;
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return -1;
    // The channel size decides between integer and float weights, so the old ones cannot be kept.
    if (bytes != m_bytes)
        m_dirty = true;
    m_bytes = bytes;

    float x = 0;
    float y = 0;
    int force = 0;
    int blackX = 0;
    int blackY = 0;
    if (lengthX("XSize", x) || lengthY("YSize", y) || integer("Force", force)
        || integer("XBlackOutside", blackX) || integer("YBlackOutside", blackY))
        return -1;
    // Rounds a wanted size up to whole pixels, 99.5 to 100. A size that is NaN, rounds to less
    // than 1 or exceeds kLargestSide falls back to the input size; wanted is then overwritten too,
    // so that no fraction is found below.
    const auto outputSize = [](float size, int input, float& wanted) {
        const double rounded = std::ceil(double(size));
        if (!(rounded >= 1.0 && rounded <= kLargestSide)) {
            wanted = float(input);
            return input;
        }
        return int(rounded);
    };
    const int outW = outputSize(x, inW, x);
    const int outH = outputSize(y, inH, y);
    // A fractional size keeps the fraction of the last pixel black.
    const double fx = (double(outW) - double(x)) * inW / outW;
    // Input 200 wide and a size of 99.5 give 100 output pixels and fx = 0.5 * 200 / 100 = 1. A
    // right margin of -1 then spreads 201 input pixels over the 100, and the extra one counts as
    // black. The property is written before the margins are read below, and replaces what RMargin
    // held. Less than a hundredth of an input pixel is ignored.
    if (fx >= 0.01) {
        (void)properties.define("RMargin", printedG(-fx).c_str());
        blackX = 1;
    }
    const double fy = (double(outH) - double(y)) * inH / outH;
    if (fy >= 0.01) {
        (void)properties.define("TMargin", printedG(-fy).c_str());
        blackY = 1;
    }
    Parameters p;
    if (number("XScale", p.xScale) || number("YScale", p.yScale) || number("XCenter", p.xCenter)
        || number("YCenter", p.yCenter) || number("LMargin", p.lMargin) || number("RMargin", p.rMargin)
        || number("BMargin", p.bMargin) || number("TMargin", p.tMargin))
        return -1;
    // Scales, centres and margins all enter the weights, so a change in one of them calls for a
    // rebuild.
    if (!(p == m_parameters))
        m_dirty = true;
    m_parameters = p;
    if (outW != m_outW || outH != m_outH)
        m_dirty = true;
    m_outW = outW;
    m_outH = outH;
    // From here on desc describes the output; the input size lives on in inW and inH.
    desc.width = outW;
    desc.height = outH;

    // A changed scale, centre or filter does not start a pass by itself while the size stays the
    // same and the margins are 0; "Force" does.
    const bool resampleColumns = force || outW != inW || p.lMargin != 0 || p.rMargin != 0;
    const bool resampleRows = force || outH != inH || p.bMargin != 0 || p.tMargin != 0;
    const bool degraded = degrade();
    for (auto [direction, property] :
        { std::pair { &m_columns, "XFilter" }, std::pair { &m_rows, "YFilter" } }) {
        const char* asked = properties.get(property);
        std::string name = degraded ? "dirac" : asked ? asked : "auto";
        if (strcasecmp(name.c_str(), "impulse") == 0)
            name = "dirac";
        // The comparison ignores case, so respelling the same filter name does not rebuild the
        // weights.
        if (strcasecmp(name.c_str(), direction->filter.c_str()) != 0) {
            direction->filter = name;
            m_dirty = true;
        }
    }
    // Flags that change the weights without changing a parameter.
    const int shape
        = (resampleColumns ? 1 : 0) | (resampleRows ? 2 : 0) | (blackX ? 4 : 0) | (blackY ? 8 : 0);
    static_assert(sizeof shape == sizeof(int));
    // The low two bits come from the directions, which still hold the previous set-up's answers.
    // The test therefore has to stand before the assignments below.
    if (shape != ((m_columns.resampled ? 1 : 0) | (m_rows.resampled ? 2 : 0) | m_shapeBits))
        m_dirty = true;
    m_shapeBits = shape & 12;
    m_columns.resampled = resampleColumns;
    m_rows.resampled = resampleRows;

    if (m_dirty) {
        m_dirty = false;
        // The map serves depth and aux lines even when colour is filtered. Enlarging 50 to 100,
        // output pixel 3 with centre 0.5 gives 3.5 / 100 * 50 = 1.75, so input pixel 1. Margins
        // play no part in it.
        m_columns.map.resize(std::size_t(outW));
        for (int i = 0; i < outW; ++i)
            m_columns.map[std::size_t(i)]
                = clampIndex((float(i) + p.xCenter) / float(outW) * float(inW), inW);
        m_rows.map.resize(std::size_t(outH));
        for (int i = 0; i < outH; ++i)
            m_rows.map[std::size_t(i)] = clampIndex((float(i) + p.yCenter) / float(outH) * float(inH), inH);
        chooseFilter(m_columns, "XFilter", outW > inW, bytes, inW, outW, p.lMargin, p.rMargin, p.xCenter,
            p.xScale, blackX != 0, true);
        if (m_columns.largest == 0 && m_columns.filter != "dirac" && !m_columns.contributions.empty())
            m_columns.resampled = false;
        // BMargin is taken off at the side of row 0 and TMargin at the last row.
        chooseFilter(m_rows, "YFilter", outH > inH, bytes, inH, outH, p.bMargin, p.tMargin, p.yCenter,
            p.yScale, blackY != 0, false);
    }

    // Lines and rings for the largest ROI.
    const std::size_t colourPixel = desc.hasColour() ? std::size_t(4 * bytes) : 0;
    const std::size_t auxPixel = std::size_t(desc.auxCount) * std::size_t(desc.auxBytes);
    // Wide enough for a full input line as well as a full output line, whatever ROI is asked for
    // later.
    const std::size_t widest = std::size_t(std::max(inW, outW));
    m_inColour.assign(widest * colourPixel, 0);
    m_inDepth.assign(desc.depth ? widest : 0, 0.0f);
    m_inAux.assign(widest * auxPixel, 0);
    // getLine() reads from one row before a contribution's first, so up to largest + 1 rows belong
    // to one output line; the ring has one slot more. Nearest-pixel rows need no ring.
    const std::size_t ring = m_rows.contributions.empty() ? 0 : std::size_t(m_rows.largest) + 2;
    m_ringColour.assign(ring, std::vector<unsigned char>(std::size_t(outW) * colourPixel));
    m_ringDepth.assign(ring, std::vector<float>(desc.depth ? std::size_t(outW) : 0));
    m_ringAux.assign(ring, std::vector<unsigned char>(std::size_t(outW) * auxPixel));
    m_ringRow.assign(ring, -1);
    m_heldColour.assign(std::size_t(outW) * colourPixel, 0);
    m_heldDepth.assign(desc.depth ? std::size_t(outW) : 0, 0.0f);
    m_heldAux.assign(std::size_t(outW) * auxPixel, 0);
    // Four channel values per output pixel; getLine() picks the 64-bit, 32-bit or float buffer by
    // channel size.
    m_accumulator.assign(std::size_t(outW) * 4, 0);
    m_accumulator32.assign(std::size_t(outW) * 4, 0);
    m_floatAccumulator.assign(std::size_t(outW) * 4, 0.0f);
    m_heldRow = -1;
    m_lastRead = -1;
    m_outputRow = 0;

    const int largestColumns = m_columns.contributions.empty() ? 0 : m_columns.largest;
    const int largestRows = m_rows.contributions.empty() ? 0 : m_rows.largest;
    const float sx = float(outW) / float(inW);
    const float sy = float(outH) / float(inH);
    ILrect& window = desc.dataWindow;
    // A copy, because window refers to desc.dataWindow and is overwritten field by field.
    const ILrect in = window;
    // The filter's reach is counted in input pixels, so it is added before scaling. A window at 0
    // of width 100, halved with largest 8, becomes ceil(108 * 0.5) = 54 wide and starts at
    // floor(-4 * 0.5) = -2.
    window.w = int(std::ceil(float(largestColumns + in.w) * sx));
    window.h = int(std::ceil(float(in.h + largestRows) * sy));
    window.x = int(std::floor((float(in.x) - float(largestColumns) * 0.5f) * sx));
    window.y = int(std::floor((float(in.y) - float(largestRows) * 0.5f) * sy));
    return 0;
}

// Replaces the wanted output area in rect by the input area needed for it, and rewinds the row
// state. The first output row comes from desc.roi, which must be set by then. With neither
// direction resampled rect stays as it is.
int ILresampler::setROI(ILrect& rect)
{
    m_outputRow = desc.roi.y;
    m_heldRow = -1;
    std::fill(m_ringRow.begin(), m_ringRow.end(), -1);
    if (!m_columns.resampled && !m_rows.resampled) {
        m_lastRead = rect.y - 1;
        return 0;
    }
    const float kx = float(m_inW) / float(m_outW);
    const float ky = float(m_inH) / float(m_outH);
    const int largestColumns = m_columns.contributions.empty() ? 0 : m_columns.largest;
    const int largestRows = m_rows.contributions.empty() ? 0 : m_rows.largest;
    ILrect request;
    // The area is mapped back to input pixels and widened by half the largest footprint on each
    // side. Halving 100 to 50 with largest 8, an area at x = 10 of width 20 asks for x = 16 and
    // width 48.
    request.x = int(std::floor(kx * float(rect.x) - 0.5f * float(largestColumns)));
    request.y = int(std::floor(float(rect.y) * ky - 0.5f * float(largestRows)));
    request.w = int(std::ceil(float(rect.w) * kx + float(largestColumns)));
    request.h = int(std::ceil(float(rect.h) * ky + float(largestRows)));
    rect = request;
    // The request may stick out of the image, but reading starts at the first row inside it;
    // m_lastRead has to be the row just before that, or later skips would be off.
    m_lastRead = ILclipRect(request, m_inW, m_inH).y - 1;
    return 0;
}

int ILresampler::inputRoiLast() const
{
    return inputNode ? inputNode->desc.roi.y + inputNode->desc.roi.h - 1 : -1;
}

void ILresampler::clearLines(const ILlines& lines) const
{
    if (lines.colour)
        std::memset(lines.colour, 0, std::size_t(desc.colourLineBytes));
    if (lines.depth)
        std::memset(lines.depth, 0, std::size_t(desc.depthLineBytes));
    if (lines.aux)
        std::memset(lines.aux, 0, std::size_t(desc.auxLineBytes));
}

// Copies the planes present on both sides. Each must hold a full output line of the size in desc,
// and the two must not overlap.
void ILresampler::copyLines(const ILlines& to, const ILlines& from) const
{
    if (to.colour && from.colour)
        std::memcpy(to.colour, from.colour, std::size_t(desc.colourLineBytes));
    if (to.depth && from.depth)
        std::memcpy(to.depth, from.depth, std::size_t(desc.depthLineBytes));
    if (to.aux && from.aux)
        std::memcpy(to.aux, from.aux, std::size_t(desc.auxLineBytes));
}

// Forms one output line of the ROI's width from one input line. Both buffers start at the left
// edge of their ROI, whereas the map and the contributions count columns of the whole image, hence
// the offsets x0 and inFirst.
void ILresampler::horizontal(
    const unsigned char* in, const float* inDepth, const unsigned char* inAux, const ILlines& out)
{
    const ILrect& inRoi = inputNode->desc.roi;
    const int inFirst = inRoi.x;
    // An empty ROI is treated as one pixel wide, since std::clamp needs its upper bound not to lie
    // below the lower.
    const int inLast = inRoi.x + std::max(inRoi.w, 1) - 1;
    const int x0 = desc.roi.x;
    const int width = desc.roi.w;
    // Columns outside the input's ROI repeat its edge pixel. With an ROI of 16 ... 63, column 20
    // gives index 4, column 5 gives 0 and column 70 gives 47.
    const auto local = [&](int column) { return std::clamp(column, inFirst, inLast) - inFirst; };
    // Depth and aux follow the nearest input pixel.
    if (out.depth && inDepth)
        for (int j = 0; j < width; ++j)
            out.depth[j] = inDepth[local(m_columns.map[std::size_t(x0 + j)])];
    const std::size_t auxPixel = std::size_t(desc.auxCount) * std::size_t(desc.auxBytes);
    if (out.aux && inAux && auxPixel)
        for (int j = 0; j < width; ++j)
            std::memcpy(static_cast<unsigned char*>(out.aux) + std::size_t(j) * auxPixel,
                inAux + std::size_t(local(m_columns.map[std::size_t(x0 + j)])) * auxPixel, auxPixel);
    if (!out.colour || !in)
        return;
    const std::size_t pixel = std::size_t(4 * m_bytes);
    auto* dst = static_cast<unsigned char*>(out.colour);
    if (m_columns.contributions.empty()) {
        for (int j = 0; j < width; ++j)
            std::memcpy(dst + std::size_t(j) * pixel,
                in + std::size_t(local(m_columns.map[std::size_t(x0 + j)])) * pixel, pixel);
        return;
    }
    for (int j = 0; j < width; ++j) {
        const Contribution& c = m_columns.contributions[std::size_t(x0 + j)];
        if (c.count == 1) {
            std::memcpy(dst + std::size_t(j) * pixel, in + std::size_t(local(c.first)) * pixel, pixel);
            continue;
        }
        // Decided once per output pixel, so that clamping each source column is needed only near
        // the edges of the ROI.
        const bool inside = c.first >= inFirst && c.first + c.count - 1 <= inLast;
        const int base = c.first - inFirst;
        const auto source = [&](int k) { return inside ? base + k : local(c.first + k); };
        if (m_bytes == 1) {
            const std::int32_t* w = &m_columns.intWeights[c.weights];
            // Starting at half a unit makes the shift by 14 round to nearest: pixels 10 and 11
            // with weights of 8192 each add up to 180224, and shifted that is 11.
            std::int32_t acc[4] = { 8192, 8192, 8192, 8192 };
            for (int k = 0; k < c.count; ++k) {
                const unsigned char* p = in + std::size_t(source(k)) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += std::int32_t(p[ch]) * w[k];
            }
            for (int ch = 0; ch < 4; ++ch)
                dst[std::size_t(j) * 4 + std::size_t(ch)] = clampTo<unsigned char>(acc[ch] >> 14, 255);
        } else if (m_bytes == 2) {
            const std::int32_t* w = &m_columns.intWeights[c.weights];
            const auto* words = reinterpret_cast<const std::uint16_t*>(in);
            // 65535 * 16384 already takes half of the 32-bit range, which leaves little room for
            // kernels with negative lobes, so the sum is kept in 64 bits.
            std::int64_t acc[4] = { 8192, 8192, 8192, 8192 };
            for (int k = 0; k < c.count; ++k) {
                const std::uint16_t* p = words + std::size_t(source(k)) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += std::int64_t(p[ch]) * w[k];
            }
            auto* o = reinterpret_cast<std::uint16_t*>(dst) + std::size_t(j) * 4;
            for (int ch = 0; ch < 4; ++ch)
                o[ch] = clampTo<std::uint16_t>(acc[ch] >> 14, 65535);
        } else {
            const float* w = &m_columns.floatWeights[c.weights];
            const auto* floats = reinterpret_cast<const float*>(in);
            float acc[4] = {};
            for (int k = 0; k < c.count; ++k) {
                const float* p = floats + std::size_t(source(k)) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += p[ch] * w[k];
            }
            auto* o = reinterpret_cast<float*>(dst) + std::size_t(j) * 4;
            // Dividing by the sum normalises the raw weights. A black outside is part of the sum
            // but adds nothing to acc, so it darkens the result.
            for (int ch = 0; ch < 4; ++ch)
                o[ch] = acc[ch] / c.sum;
        }
    }
}

// Reads the next input row into `into` (output width), through the horizontal pass when the
// columns are resampled.
int ILresampler::readInputRow(const ILlines& into)
{
    int status = 0;
    if (m_columns.resampled) {
        // Planes without storage are passed as null explicitly, as data() of an empty vector need
        // not be null.
        const ILlines raw { m_inColour.empty() ? nullptr : m_inColour.data(),
            m_inDepth.empty() ? nullptr : m_inDepth.data(), m_inAux.empty() ? nullptr : m_inAux.data() };
        status = inputNode->getLine(raw);
        if (status == 0)
            horizontal(m_inColour.empty() ? nullptr : m_inColour.data(), raw.depth,
                m_inAux.empty() ? nullptr : m_inAux.data(), into);
    } else {
        // Unresampled columns mean equal widths, so the input can write straight into the
        // destination.
        status = inputNode->getLine(into);
    }
    ++m_lastRead;
    return status;
}

// Delivers the next output row and advances m_outputRow, also for rows answered as black. Answers
// -1 without an input node or when reading from it fails.
int ILresampler::getLine(const ILlines& lines)
{
    if (!inputNode)
        return -1;
    if (!m_columns.resampled && !m_rows.resampled)
        return inputNode->getLine(lines);
    const int r = m_outputRow++;
    const ILrect& window = desc.dataWindow;
    if (r < window.y || r >= window.y + window.h || r < 0 || r >= m_outH) {
        clearLines(lines);
        return 0;
    }
    const int roiFirst = inputNode->desc.roi.y;
    const int roiLast = inputRoiLast();
    // Makes row the next one to be read. With m_lastRead at 5, skipTo(9) skips 6, 7 and 8. Rows
    // already passed give a count of 0 or less, and nothing happens.
    const auto skipTo = [&](int row) {
        // Reads stop at the input's ROI: what lies beyond it was never asked for.
        const int wanted = std::min(row, roiLast) - m_lastRead - 1;
        if (wanted > 0) {
            if (inputNode->skipLines(wanted) != 0)
                return -1;
            m_lastRead += wanted;
        }
        return 0;
    };

    if (m_rows.contributions.empty()) {
        const int m = std::clamp(m_rows.map[std::size_t(r)], roiFirst, std::max(roiFirst, roiLast));
        // When enlarging, several output rows share an input row, which can be read only once; the
        // kept copy answers the repeats. From 50 to 100 rows, output rows 20 and 21 both map to
        // input row 10.
        if (m == m_heldRow) {
            copyLines(lines, ILlines { m_heldColour.data(), m_heldDepth.data(), m_heldAux.data() });
            return 0;
        }
        if (m <= m_lastRead) {
            clearLines(lines);
            return 0;
        }
        if (skipTo(m) != 0 || readInputRow(lines) != 0)
            return -1;
        // Looks one output row ahead and keeps a copy only if that row needs the same input.
        if (r + 1 < m_outH && m_rows.map[std::size_t(r) + 1] == m) {
            copyLines(ILlines { m_heldColour.data(), m_heldDepth.data(), m_heldAux.data() }, lines);
            m_heldRow = m;
        }
        return 0;
    }

    const Contribution& c = m_rows.contributions[std::size_t(r)];
    const std::size_t ring = m_ringRow.size();
    const auto slot = [ring](int row) { return std::size_t(row) % ring; };
    if (skipTo(c.first - 1) != 0)
        return -1;
    // Consecutive footprints overlap, so only rows not yet in the ring are read. Reading stops at
    // the end of the input's ROI even if the footprint goes on.
    while (m_lastRead < c.first + c.count - 1 && m_lastRead < roiLast) {
        const std::size_t s = slot(m_lastRead + 1);
        const ILlines into { m_ringColour[s].empty() ? nullptr : m_ringColour[s].data(),
            m_ringDepth[s].empty() ? nullptr : m_ringDepth[s].data(),
            m_ringAux[s].empty() ? nullptr : m_ringAux[s].data() };
        if (readInputRow(into) != 0)
            return -1;
        // readInputRow() has already advanced m_lastRead, so it now names the row just stored in
        // s.
        m_ringRow[s] = m_lastRead;
    }
    // Rows outside the input's ROI take the nearest row read.
    const auto rowSlot = [&](int row) {
        // Limits a row to the span the ring can cover: with 6 slots and row 9 read last, that is 4
        // ... 9, so row 11 takes row 9. The lower limit of 0 keeps slot() from converting a
        // negative row to a huge unsigned number.
        return slot(std::clamp(row, std::max(0, m_lastRead - int(ring) + 1), std::max(0, m_lastRead)));
    };
    const std::size_t nearest = rowSlot(m_rows.map[std::size_t(r)]);
    if (lines.depth && !m_ringDepth[nearest].empty())
        std::memcpy(lines.depth, m_ringDepth[nearest].data(), std::size_t(desc.depthLineBytes));
    if (lines.aux && !m_ringAux[nearest].empty())
        std::memcpy(lines.aux, m_ringAux[nearest].data(), std::size_t(desc.auxLineBytes));
    // The slots are all sized alike, so the first one tells whether there is any colour.
    if (!lines.colour || m_ringColour[0].empty())
        return 0;
    // The four channels are summed independently, so the loops below run over single values, not
    // pixels.
    const std::size_t values = std::size_t(desc.roi.w) * 4;
    if (c.count == 1) {
        std::memcpy(lines.colour, m_ringColour[rowSlot(c.first)].data(), std::size_t(desc.colourLineBytes));
        return 0;
    }
    if (m_bytes == 4) {
        const float* w = &m_rows.floatWeights[c.weights];
        float* acc = m_floatAccumulator.data();
        std::fill(acc, acc + values, 0.0f);
        for (int k = 0; k < c.count; ++k) {
            const auto* row = reinterpret_cast<const float*>(m_ringColour[rowSlot(c.first + k)].data());
            const float weight = w[k];
            for (std::size_t v = 0; v < values; ++v)
                acc[v] += row[v] * weight;
        }
        auto* out = static_cast<float*>(lines.colour);
        // Ring rows carry unnormalised vertical weights here, so the sum is divided out once per
        // value.
        for (std::size_t v = 0; v < values; ++v)
            out[v] = acc[v] / c.sum;
        return 0;
    }
    const std::int32_t* w = &m_rows.intWeights[c.weights];
    if (m_bytes == 1) {
        // 255 x the weights' absolute sum stays far inside 32 bits.
        std::int32_t* acc = m_accumulator32.data();
        std::fill(acc, acc + values, 8192);
        for (int k = 0; k < c.count; ++k) {
            const unsigned char* row = m_ringColour[rowSlot(c.first + k)].data();
            const std::int32_t weight = w[k];
            for (std::size_t v = 0; v < values; ++v)
                acc[v] += std::int32_t(row[v]) * weight;
        }
        auto* out = static_cast<unsigned char*>(lines.colour);
        for (std::size_t v = 0; v < values; ++v)
            out[v] = clampTo<unsigned char>(acc[v] >> 14, 255);
    } else {
        std::int64_t* acc = m_accumulator.data();
        std::fill(acc, acc + values, std::int64_t(8192));
        for (int k = 0; k < c.count; ++k) {
            const auto* row
                = reinterpret_cast<const std::uint16_t*>(m_ringColour[rowSlot(c.first + k)].data());
            const std::int64_t weight = w[k];
            for (std::size_t v = 0; v < values; ++v)
                acc[v] += row[v] * weight;
        }
        auto* out = static_cast<std::uint16_t*>(lines.colour);
        for (std::size_t v = 0; v < values; ++v)
            out[v] = clampTo<std::uint16_t>(acc[v] >> 14, 65535);
    }
    return 0;
}

// With resampled rows only the output position moves; the next getLine() works out from its
// weights how much input to skip. Otherwise output and input rows correspond one to one, so the
// input is skipped at once and m_lastRead kept in step.
int ILresampler::skipLines(int n)
{
    m_outputRow += n;
    if (m_rows.resampled)
        return 0;
    m_lastRead += n;
    return inputNode ? inputNode->skipLines(n) : 0;
}

} // namespace Glimmard
