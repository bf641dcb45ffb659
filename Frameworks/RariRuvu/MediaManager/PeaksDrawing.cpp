/*
 * Turns peaks into vertical runs of coloured pixels, one bitmap column per peak. A draw function
 * asks columnCount how many columns it may touch, then goes left to right and passes the peaks
 * through a Joiner, which remembers the previous column's extremes, so the order of columns
 * matters. The joined top and bottom become rows by the same rule in all of them: value 1 falls at
 * the start of a lane and -1 at its end. fillRun clips to the bitmap's height and writes the
 * pixels. Nothing is kept between calls.
 */
#include "PeaksDrawing.h"

#include <AppKit/BitmapImageRep.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace loop
{

namespace
{

constexpr float kLargestValue = 1000.0f;

// A value as drawn: clamped to +-1000, NaN and infinities as 0.
float drawable(float v)
{
    // Must come before the clamp, which would turn an infinity into a run over the full height and
    // let NaN through.
    if (!std::isfinite(v))
        return 0.0f;
    return std::clamp(v, -kLargestValue, kLargestValue);
}

// lroundf kept inside a range it can represent, whatever the zoom.
long roundRow(float v)
{
    // Start and length are added later: two values of at most 1.0e9 still fit a 32-bit long.
    return std::lround(std::clamp(v, -1.0e9f, 1.0e9f));
}

bool isUnset(const PeakValue& p)
{
    return p.maximum == -std::numeric_limits<float>::infinity()
        && p.minimum == std::numeric_limits<float>::infinity();
}

// Columns to draw: the width, the peaks there are, the bitmap's width and the built part.
std::uint32_t columnCount(const CPeaksBufferRef& peaks, QSizeF size, const WaveformCanvas& canvas)
{
    // The negated comparison is also true for a NaN width, which must not reach the cast below.
    if (!peaks || !canvas.bitmap || !canvas.bitmap->bitmapData() || !(size.width() >= 1.0))
        return 0;
    std::int64_t columns = std::int64_t(std::min(size.width(), double(UINT32_MAX)));
    columns = std::min<std::int64_t>(columns, peaks->getPeakCount());
    columns = std::min<std::int64_t>(columns, canvas.bitmap->pixelsWide());
    if (canvas.maxColumns >= 0)
        columns = std::min(columns, canvas.maxColumns);
    return std::uint32_t(columns);
}

// Rows [start, end) of column x, kept inside the bitmap.
void fillRun(const WaveformCanvas& canvas, std::uint32_t x, long start, long end)
{
    start = std::max(start, 0L);
    end = std::min(end, long(canvas.bitmap->pixelsHigh()));
    for (long y = start; y < end; ++y)
        canvas.bitmap->row(std::uint32_t(y))[x] = canvas.color;
}

// The column joined to the previous one; previous values start at -inf (minimum) and +inf
// (maximum) so the first column stands alone.
struct Joiner {
    float previousMinimum = -std::numeric_limits<float>::infinity();
    float previousMaximum = std::numeric_limits<float>::infinity();

    // top and bottom, zoomed.
    std::pair<float, float> join(const PeakValue& peak, float zoom)
    {
        const float maximum = drawable(peak.maximum);
        const float minimum = drawable(peak.minimum);
        // If the previous column spans 0.5 to 0.8 and this one 0.1 to 0.2, top becomes 0.5 and the
        // run reaches the previous one. Overlapping ranges stay as they are.
        const float top = std::max(maximum, previousMinimum) * zoom;
        const float bottom = std::min(minimum, previousMaximum) * zoom;
        previousMaximum = maximum;
        previousMinimum = minimum;
        return { top, bottom };
    }
};

// A run over the whole height (mono and single channel).
void drawFullHeightRun(const WaveformCanvas& canvas, std::uint32_t x, float top, float bottom, float height)
{
    const float half = height * 0.5f;
    const long bottomRow = roundRow(height);
    long start = roundRow((1.0f - top) * half);
    // At height 100, top 0.5 and bottom -0.5 start at row 25 and end at 25 + 51 = 76. The extra 1
    // gives silence a line one row thick.
    const long end = start + roundRow((top - bottom) * half + 1.0f);
    if (start >= bottomRow)
        return;
    // Clipped after end was computed, so a run crossing the top loses its hidden rows instead of
    // moving down.
    start = std::max(start, 0L);
    fillRun(canvas, x, start, std::min(end, bottomRow));
}

} // namespace

std::uint32_t pixelValueOfColor(double red, double green, double blue, double alpha)
{
    auto component = [](double c) { return std::uint32_t(std::clamp(c, 0.0, 1.0) * 255.0); };
    return (component(alpha) << 24) | (component(blue) << 16) | (component(green) << 8) | component(red);
}

void drawMonoWaveform(
    const CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, const WaveformCanvas& canvas)
{
    const std::uint32_t columns = columnCount(peaks, size, canvas);
    const float height = float(size.height());
    Joiner joiner;
    for (std::uint32_t x = 0; x < columns; ++x) {
        const auto [top, bottom] = joiner.join(peaks->getPeak(x, 0), verticalZoom);
        drawFullHeightRun(canvas, x, top, bottom, height);
    }
}

void drawStereoWaveform(
    const CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, const WaveformCanvas& canvas)
{
    const std::uint32_t columns
        = peaks && peaks->getChannelCount() >= 2 ? columnCount(peaks, size, canvas) : 0;
    const float h = float(size.height());
    // At height 104 a lane has 50 rows and q, half a lane, is 25; the upper lane ends at b0 = 51
    // and the lower runs from t1 = 52 to b1 = 102.
    const float q = (h - 4.0f) * 0.25f;
    const float laneHeight = (h - 4.0f) * 0.5f;
    const long b0 = roundRow(1.0f + laneHeight);
    const long t1 = roundRow(2.0f + laneHeight);
    const long b1 = roundRow(2.0f + 2.0f * laneHeight);
    Joiner upper, lower;
    for (std::uint32_t x = 0; x < columns; ++x) {
        {
            const auto [top, bottom] = upper.join(peaks->getPeak(x, 0), verticalZoom);
            long start = roundRow((1.0f - top) * q);
            const long end = start + roundRow((top - bottom) * q + 1.0f);
            if (start < b0) {
                if (start < 0)
                    start = 1;
                fillRun(canvas, x, start, std::min(end, b0));
            }
        }
        {
            const auto [top, bottom] = lower.join(peaks->getPeak(x, 1), verticalZoom);
            long start = roundRow((1.0f - top) * q + 1.0f + laneHeight);
            const long end = start + roundRow((top - bottom) * q + 1.0f);
            if (start < b1) {
                // At height 104 full scale starts at row 51 and stays there; a start of 50 or less
                // is moved to 52.
                if (start < t1 - 1)
                    start = t1;
                fillRun(canvas, x, start, std::min(end, b1));
            }
        }
    }
}

void drawNWaveform(
    const CPeaksBufferRef& peaks, QSizeF size, float verticalZoom, const WaveformCanvas& canvas)
{
    constexpr std::uint32_t kMostLanes = 32;
    const std::uint32_t columns = columnCount(peaks, size, canvas);
    if (columns == 0 || peaks->getChannelCount() == 0)
        return;
    const std::uint32_t n = std::min(peaks->getChannelCount(), kMostLanes);
    const float h = float(size.height());
    float gap = 0.0f;
    // gap is the total for all lanes: 8 channels in 40 rows get 16, which leaves lanes of 3 rows
    // and puts lane 1 at row 5.
    if (float(2 * n) <= h * 0.5f)
        gap = float(2 * n);
    else if (float(n) <= h * 0.5f)
        gap = float(n);
    const float laneHeight = (h - gap) / float(n);
    const float half = (h - gap) / float(2 * n);
    const long lastRow = long(canvas.bitmap->pixelsHigh()) - 1;
    for (std::uint32_t c = 0; c < n; ++c) {
        const float origin = float(c) * laneHeight + float(c) * gap / float(n);
        const long t = roundRow(origin);
        const long b = roundRow(origin + laneHeight);
        // A new Joiner for each channel, or the first column would join to the last one of the
        // lane before.
        Joiner joiner;
        for (std::uint32_t x = 0; x < columns; ++x) {
            const auto [top, bottom] = joiner.join(peaks->getPeak(x, c), verticalZoom);
            long start = roundRow(origin + (1.0f - top) * half);
            long end = start + roundRow((top - bottom) * half + 1.0f);
            if (start >= b)
                start = end = b;
            if (start < t)
                start = t;
            start = std::min(start, lastRow);
            end = std::min(end, b);
            // Even a run outside its lane shows as one row.
            if (end - start < 1)
                end = start + 1;
            fillRun(canvas, x, start, end);
        }
    }
}

void drawWaveform(const CPeaksBufferRef& peaks, std::uint32_t channel, QSizeF size, float verticalZoom,
    const WaveformCanvas& canvas)
{
    const std::uint32_t columns
        = peaks && channel < peaks->getChannelCount() ? columnCount(peaks, size, canvas) : 0;
    const float height = float(size.height());
    const float half = height * 0.5f;
    Joiner joiner;
    bool drewAny = false;
    std::uint32_t skippedFrom = 0;
    for (std::uint32_t x = 0; x < columns; ++x) {
        const PeakValue& peak = peaks->getPeak(x, channel);
        // Skipped columns leave the Joiner alone, so the next set peak joins to the last set one.
        // Unset columns at either end stay empty.
        if (isUnset(peak))
            continue;
        if (drewAny && skippedFrom < x) {
            // Bridge the unset columns at the edge of the previous column nearer this one.
            const float current = drawable(peak.maximum);
            // With 0.5 to 0.8 before and a maximum of 0.2 now, the line lies at 0.5; otherwise it
            // takes the previous maximum.
            const float edge
                = joiner.previousMinimum > current ? joiner.previousMinimum : joiner.previousMaximum;
            const long row = roundRow((1.0f - edge * verticalZoom) * half);
            if (row >= 0 && row < roundRow(height))
                for (std::uint32_t s = skippedFrom; s < x; ++s)
                    fillRun(canvas, s, row, row + 1);
        }
        // Comes after the bridge, since join overwrites the previous extremes that the bridge
        // reads.
        const auto [top, bottom] = joiner.join(peak, verticalZoom);
        drawFullHeightRun(canvas, x, top, bottom, height);
        drewAny = true;
        skippedFrom = x + 1;
    }
}

} // namespace loop
