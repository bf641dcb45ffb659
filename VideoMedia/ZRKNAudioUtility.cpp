/*
 * Converts between video frame numbers and audio sample positions so that rounding does not pile
 * up over a long run. One internal function gives the first sample of a frame; the count for a
 * frame is the difference of two neighbouring starts, so frames join without gap or overlap. Four
 * NTSC pairs of frame base and rate read their starts from a repeating table, while other pairs
 * round the exact product. The way back from a sample to its frame uses the same tables, so both
 * directions agree on where a frame begins.
 */
#include "ZRKNAudioUtility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace
{

// Cumulative samples at the start of each frame of one cycle; the last entry is the cycle's length.
struct Cycle {
    std::int32_t framebase;
    float sampleRate;
    std::span<const double> starts;
    int frames() const { return int(starts.size()) - 1; }
    double samples() const { return starts.back(); }
};

// One frame is already a whole cycle: 48000 / 24 * 1.001 = 2002.
constexpr std::array<double, 2> k24At48k { 0, 2002 };
// A frame lasts 1601.6 samples and each entry is the rounded multiple: 3 * 1601.6 = 4804.8 gives
// 4805. Five frames come out whole at 8008.
constexpr std::array<double, 6> k30At48k { 0, 1602, 3203, 4805, 6406, 8008 };
constexpr std::array<double, 16> k30At32k { 0, 1068, 2135, 3203, 4271, 5339, 6406, 7474, 8542, 9610, 10677,
    11745, 12813, 13881, 14948, 16016 };

// Frame lengths alternate 1472, 1471, except that frames 22, 46 and 70 are one short.
constexpr std::array<double, 101> make30At44k()
{
    std::array<double, 101> starts {};
    for (int f = 0; f < 100; ++f) {
        const bool shortFrame = (f % 2) == 1 || f == 22 || f == 46 || f == 70;
        starts[std::size_t(f) + 1] = starts[std::size_t(f)] + (shortFrame ? 1471 : 1472);
    }
    return starts;
}
constexpr std::array<double, 101> k30At44k = make30At44k();
// At 1471.47 samples a frame it takes 100 frames to reach a whole number: 47 long and 53 short
// ones, 47 * 1472 + 53 * 1471.
static_assert(k30At44k.back() == 147147);

const Cycle* cycleFor(std::int32_t framebase, bool ntscrate, float rate)
{
    // Static because the caller receives a pointer into it. Rates are compared exactly, so 48000.5
    // finds no cycle and takes the formula.
    static const Cycle cycles[] = {
        { 24, 48000.0f, k24At48k },
        { 30, 48000.0f, k30At48k },
        { 30, 32000.0f, k30At32k },
        { 30, 44100.0f, k30At44k },
    };
    if (!ntscrate)
        return nullptr;
    for (const Cycle& cycle : cycles)
        if (cycle.framebase == framebase && cycle.sampleRate == rate)
            return &cycle;
    return nullptr;
}

// The first sample of frame f. The rate enters as a single-precision value.
double firstSample(double f, std::int32_t framebase, bool ntscrate, double sampleRate)
{
    const float rate = float(sampleRate);
    const bool mirrored = f < 0;
    const double g = mirrored ? -f : f;
    if (const Cycle* cycle = cycleFor(framebase, ntscrate, rate)) {
        const int n = cycle->frames();
        const double c = std::floor(g / n);
        const double base = c * cycle->samples();
        // A negative frame is looked up from the far end of its cycle, so the pattern runs on
        // unbroken below zero. Frame -1 at 30/48000 has c = 0 and q = 4, and answers -(8008 -
        // 6406) = -1602, the length of the cycle's last frame.
        const double q = mirrored ? (c + 1) * n - g : g - c * n;
        const double whole = std::floor(q);
        const double fraction = q - whole;
        const auto i = std::size_t(whole);
        double pos = cycle->starts[i];
        // For a negative multiple of the cycle length q equals n, the last entry, which has no
        // following entry to interpolate towards.
        if (int(i) < n)
            pos += std::floor((cycle->starts[i + 1] - cycle->starts[i]) * fraction + 0.5);
        return mirrored ? -(cycle->samples() - pos + base) : base + pos;
    }
    // Each start is rounded from the full product, not summed from rounded lengths. At 96000 Hz
    // and NTSC 30 a frame is 3203.2 samples, so frame 5 starts at 16016, not 5 * 3203 = 16015.
    double v = double(rate) * g / framebase;
    if (ntscrate)
        v *= 1.001;
    const double p = std::round(v);
    return mirrored ? -p : p;
}

std::uint32_t clampToUInt32(double v)
{
    // Written as a negated test so that NaN, which a frame base of 0 can produce, also answers 0.
    if (!(v > 0))
        return 0;
    if (v >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

// A frame number from a sample position; a rate or frame base of 0 answers the nearest limit.
std::int32_t clampToInt32(double v)
{
    // std::clamp would let NaN through, and converting that to an integer is undefined.
    if (std::isnan(v))
        return 0;
    return std::int32_t(std::clamp(v, double(std::numeric_limits<std::int32_t>::min()),
        double(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

std::uint32_t ZRKNAudioUtility::audioSamplesPerVideoFrame(
    std::int32_t frame, std::int32_t framebase, bool ntscrate, double audioRate)
{
    // Widened first so that f + 1 cannot overflow at the largest frame number.
    const double f = frame;
    return clampToUInt32(
        firstSample(f + 1, framebase, ntscrate, audioRate) - firstSample(f, framebase, ntscrate, audioRate));
}

std::uint32_t ZRKNAudioUtility::maxAudioSamplesPerVideoFrameForAudioRate(
    double audioRate, std::int32_t framebase, bool ntscrate)
{
    double v = double(float(audioRate)) / framebase;
    if (ntscrate)
        v *= 1.001;
    return clampToUInt32(std::ceil(v));
}

double ZRKNAudioUtility::soundSampleFromFrame(
    std::int32_t frame, std::int32_t framebase, bool ntscrate, double sampleRate)
{
    if (frame == 0)
        return 0;
    return firstSample(frame, framebase, ntscrate, sampleRate);
}

double ZRKNAudioUtility::soundSampleFromFrame(
    std::int32_t frame, std::int32_t framebase, bool ntscrate, double sampleRate, std::int32_t phaseFrame)
{
    if (frame == 0)
        return 0;
    if (phaseFrame == 0)
        return firstSample(frame, framebase, ntscrate, sampleRate);
    // The same number of frames can cover different counts depending on where it ends: one frame
    // ending at 2 gives 3203 - 1602 = 1601, one ending at 1 gives 1602. The subtraction is done in
    // double to avoid integer overflow.
    return firstSample(phaseFrame, framebase, ntscrate, sampleRate)
        - firstSample(double(phaseFrame) - double(frame), framebase, ntscrate, sampleRate);
}

std::int32_t ZRKNAudioUtility::soundFrameFromSample(
    double sample, double sampleRate, std::int32_t framebase, bool ntscrate, double* sampleRemainder)
{
    const float rate = float(sampleRate);
    if (const Cycle* cycle = cycleFor(framebase, ntscrate, rate)) {
        const int n = cycle->frames();
        const double c = std::floor(sample / cycle->samples());
        const double x = sample - c * cycle->samples();
        int low = 0;
        int high = n + 1;
        // Bisects for the last start not above x. Sample 5000 at 30/48000 lands on k = 3, since
        // 4805 <= 5000 < 6406, with a remainder of 195.
        while (high - low > 1) {
            const int mid = (low + high) / 2;
            if (cycle->starts[std::size_t(mid)] > x)
                high = mid;
            else
                low = mid;
        }
        const auto k = std::size_t(low);
        const double span = cycle->starts[k + 1] - cycle->starts[k];
        if (sampleRemainder)
            *sampleRemainder = x - cycle->starts[k];
        return clampToInt32(std::trunc(double(k) + (x - cycle->starts[k]) / span + c * n));
    }
    const double s = ntscrate ? sample / 1.001 : sample;
    const double v = framebase * s / double(rate);
    const double whole = std::trunc(v);
    if (sampleRemainder)
        *sampleRemainder = double(rate) * (v - whole) / framebase;
    return clampToInt32(whole);
}
