/*
 * Resamples a rectangular region of an interleaved image, as bytes or floats, under a scale and an
 * origin per axis. The filter is separable: makeTaps works out once per axis which source pixels
 * feed each destination index and with what weights, and makeDense repacks them into windows of
 * one length. For each destination row, resampleAs blends the contributing source rows into one
 * float row, filters that row horizontally, then converts and stores the result. Pixels that map
 * outside the source take the background, or stay as they are when there is none.
 */
#include <CoreGraphics/ImageResampler.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lwimage
{

namespace
{

// Source taps of each destination index along one axis.
struct Taps {
    std::vector<long> first; // -1: maps outside the source
    std::vector<int> count;
    std::vector<float> weights; // count[i] weights from offset[i]
    std::vector<std::size_t> offset;
    // The largest count of the axis, which makeDense turns into the window length; it stays 0 when
    // no index maps inside.
    int maxCount = 0;
    // The same taps in windows of one length, zero-padded, so the inner loop has a fixed count.
    int window = 0;
    // The window's first source index, which may lie before first[i] near the end of the source;
    // -1 again means outside.
    std::vector<long> start;
    std::vector<float> dense;
};

// Needs first, count, weights, offset and the final maxCount, so it runs after makeTaps has
// handled the whole axis.
void makeDense(Taps& taps, std::size_t sourceSize)
{
    const std::size_t n = taps.first.size();
    taps.window = std::min<int>(taps.maxCount, int(sourceSize));
    const auto window = std::size_t(taps.window);
    taps.start.assign(n, -1);
    taps.dense.assign(n * window, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        if (taps.first[i] < 0)
            continue;
        // A window that would run past the end is moved back, and its weights move right by the
        // same amount. With 10 source pixels, a window of 4 and first 8 with two taps, start is 6
        // and the weights land in slots 2 and 3 behind two zeros.
        const long start = std::clamp(taps.first[i], 0L, long(sourceSize) - long(window));
        taps.start[i] = start;
        for (int k = 0; k < taps.count[i]; ++k)
            taps.dense[i * window + std::size_t(taps.first[i] - start + k)]
                += taps.weights[taps.offset[i] + std::size_t(k)];
    }
}

Taps makeTaps(long begin, long end, double scale, double origin, std::size_t sourceSize, bool smooth)
{
    Taps taps;
    const std::size_t n = std::size_t(std::max(0L, end - begin));
    taps.first.resize(n);
    taps.count.resize(n);
    taps.offset.resize(n);
    // When shrinking, the tent widens to cover all the source pixels that fall on one destination
    // pixel; when enlarging, it stays at 1, which is linear interpolation.
    const double radius = smooth ? std::max(1.0, 1.0 / scale) : 0.0;
    const long last = long(sourceSize) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        // Maps the destination pixel's centre back into source coordinates: at scale 0.5 and
        // origin 0, index 3 gives 3.5 / 0.5 = 7.
        const double centre = (double(begin + long(i)) + 0.5 - origin) / scale;
        taps.offset[i] = taps.weights.size();
        // Written as a negation so that a NaN centre also counts as outside.
        if (!(centre >= 0.0 && centre < double(sourceSize))) {
            taps.first[i] = -1;
            taps.count[i] = 0;
            continue;
        }
        if (!smooth) {
            taps.first[i] = std::min(last, long(centre));
            taps.count[i] = 1;
            taps.weights.push_back(1.0f);
            taps.maxCount = std::max(taps.maxCount, 1);
            continue;
        }
        // Pixel j's centre is j + 0.5; the edges repeat the outermost pixels.
        const long lo = long(std::ceil(centre - radius - 0.5)), hi = long(std::floor(centre + radius - 0.5));
        const long from = std::max(0L, lo), to = std::min(last, hi);
        std::vector<float> w;
        double sum = 0.0;
        for (long j = lo; j <= hi; ++j) {
            const double weight = std::max(0.0, 1.0 - std::abs(double(j) + 0.5 - centre) / radius);
            // Weights beyond an edge pile up on the edge pixel. For centre 1 and radius 2, pixel
            // -1 adds its 0.25 to pixel 0's 0.75, leaving three taps of 1, 0.75 and 0.25 before
            // the division.
            const long at = std::clamp(j, from, to) - from;
            if (std::size_t(at) >= w.size())
                w.resize(std::size_t(at) + 1, 0.0f);
            w[std::size_t(at)] += float(weight);
            sum += weight;
        }
        if (w.empty() || sum <= 0.0) {
            w.assign(1, 1.0f);
            sum = 1.0;
        }
        taps.first[i] = from;
        taps.count[i] = int(w.size());
        // Dividing by the sum makes the weights add up to 1, so an area of one colour keeps its
        // value.
        for (float& v : w)
            taps.weights.push_back(float(v / sum));
        taps.maxCount = std::max(taps.maxCount, int(w.size()));
    }
    makeDense(taps, sourceSize);
    return taps;
}

// One plane's row through the horizontal taps; Window is the tap count when known at compile
// time (0: the taps' own).
template <std::size_t Window>
void filterRow(const float* row, const Taps& taps, std::size_t columns, float* out)
{
    const std::size_t window = Window ? Window : std::size_t(taps.window);
    const float* w = taps.dense.data();
    for (std::size_t x = 0; x < columns; ++x, w += window) {
        const long start = taps.start[x];
        // An outside index still reads a window, from the row's start; that stays in bounds
        // because the window is never longer than the source.
        const float* p = row + std::max(0L, start);
        float sum = 0.0f;
        for (std::size_t k = 0; k < window; ++k)
            sum += w[k] * p[k];
        out[x] = start < 0 ? 0.0f : sum;
    }
}

template <class T> T store(float v)
{
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        // Rounds to nearest and clamps to 0 to 255, so 127.5 becomes 128. NaN fails the first
        // comparison and becomes 0.
        return v > 0.0f ? (v < 255.0f ? T(v + 0.5f) : T(255)) : T(0);
    }
}

template <class T>
void resampleAs(const PlaneLayout& src, const PlaneLayout& dst, int channels, const ScaleMapping& mapping,
    const PixelRegion& region, bool smooth, const T* background, unsigned skipMask)
{
    const long left = std::max(0L, region.left), top = std::max(0L, region.top);
    const long right = std::min(long(dst.width), region.right),
               bottom = std::min(long(dst.height), region.bottom);
    // The negated comparisons turn away NaN scales as well as zero and negative ones, before
    // makeTaps divides by them.
    if (left >= right || top >= bottom || src.width == 0 || src.height == 0 || channels <= 0
        || !(mapping.scaleX > 0.0) || !(mapping.scaleY > 0.0))
        return;
    // Both tables count from the clipped region's corner, so entry 0 stands for column left or row
    // top.
    const Taps xTaps = makeTaps(left, right, mapping.scaleX, mapping.originX, src.width, smooth);
    const Taps yTaps = makeTaps(top, bottom, mapping.scaleY, mapping.originY, src.height, smooth);
    const std::size_t columns = std::size_t(right - left);
    const std::size_t sourceValues = src.width * std::size_t(channels);
    // Vertical first, over whole source rows (a loop the compiler vectorises), then one
    // horizontal pass per destination row.
    std::vector<float> column(sourceValues);
    std::vector<float> filtered(columns * std::size_t(channels));
    const auto window = std::size_t(xTaps.window);
    for (long y = top; y < bottom; ++y) {
        const std::size_t yi = std::size_t(y - top);
        // rowBytes is in bytes whatever T is, so the row is found through a byte pointer and the
        // column then in units of T.
        T* out = reinterpret_cast<T*>(static_cast<std::uint8_t*>(dst.pixels) + std::size_t(y) * dst.rowBytes)
            + std::size_t(left) * std::size_t(channels);
        const bool rowInside = yTaps.first[yi] >= 0;
        if (rowInside) {
            // The buffer is reused for each row and the taps add into it, so it must start from
            // zero.
            std::fill(column.begin(), column.end(), 0.0f);
            const float* w = &yTaps.weights[yTaps.offset[yi]];
            for (int k = 0; k < yTaps.count[yi]; ++k) {
                const T* row = reinterpret_cast<const T*>(static_cast<const std::uint8_t*>(src.pixels)
                    + std::size_t(yTaps.first[yi] + k) * src.rowBytes);
                const float weight = w[k];
                float* c = column.data();
                for (std::size_t i = 0; i < sourceValues; ++i)
                    c[i] += weight * float(row[i]);
            }
            if (channels == 1) {
                // Common window lengths get a loop whose count is fixed at compile time; others,
                // such as the single tap of unsmoothed scaling, take the general version.
                switch (window) {
                case 2:
                    filterRow<2>(column.data(), xTaps, columns, filtered.data());
                    break;
                case 3:
                    filterRow<3>(column.data(), xTaps, columns, filtered.data());
                    break;
                case 4:
                    filterRow<4>(column.data(), xTaps, columns, filtered.data());
                    break;
                case 5:
                    filterRow<5>(column.data(), xTaps, columns, filtered.data());
                    break;
                case 6:
                    filterRow<6>(column.data(), xTaps, columns, filtered.data());
                    break;
                default:
                    filterRow<0>(column.data(), xTaps, columns, filtered.data());
                    break;
                }
            } else {
                for (std::size_t x = 0; x < columns; ++x) {
                    float* o = &filtered[x * std::size_t(channels)];
                    std::fill(o, o + channels, 0.0f);
                    if (xTaps.start[x] < 0)
                        continue;
                    const float* wx = &xTaps.dense[x * window];
                    const float* p = column.data() + std::size_t(xTaps.start[x]) * std::size_t(channels);
                    for (std::size_t k = 0; k < window; ++k, p += channels)
                        for (int c = 0; c < channels; ++c)
                            o[c] += wx[k] * p[c];
                }
            }
        }
        // With one channel and no mask, the per-channel tests can be left out; a row outside the
        // source goes to the general loop, which writes only background.
        if (channels == 1 && !skipMask && rowInside) {
            for (std::size_t x = 0; x < columns; ++x) {
                if (xTaps.first[x] >= 0)
                    out[x] = store<T>(filtered[x]);
                else if (background)
                    out[x] = background[0];
            }
            continue;
        }
        for (std::size_t x = 0; x < columns; ++x) {
            T* o = out + x * std::size_t(channels);
            const bool inside = rowInside && xTaps.first[x] >= 0;
            if (!inside && !background)
                continue;
            for (int c = 0; c < channels; ++c) {
                // A set bit c leaves channel c of the destination untouched, for background as
                // well as for filtered pixels.
                if (skipMask & (1u << c))
                    continue;
                o[c]
                    = inside ? store<T>(filtered[x * std::size_t(channels) + std::size_t(c)]) : background[c];
            }
        }
    }
}

} // namespace

// A background, when given, holds one value per channel in the sample type of the planes.
void resample(const PlaneLayout& src, const PlaneLayout& dst, int channels, const ScaleMapping& mapping,
    const PixelRegion& region, bool smooth, const std::uint8_t* background, unsigned skipMask)
{
    resampleAs<std::uint8_t>(src, dst, channels, mapping, region, smooth, background, skipMask);
}

// Float results are stored without rounding or clamping, so values outside 0 to 255 survive.
void resample(const PlaneLayout& src, const PlaneLayout& dst, int channels, const ScaleMapping& mapping,
    const PixelRegion& region, bool smooth, const float* background, unsigned skipMask)
{
    resampleAs<float>(src, dst, channels, mapping, region, smooth, background, skipMask);
}

} // namespace lwimage
