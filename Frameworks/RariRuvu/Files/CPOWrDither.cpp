/*
 * Turns 32-bit samples into shorter words by adding pseudo-random noise, rounding, and filtering
 * either the noise or the rounding error into the next sample. setup must come first: it derives
 * the shift, mask and half step from the word length, and the fixed-point coefficients of modes 1
 * to 3. process then picks the loop for the mode, and each loop carries its feedback and history
 * in members, so splitting a stream into blocks does not change the output.
 */
#include "CPOWrDither.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace loop
{

namespace
{

// Error-feedback filters, h0 first; the order is the index of the last coefficient.
struct FeedbackSet {
    SInt32 order;
    double h[9];
};

constexpr FeedbackSet kSteepHighRate { 4, { 2.84847, -3.81317, 2.86369, -1.17808, 0.20538 } };
constexpr FeedbackSet kSteepLowRate { 8,
    { 2.202739, -3.209792, 3.970114, -4.403745, 3.667517, -2.65633, 1.644083, -0.767123, 0.117737 } };
constexpr FeedbackSet kGentleHighRate { 2, { 2.065, -1.597, 0.445 } };
constexpr FeedbackSet kGentleLowRate { 4, { 1.45, -1.25, 0.67, -0.2, 0.06 } };

// The noise filter of mode 1 (and, at the lower rates, of mode 4).
struct ShapedNoiseSet {
    // With d the noise less the feedback: y = d + pole1 * y1 + pole2 * y2, then q = b0 * y + b1 *
    // y1, and the next feedback is q - curve * |q| * q.
    double b0, b1, pole1, pole2, curve;
};

constexpr ShapedNoiseSet kShapedHighRate { 2.234, 0.553, 0.528, -0.273, 0.0233 };
constexpr ShapedNoiseSet kShapedLowRate { 1.564645, 0.7301, -0.411287, -0.25, 0.0233 };

constexpr SInt32 kHighRateAbove = 59999;
constexpr double kShapedScale = 536870911.0; // 2^29 - 1
// One bit less than kShapedScale, because these coefficients are larger: 4.403745 at 2^29 would be
// about 2.36e9, past the 32-bit limit of 2147483647.
constexpr double kFeedbackScale = 268435455.0; // 2^28 - 1
constexpr double kFloatInputScale = 16777215.0; // 2^24 - 1: full scale becomes about +-128

// Cuts towards zero: 0.5 at kShapedScale is 268435455.5 and becomes 268435455.
SInt32 fixedPoint(double value, double scale)
{
    return static_cast<SInt32>(std::trunc(value * scale));
}

// 32-bit arithmetic that wraps, as the filters are specified.
SInt32 wrappingAdd(SInt32 a, SInt32 b)
{
    return static_cast<SInt32>(static_cast<UInt32>(a) + static_cast<UInt32>(b));
}
SInt32 wrappingSub(SInt32 a, SInt32 b)
{
    return static_cast<SInt32>(static_cast<UInt32>(a) - static_cast<UInt32>(b));
}

// (a * b) >> shift, the 64-bit product of two 32-bit values cut back to 32 bits.
SInt32 scaledProduct(SInt32 a, SInt32 b, int shift)
{
    return static_cast<SInt32>((std::int64_t(a) * std::int64_t(b)) >> shift);
}

std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

double clampToEightBits(double value)
{
    return std::clamp(value, -128.0, 127.0);
}

// Goes through a signed integer because a negative double has no defined conversion to an unsigned
// one: -1 becomes 0xFFFFFFFF, then 0xFF000000.
UInt32 eightBitWord(double value)
{
    return static_cast<UInt32>(static_cast<SInt32>(value)) << 24;
}

} // namespace

CPOWrDither::CPOWrDither(UInt32 seed)
    : m_seed(seed)
    , m_random(seed)
{
}

CPOWrDither::~CPOWrDither() = default;

UInt32 CPOWrDither::setup(UInt32 wordLength, UInt32 mode, SInt32 sampleRate)
{
    if (wordLength < 8 || wordLength > 24)
        return kBadWordLength;
    if (mode < 1 || mode > 6)
        return kBadMode;
    if (sampleRate < 44000 || sampleRate > 98000)
        return kBadSampleRate;

    m_mode = mode;
    m_bits = wordLength;
    // For 16 bits: shift 16, mask 0xFFFF0000, half 32768. The range checked above keeps these
    // shifts between 7 and 24.
    m_shift = 32 - wordLength;
    m_mask = 0xFFFFFFFFu << m_shift;
    m_half = SInt32(1) << (31 - wordLength);

    // 48000 takes the low-rate sets, 88200 the high-rate ones.
    const bool highRate = sampleRate > kHighRateAbove;
    if (mode == 1) {
        const ShapedNoiseSet& set = highRate ? kShapedHighRate : kShapedLowRate;
        std::fill(std::begin(m_shaping), std::end(m_shaping), 0);
        m_shaping[0] = fixedPoint(set.b0, kShapedScale);
        m_shaping[1] = fixedPoint(set.b1, kShapedScale);
        m_pole1 = fixedPoint(set.pole1, kShapedScale);
        m_pole2 = fixedPoint(set.pole2, kShapedScale);
        m_curve = fixedPoint(set.curve, kShapedScale);
        m_order = 0;
    } else if (mode == 2 || mode == 3) {
        const FeedbackSet& set = mode == 2 ? (highRate ? kGentleHighRate : kGentleLowRate)
                                           : (highRate ? kSteepHighRate : kSteepLowRate);
        for (int k = 0; k < 9; ++k)
            m_shaping[k] = k <= set.order ? fixedPoint(set.h[k], kFeedbackScale) : 0;
        m_order = set.order;
        m_pole1 = m_pole2 = m_curve = 0;
    }
    // Modes 4 to 6 read their constants directly and leave the fixed-point coefficients and the
    // order as they were.
    return kSetupOK;
}

// A linear congruential step modulo 2^32, relying on unsigned wrap; from 0 the next value is
// 32767. Its low bits repeat after short periods; the fixed-point modes keep the high ones by
// shifting right.
UInt32 CPOWrDither::nextRandom()
{
    m_random = m_random * 1664525u + 32767u;
    return m_random;
}

double CPOWrDither::nextUnit()
{
    return double(nextRandom() >> 1) / 2147483647.0;
}

// Adding half a step and masking rounds to the nearest step: at 16 bits 40000 becomes 72768, then
// 65536. The clamp comes before the mask, so full scale ends at 0x7FFF0000 instead of wrapping
// negative.
UInt32 CPOWrDither::quantise(std::int64_t value) const
{
    return static_cast<UInt32>(clampToInt32(value + m_half)) & m_mask;
}

void CPOWrDither::process(const SInt32* input, UInt32* output, SInt32 count)
{
    if (count < 1)
        return;
    switch (m_mode) {
    case 1:
        processShapedNoise(input, output, count);
        break;
    case 2:
    case 3:
        processErrorFeedback(input, output, count);
        break;
    case 4:
        processFloatShapedNoise(input, output, count);
        break;
    default:
        processFloatErrorFeedback(input, output, count);
        break;
    }
}

void CPOWrDither::processShapedNoise(const SInt32* input, UInt32* output, SInt32 count)
{
    const SInt32 b0 = m_shaping[0];
    const SInt32 b1 = m_shaping[1];
    for (SInt32 i = 0; i < count; ++i) {
        // The shift keeps the sign and leaves noise one output step wide: -32768 to 32767 at 16
        // bits.
        const SInt32 noise = static_cast<SInt32>(nextRandom()) >> m_bits;
        const SInt32 d = wrappingSub(noise, m_feedback);
        const SInt32 in = input[i];
        output[i] = quantise(std::int64_t(in) + d);

        const SInt32 y1 = m_history[0];
        const SInt32 y2 = m_history[1];
        // Only the noise runs through this filter; the input and the rounding error never enter
        // it.
        const SInt32 y
            = wrappingAdd(wrappingAdd(d, scaledProduct(m_pole1, y1, 29)), scaledProduct(m_pole2, y2, 29));
        const SInt32 q = wrappingAdd(scaledProduct(y, b0, 29), scaledProduct(y1, b1, 29));
        // The feedback bends softly at large values: q - curve * |q| * q.
        const std::int64_t p = (std::int64_t(std::llabs(q)) * q) >> m_shift;
        // Multiplied as unsigned because the product can pass 64 bits, where signed overflow is
        // undefined; the cast back restores the sign before the shift.
        const std::uint64_t bent = std::uint64_t(std::int64_t(m_curve)) * std::uint64_t(p);
        m_feedback = wrappingSub(q, static_cast<SInt32>(static_cast<std::int64_t>(bent) >> 29));
        m_history[1] = y1;
        m_history[0] = y;
    }
}

void CPOWrDither::processErrorFeedback(const SInt32* input, UInt32* output, SInt32 count)
{
    const SInt32 order = m_order;
    for (SInt32 i = 0; i < count; ++i) {
        // What is clipped off here stays out of the error below, so an overload does not build up
        // in the feedback.
        const SInt32 v = clampToInt32(std::int64_t(input[i]) - m_feedback);
        // Two draws summed give triangular noise of up to one step either way.
        const SInt32 noise1 = static_cast<SInt32>(nextRandom()) >> m_bits;
        const SInt32 noise2 = static_cast<SInt32>(nextRandom()) >> m_bits;
        const UInt32 out = quantise(std::int64_t(v) + noise1 + noise2);
        output[i] = out;

        // The error includes the noise. At 16 bits, v = 40000 without noise gives 65536, so e =
        // 25536; in mode 2 at 48000 Hz, with a history of zeros, the next sample is lowered by
        // 37027.
        const SInt32 e = wrappingSub(static_cast<SInt32>(out), v);
        // Sums of 64-bit products wrap rather than overflow.
        std::uint64_t acc = std::uint64_t(std::int64_t(m_shaping[0]) * e);
        for (SInt32 k = 1; k <= order; ++k)
            acc += std::uint64_t(std::int64_t(m_shaping[k]) * m_history[k - 1]);
        // Runs from the oldest entry down, so no error is overwritten before it is copied. The sum
        // above needs the history as it was before this shift.
        for (SInt32 k = order - 1; k > 0; --k)
            m_history[k] = m_history[k - 1];
        if (order > 0)
            m_history[0] = e;
        m_feedback = static_cast<SInt32>(static_cast<std::int64_t>(acc) >> 28);
    }
}

void CPOWrDither::processFloatShapedNoise(const SInt32* input, UInt32* output, SInt32 count)
{
    const ShapedNoiseSet& set = kShapedLowRate;
    for (SInt32 i = 0; i < count; ++i) {
        const double x = input[i] / kFloatInputScale;
        const double d = (nextUnit() - 0.5) - m_noiseFeedback;
        const double y = d + m_y1 * set.pole1 + m_y2 * set.pole2;
        // Shifted before q is formed, so m_y2 is then the previous y, the y1 of the fixed-point
        // loop.
        m_y2 = m_y1;
        m_y1 = y;
        const double q = y * set.b0 + m_y2 * set.b1;
        m_noiseFeedback = q - std::fabs(q) * q * set.curve;
        // Without noise, an input of 0x40000000 is about 64.000004 here, rounds to 64 and is
        // written as 0x40000000.
        output[i] = eightBitWord(clampToEightBits(std::floor(x + d + 0.5)));
    }
}

void CPOWrDither::processFloatErrorFeedback(const SInt32* input, UInt32* output, SInt32 count)
{
    // The low-rate sets serve at every sample rate here; mode 6 takes the steep one.
    const FeedbackSet& set = m_mode == 5 ? kGentleLowRate : kSteepLowRate;
    for (SInt32 i = 0; i < count; ++i) {
        const double x = input[i] / kFloatInputScale;
        const double v = clampToEightBits(x - m_errorFeedback);
        const double r1 = nextUnit();
        const double r2 = nextUnit();
        // The two draws give triangular noise between -1 and 1; with the 0.5 added, floor rounds
        // to nearest.
        const double q = clampToEightBits(std::floor(v + (r1 - 0.5) + (r2 - 0.5) + 0.5));
        const double e = q - v;
        double feedback = set.h[0] * e;
        for (SInt32 k = 1; k <= set.order; ++k)
            feedback += set.h[k] * m_errorHistory[k - 1];
        for (SInt32 k = set.order - 1; k > 0; --k)
            m_errorHistory[k] = m_errorHistory[k - 1];
        m_errorHistory[0] = e;
        m_errorFeedback = feedback;
        output[i] = eightBitWord(q);
    }
}

} // namespace loop
