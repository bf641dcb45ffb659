/*
 * Computes frame ranges, pitch steps, fader gain, slider curves and rectangle fits from the
 * arguments alone, with no shared state. The fader functions are inverses of each other and share
 * one set of constants, as do ApplySymmetricCurve and InvertSymmetricCurve with their base, so a
 * change to one side needs the same change to the other.
 */
#include "NumericUtilities.h"

#include <algorithm>
#include <cmath>

namespace
{
// The fader law's constants, as single-precision values.
constexpr float kUpperTravelScale = 1.6060028076171875f;
constexpr float kOffset = 210.33546447753906f;
constexpr float kDivisor = 128.0f;
constexpr float kFloorCorrection = 96.36202239990234f;
// One ninth in single precision, undoing the power of 9 in FaderPositionToDecibels.
constexpr float kInverseExponent = 0.1111111119389534f;
constexpr float kFloorDecibels = -96.0f;

bool hasCurve(float base)
{
    // Base 1 would divide by log(1) = 0 in the curves.
    return base != 1.0f && !(base < 0.00001f);
}

bool isEmpty(const QRectF& r)
{
    // Written as a negated test so that a NaN size counts as empty too.
    return !(r.width() > 0) || !(r.height() > 0);
}
} // namespace

bool FrameRangeIsEmpty(FrameRange range)
{
    return range.numberOfFrames == 0;
}

bool FrameRangeContainsFrame(FrameRange range, std::int64_t frame)
{
    // Unsigned difference: no overflow for ranges at the ends of the 64-bit frame line.
    return range.numberOfFrames > 0 && frame >= range.start
        && static_cast<std::uint64_t>(frame) - static_cast<std::uint64_t>(range.start)
        < static_cast<std::uint64_t>(range.numberOfFrames);
}

std::int64_t FrameRangeLastFrame(FrameRange range)
{
    return range.start + range.numberOfFrames - 1;
}

float SemitonesToRatio(std::int32_t semitones)
{
    return std::pow(2.0f, static_cast<float>(semitones) / 12.0f);
}

std::int32_t KeyDistanceInSemitones(std::int32_t fromKey, std::int32_t toKey)
{
    // For keys from 0 up the difference lies in -11..11, so one correction is enough: 0 to 7 gives
    // 7, then -5; 11 to 0 gives -11, then 1.
    std::int32_t d = (toKey % 12) - (fromKey % 12);
    if (d > 5)
        d -= 12;
    else if (d < -6)
        d += 12;
    return d;
}

std::int32_t KeyIndexToMIDINote(std::int32_t keyIndex)
{
    return keyIndex < 12 ? keyIndex + 57 : 0;
}

float FaderPositionToDecibels(float position)
{
    float p = position;
    if (p > 0.0f)
        p = p * (1.0f / kUpperTravelScale);
    else if (p <= kFloorDecibels)
        return kFloorDecibels;
    // Position 0 gives (210.335 / 128)^9 - 96.362, about -9 dB; position 6 is first reduced to
    // about 3.74 and gives about +6 dB.
    return std::pow((p + kOffset) * (1.0f / kDivisor), 9.0f) - kFloorCorrection;
}

float DecibelsToFaderPosition(float decibels)
{
    // Besides setting the floor, this keeps the base of the power below positive; a negative one
    // would give NaN.
    if (decibels <= kFloorDecibels)
        return kFloorDecibels;
    float p = std::pow(decibels + kFloorCorrection, kInverseExponent) * kDivisor - kOffset;
    if (p > 0.0f)
        p = p * kUpperTravelScale;
    return p;
}

float ApplyLogCurve(float base, float value)
{
    if (!hasCurve(base))
        return value;
    const double b = base, v = value;
    // The curve keeps 0 and 1 in place: base 10 takes 0.5 to log10(5.5), about 0.74. Negative
    // values mirror it, so the logarithm's argument stays positive.
    if (v >= 0)
        return static_cast<float>(std::log(v * (b - 1) + 1) / std::log(b));
    return static_cast<float>(-(std::log(-v * (b - 1) + 1) / std::log(b)));
}

float ApplySymmetricCurve(float base, float value)
{
    if (value < 0)
        return ApplyLogCurve(base, value);
    if (value == 0)
        return 0;
    // The log curve turned about the middle of 0..1: base 10 takes 0.5 to 1 - 0.74 = 0.26.
    return 1.0f - ApplyLogCurve(base, 1.0f - value);
}

float InvertSymmetricCurve(float base, float value)
{
    auto expand = [base](double y) -> double {
        if (!hasCurve(base))
            return y;
        const double b = base;
        return y >= 0 ? (std::pow(b, y) - 1) / (b - 1) : -(std::pow(b, -y) - 1) / (b - 1);
    };
    if (value < 0)
        return static_cast<float>(expand(value));
    if (value == 0)
        return 0;
    return static_cast<float>(1.0 - expand(1.0 - static_cast<double>(value)));
}

QRectF FloorRect(const QRectF& r)
{
    return QRectF(std::floor(r.x()), std::floor(r.y()), std::floor(r.width()), std::floor(r.height()));
}

QRectF ScaleRectToFit(const QRectF& rect, const QRectF& bounds)
{
    if (isEmpty(bounds))
        return QRectF();
    if (isEmpty(rect))
        return bounds;
    // The smaller ratio wins: 200 x 100 in 50 x 50 has ratios 0.25 and 0.5 and becomes 50 x 25.
    const double s = std::min(bounds.width() / rect.width(), bounds.height() / rect.height());
    return QRectF(rect.x(), rect.y(), rect.width() * s, rect.height() * s);
}

QRectF ConstrainRectInsideRect(const QRectF& rect, const QRectF& bounds)
{
    if (bounds.contains(rect))
        return rect;
    return ScaleRectToFit(rect, bounds);
}

QRectF CenterRectInRect(const QRectF& rect, const QRectF& bounds)
{
    QRectF r = rect;
    r.moveCenter(bounds.center());
    return r;
}
