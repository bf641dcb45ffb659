#include "CStretchFeederPrimitive.h"

#include "CTimer.h"
#include "PerformanceControllerHooks.h"
#include "VectorKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace loop
{

namespace stretch
{

CrossfadeGains crossfadeGainsPerFrame(double t)
{
    const float tf = float(t);
    if (t < 0.5)
        return { 1.414213f * tf, 1.0f - 0.5857864f * tf };
    return { 0.5857864f * tf + 0.41421294f, (1.0f - tf) * 1.414213f };
}

} // namespace stretch

namespace
{

template <class Sample> constexpr double kScale = 1.0;
template <> constexpr double kScale<std::int16_t> = 3.05175781e-5;

template <class Sample> inline float scaled(Sample value)
{
    if constexpr (std::is_same_v<Sample, float>)
        return value;
    else
        return float(double(value) * kScale<Sample>);
}

// Four t values of one block and the two gain lines of the four-frame form, four lanes at once.
inline void blockGains(__m128 t, __m128& gIn, __m128& gOut)
{
    const __m128 rise = _mm_set1_ps(1.414213f), fall = _mm_set1_ps(0.5857864f);
    gIn = _mm_min_ps(_mm_mul_ps(rise, t), _mm_add_ps(_mm_mul_ps(fall, t), _mm_set1_ps(0.414213f)));
    gOut = _mm_min_ps(
        _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(fall, t)), _mm_sub_ps(rise, _mm_mul_ps(rise, t)));
}

} // namespace

std::uint32_t CStretchFeederPrimitiveBase::produce(std::uint32_t maximum, bool mono)
{
    switch (m_kind) {
    case kSilence:
        return silence(maximum);
    case kCopy:
        return mono ? copyMono(maximum) : copy(maximum);
    case kCopyReverse:
        return mono ? copyReverseMono(maximum) : copyReverse(maximum);
    case kCrossfade:
        return mono ? crossfadeMono(maximum) : crossfade(maximum);
    case kCrossfadeToReverse:
        return mono ? crossfadeToReverseMono(maximum) : crossfadeToReverse(maximum);
    case kCrossfadeFromReverse:
        return mono ? crossfadeFromReverseMono(maximum) : crossfadeFromReverse(maximum);
    case kFadeIn:
        return mono ? fadeInMono(maximum) : fadeIn(maximum);
    case kFadeOut:
        return mono ? fadeOutMono(maximum) : fadeOut(maximum);
    case kInterpolate:
        return mono ? interpolateMono(maximum) : interpolate(maximum);
    default:
        return 0;
    }
}

// ---- per-frame forms, shared by both sample types

template <class Sample> void CStretchFeederPrimitiveSamples<Sample>::copyFrames(std::uint32_t count)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        *m_left++ = scaled(m_sourceA[0]);
        *m_right++ = scaled(m_sourceA[1]);
        m_sourceA += 2;
    }
}

template <class Sample> void CStretchFeederPrimitiveSamples<Sample>::copyMonoFrames(std::uint32_t count)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        const float value = scaled(*m_sourceA++);
        *m_left++ = value;
        *m_right++ = value;
    }
}

template <class Sample>
void CStretchFeederPrimitiveSamples<Sample>::crossfadeStereoFrames(
    std::uint32_t count, int strideA, int strideB)
{
    // A frame read backwards is addressed by its right sample.
    const int leftA = strideA > 0 ? 0 : -1, leftB = strideB > 0 ? 0 : -1;
    const double step = 1.0 / m_frameCount;
    double t = double(m_framesDone) * step;
    for (std::uint32_t j = 0; j < count; ++j, t += step) {
        const stretch::CrossfadeGains g = stretch::crossfadeGainsPerFrame(t);
        const float left = g.in * float(m_sourceB[leftB]) + g.out * float(m_sourceA[leftA]);
        const float right = g.in * float(m_sourceB[leftB + 1]) + g.out * float(m_sourceA[leftA + 1]);
        *m_left++ = float(left * kScale<Sample>);
        *m_right++ = float(right * kScale<Sample>);
        m_sourceA += strideA;
        m_sourceB += strideB;
    }
}

template <class Sample>
void CStretchFeederPrimitiveSamples<Sample>::crossfadeMonoStep(std::uint32_t count, int strideA, int strideB)
{
    const double step = 1.0 / m_frameCount;
    double t = double(m_framesDone) * step;
    for (std::uint32_t j = 0; j < count; ++j, t += step) {
        const stretch::CrossfadeGains g = stretch::crossfadeGainsPerFrame(t);
        const float value = float((g.in * float(*m_sourceB) + g.out * float(*m_sourceA)) * kScale<Sample>);
        *m_left++ = value;
        *m_right++ = value;
        m_sourceA += strideA;
        m_sourceB += strideB;
    }
}

template <class Sample> void CStretchFeederPrimitiveSamples<Sample>::crossfadeFrames(std::uint32_t count)
{
    crossfadeStereoFrames(count, 2, 2);
}

template <class Sample> void CStretchFeederPrimitiveSamples<Sample>::crossfadeMonoFrames(std::uint32_t count)
{
    crossfadeMonoStep(count, 1, 1);
}

template <class Sample>
void CStretchFeederPrimitiveSamples<Sample>::fadeFrames(std::uint32_t count, bool fadingIn, bool mono)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        const double ramp = double(m_framesDone + j) / m_frameCount;
        const double gain = (fadingIn ? ramp : 1.0 - ramp) * kScale<Sample>;
        if (mono) {
            const float value = float(gain * double(*m_sourceA++));
            *m_left++ = value;
            *m_right++ = value;
        } else {
            *m_left++ = float(gain * double(m_sourceA[0]));
            *m_right++ = float(gain * double(m_sourceA[1]));
            m_sourceA += 2;
        }
    }
}

// ---- production ops

template <class Sample> std::uint32_t CStretchFeederPrimitiveSamples<Sample>::copy(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { copyFrames(n); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::copyReverse(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t count) {
        for (std::uint32_t j = 0; j < count; ++j) {
            *m_left++ = scaled(m_sourceA[-1]);
            *m_right++ = scaled(m_sourceA[0]);
            m_sourceA -= 2;
        }
    });
}

template <class Sample> std::uint32_t CStretchFeederPrimitiveSamples<Sample>::silence(std::uint32_t maximum)
{
    const std::uint32_t count = this->take(maximum);
    std::fill_n(m_left, count, 0.0f);
    std::fill_n(m_right, count, 0.0f);
    m_left += count;
    m_right += count;
    m_framesDone += count;
    return count;
}

template <class Sample> std::uint32_t CStretchFeederPrimitiveSamples<Sample>::crossfade(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { crossfadeFrames(n); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::crossfadeToReverse(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { crossfadeStereoFrames(n, 2, -2); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::crossfadeFromReverse(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { crossfadeStereoFrames(n, -2, 2); });
}

template <class Sample> std::uint32_t CStretchFeederPrimitiveSamples<Sample>::fadeOut(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { fadeFrames(n, false, false); });
}

template <class Sample> std::uint32_t CStretchFeederPrimitiveSamples<Sample>::fadeIn(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { fadeFrames(n, true, false); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::interpolate(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t count) {
        for (std::uint32_t j = 0; j < count; ++j) {
            const auto k = std::uint64_t(m_position);
            const double x = m_position - double(k);
            std::uint64_t s0 = 2 * k, s1 = 2 * k + 2;
            if (m_wrap != 0) {
                s0 %= m_wrap;
                s1 %= m_wrap;
            }
            const Sample* a = m_sourceA;
            *m_left++ = float((double(a[s1]) * x + double(a[s0]) * (1.0 - x)) * kScale<Sample>);
            *m_right++ = float((double(a[s1 + 1]) * x + double(a[s0 + 1]) * (1.0 - x)) * kScale<Sample>);
            m_position += m_step;
        }
    });
}

template <class Sample> std::uint32_t CStretchFeederPrimitiveSamples<Sample>::copyMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { copyMonoFrames(n); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::copyReverseMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t count) {
        for (std::uint32_t j = 0; j < count; ++j) {
            const float value = scaled(*m_sourceA--);
            *m_left++ = value;
            *m_right++ = value;
        }
    });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::crossfadeMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { crossfadeMonoFrames(n); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::crossfadeToReverseMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { crossfadeMonoStep(n, 1, -1); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::crossfadeFromReverseMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { crossfadeMonoStep(n, -1, 1); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::fadeOutMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { fadeFrames(n, false, true); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::fadeInMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t n) { fadeFrames(n, true, true); });
}

template <class Sample>
std::uint32_t CStretchFeederPrimitiveSamples<Sample>::interpolateMono(std::uint32_t maximum)
{
    return this->produced(maximum, [this](std::uint32_t count) {
        for (std::uint32_t j = 0; j < count; ++j) {
            const auto k = std::uint64_t(m_position);
            const double x = m_position - double(k);
            std::uint64_t s0 = k, s1 = k + 1;
            if (m_wrap != 0) {
                s0 %= m_wrap;
                s1 %= m_wrap;
            }
            const float value
                = float((double(m_sourceA[s1]) * x + double(m_sourceA[s0]) * (1.0 - x)) * kScale<Sample>);
            *m_left++ = value;
            *m_right++ = value;
            m_position += m_step;
        }
    });
}

template class CStretchFeederPrimitiveSamples<float>;
template class CStretchFeederPrimitiveSamples<std::int16_t>;

// ---- four- and eight-frame blocks of the float class

std::uint32_t CStretchFeederPrimitiveFloat::copy(std::uint32_t maximum)
{
    // The kernel takes the source at any frame, silently, and finishes the frames short of its
    // block frame by frame itself.
    return produced(maximum, [this](std::uint32_t count) {
        VectorDeInterleave2(m_sourceA, m_left, m_right, count);
        m_sourceA += 2 * count;
        m_left += count;
        m_right += count;
    });
}

std::uint32_t CStretchFeederPrimitiveFloat::copyMono(std::uint32_t maximum)
{
    // Unaligned moves, not the pan kernel: the planner starts an op at any frame of the loop and
    // of the block, and the kernel reports a misaligned buffer on standard error.
    return produced(maximum, [this](std::uint32_t count) {
        const std::uint32_t blocked = count & ~7u;
        for (std::uint32_t j = 0; j < blocked; j += 8) {
            const __m128 first = _mm_loadu_ps(m_sourceA + j), second = _mm_loadu_ps(m_sourceA + j + 4);
            _mm_storeu_ps(m_left + j, first);
            _mm_storeu_ps(m_left + j + 4, second);
            _mm_storeu_ps(m_right + j, first);
            _mm_storeu_ps(m_right + j + 4, second);
        }
        m_sourceA += blocked;
        m_left += blocked;
        m_right += blocked;
        copyMonoFrames(count - blocked);
    });
}

// Runs mix(gIn, gOut) over the whole four-frame blocks of count frames, four t values per block,
// and counts them as done; the caller makes the remainder with the per-frame form.
template <class Mix>
std::uint32_t CStretchFeederPrimitiveFloat::crossfadeBlocks(std::uint32_t count, Mix&& mix)
{
    const std::uint32_t blocked = count & ~3u;
    const double step = 1.0 / m_frameCount;
    const float stepF = float(step);
    const __m128 offsets = _mm_set_ps(3 * stepF, 2 * stepF, stepF, 0.0f);
    double t = double(m_framesDone) * step;
    for (std::uint32_t j = 0; j < blocked; j += 4, t += 4 * step) {
        __m128 gIn, gOut;
        blockGains(_mm_add_ps(_mm_set1_ps(float(t)), offsets), gIn, gOut);
        mix(gIn, gOut);
        m_left += 4;
        m_right += 4;
    }
    m_framesDone += blocked;
    return count - blocked;
}

std::uint32_t CStretchFeederPrimitiveFloat::crossfade(std::uint32_t maximum)
{
    const std::uint32_t count = take(maximum);
    const std::uint32_t rest = crossfadeBlocks(count, [this](__m128 gIn, __m128 gOut) {
        // Four interleaved frames apart into four lefts and four rights.
        const __m128 a0 = _mm_loadu_ps(m_sourceA), a1 = _mm_loadu_ps(m_sourceA + 4);
        const __m128 b0 = _mm_loadu_ps(m_sourceB), b1 = _mm_loadu_ps(m_sourceB + 4);
        const __m128 aLeft = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 aRight = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 bLeft = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 bRight = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(m_left, _mm_add_ps(_mm_mul_ps(gIn, bLeft), _mm_mul_ps(gOut, aLeft)));
        _mm_storeu_ps(m_right, _mm_add_ps(_mm_mul_ps(gIn, bRight), _mm_mul_ps(gOut, aRight)));
        m_sourceA += 8;
        m_sourceB += 8;
    });
    return count - rest + produced(rest, [this](std::uint32_t n) { crossfadeFrames(n); });
}

std::uint32_t CStretchFeederPrimitiveFloat::crossfadeMono(std::uint32_t maximum)
{
    const std::uint32_t count = take(maximum);
    const std::uint32_t rest = crossfadeBlocks(count, [this](__m128 gIn, __m128 gOut) {
        const __m128 mixed
            = _mm_add_ps(_mm_mul_ps(gIn, _mm_loadu_ps(m_sourceB)), _mm_mul_ps(gOut, _mm_loadu_ps(m_sourceA)));
        _mm_storeu_ps(m_left, mixed);
        _mm_storeu_ps(m_right, mixed);
        m_sourceA += 4;
        m_sourceB += 4;
    });
    return count - rest + produced(rest, [this](std::uint32_t n) { crossfadeMonoFrames(n); });
}

// ---- the benchmark of the performance tools

namespace
{

class CStretchFeederPrimitiveFloatPerformanceTest
{
public:
    static constexpr std::uint32_t kFrames = 5000;

    CStretchFeederPrimitiveFloatPerformanceTest()
        : m_sourceA(2 * kFrames, 0.0f)
        , m_sourceB(2 * kFrames, 0.0f)
        , m_left(kFrames, 0.0f)
        , m_right(kFrames, 0.0f)
    {
    }

    void run(std::uint32_t runs)
    {
        using Op = std::uint32_t (CStretchFeederPrimitiveFloat::*)(std::uint32_t);
        series(&CStretchFeederPrimitiveFloat::crossfade, runs); // warm-up, untimed
        const struct {
            Op op;
            const char* key;
        } timed[] = {
            { &CStretchFeederPrimitiveFloat::copy, "stretch feeder copy float 5000 frames (nanoseconds)" },
            { &CStretchFeederPrimitiveFloat::copyMono,
                "stretch feeder float copy mono float 5000 frames (nanoseconds)" },
            { &CStretchFeederPrimitiveFloat::crossfade,
                "stretch feeder crossfade float 5000 frames (nanoseconds)" },
            { &CStretchFeederPrimitiveFloat::crossfadeMono,
                "stretch feeder crossfade mono float 5000 frames (nanoseconds)" },
        };
        for (const auto& item : timed) {
            CTimer timer;
            timer.reset();
            timer.start();
            series(item.op, runs);
            timer.stop();
            PerformanceLogItemDouble(item.key, runs ? timer.getElapsedSeconds() * 1e9 / runs : 0.0);
        }
    }

private:
    template <class Op> void series(Op op, std::uint32_t runs)
    {
        for (std::uint32_t i = 0; i < runs; ++i) {
            reset();
            (m_op.*op)(kFrames);
        }
    }

    void reset()
    {
        m_op.m_left = m_left.data();
        m_op.m_right = m_right.data();
        m_op.m_sourceA = m_sourceA.data();
        m_op.m_sourceB = m_sourceB.data();
        m_op.m_frameCount = kFrames;
        m_op.m_framesDone = 0;
        m_op.m_position = 0;
        m_op.m_step = 0;
        m_op.m_wrap = 0;
    }

    std::vector<float> m_sourceA, m_sourceB, m_left, m_right;
    CStretchFeederPrimitiveFloat m_op;
};

} // namespace

void CStretchFeederPrimitiveBase::runPerformanceTest(std::uint32_t runs)
{
    CStretchFeederPrimitiveFloatPerformanceTest test;
    test.run(runs);
}

} // namespace loop
