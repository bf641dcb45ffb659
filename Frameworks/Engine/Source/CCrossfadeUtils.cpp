#include "CCrossfadeUtils.h"

#include "VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace loop
{

namespace
{

constexpr double kHalfPi = 1.5707963267948966;

// A frame distance as a frame count: 0 … 2^32 - 1, truncated.
std::uint32_t clampFrames(double frames)
{
    if (!(frames > 0))
        return 0;
    return frames >= 4294967295.0 ? 4294967295u : std::uint32_t(frames);
}

// Frames whose gains are computed before they are applied: a small stack array, 2^9 frames, a
// usual block in one run.
constexpr std::uint32_t kGainRun = 512;
constexpr std::uint32_t kGainRunBits = 10; // the bits a run length up to kGainRun has
// Curved fades compute their gains in groups of this many frames, each from its own exact angle.
constexpr std::uint32_t kGroupBits = 5;
constexpr std::uint32_t kGroup = 1u << kGroupBits;
constexpr std::uint32_t kGroupsPerRun = kGainRun / kGroup;
static_assert(kGainRun % kGroup == 0 && (1u << (kGainRunBits - 1)) == kGainRun);
static_assert(kGroup % 4 == 0 && kGroupsPerRun % 4 == 0 && kGroupBits + 2 < kGainRunBits);

// Gains of whole groups: frame j of group g gets constant + p[g] cos(x_j) + q[g] sin(x_j), x_j
// the angle of j steps (groupCos, groupSin), in Vector-wide lanes. Every lane does the same two
// roundings of the same single-precision products in the same order, so all widths give the
// same gains (no fused multiply-add on any of them).
template <class Vector>
[[gnu::always_inline]] inline void groupGains(float* gains, std::uint32_t groups, float constant,
    const float* p, const float* q, const float* groupCos, const float* groupSin)
{
    constexpr std::uint32_t kLanes = sizeof(Vector) / sizeof(float);
    Vector cosines[kGroup / kLanes], sines[kGroup / kLanes];
    std::memcpy(cosines, groupCos, sizeof cosines);
    std::memcpy(sines, groupSin, sizeof sines);
    for (std::uint32_t group = 0; group < groups; ++group) {
        const Vector pv = Vector {} + p[group], qv = Vector {} + q[group];
        for (std::uint32_t v = 0; v < kGroup / kLanes; ++v) {
            Vector byCos = pv * cosines[v], bySin = qv * sines[v];
            if constexpr (sizeof(Vector) == 64)
                asm("" : "+v"(byCos), "+v"(bySin)); // AVX-512 would fuse them into the sums
            const Vector gain = constant + byCos + bySin;
            std::memcpy(gains + group * kGroup + v * kLanes, &gain, sizeof gain);
        }
    }
}

using FourGains = float __attribute__((vector_size(16)));
using TwoRotations = double __attribute__((vector_size(16)));
using EightGains = float __attribute__((vector_size(32)));

void groupGainsSIMD(float* gains, std::uint32_t groups, float constant, const float* p, const float* q,
    const float* groupCos, const float* groupSin)
{
    groupGains<FourGains>(gains, groups, constant, p, q, groupCos, groupSin);
}

using SixteenGains = float __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) void groupGainsAVX512(float* gains, std::uint32_t groups, float constant,
    const float* p, const float* q, const float* groupCos, const float* groupSin)
{
    groupGains<SixteenGains>(gains, groups, constant, p, q, groupCos, groupSin);
}

__attribute__((target("avx2"))) void groupGainsAVX2(float* gains, std::uint32_t groups, float constant,
    const float* p, const float* q, const float* groupCos, const float* groupSin)
{
    groupGains<EightGains>(gains, groups, constant, p, q, groupCos, groupSin);
}

// Scales count frames, the first from frames into the samples, by one gain each.
void scaleFrames(const FadeSamples& samples, std::uint32_t channels, std::uint32_t from, const float* gains,
    std::uint32_t count)
{
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::size_t stride = 1;
        float* frames = samples.channelStart(c, stride);
        frames += (std::size_t(samples.firstFrame) + from) * stride;
        if (stride == 1 && samples.storesGains) {
            std::memcpy(frames, gains, std::size_t(count) * sizeof(float));
        } else if (stride == 1) {
            VectorGainSum(frames, gains, nullptr, nullptr, frames, count);
        } else {
            for (std::uint32_t j = 0; j < count; ++j)
                frames[j * stride] = samples.storesGains ? gains[j] : frames[j * stride] * gains[j];
        }
    }
}

// Where gains are stored in place of a single channel's samples: where the gain of frame from
// goes, so gains can be computed straight there; else null.
float* storedGainsAt(const FadeSamples& samples, std::uint32_t channels, std::uint32_t from)
{
    std::size_t stride = 1;
    float* frames = samples.storesGains && channels == 1 ? samples.channelStart(0, stride) : nullptr;
    return frames && stride == 1 ? frames + samples.firstFrame + from : nullptr;
}

// Turns the point (sine, cosine) by the angle whose sine and cosine are given.
void rotate(double& sine, double& cosine, double bySine, double byCosine)
{
    const double rotated = sine * byCosine + cosine * bySine;
    cosine = cosine * byCosine - sine * bySine;
    sine = rotated;
}

// What a curved fade needs of its step alone: the rotation by one step and by 2, 4 ... kGainRun
// steps, the rotations to each group's start and each frame's angle inside a group. A pure
// function of the step, kept per thread for the last few steps: a fade that goes on over many
// blocks needs no sine or cosine call for it, and gives the very same gains.
struct StepTables {
    double quarterTurns = 0;
    double sinBy[kGainRunBits], cosBy[kGainRunBits];
    double acrossSin[kGroupsPerRun], acrossCos[kGroupsPerRun];
    alignas(32) float groupSin[kGroup];
    alignas(32) float groupCos[kGroup];
    bool valid = false;

    void build(double step, double sinStep, double cosStep)
    {
        quarterTurns = step;
        sinBy[0] = sinStep;
        cosBy[0] = cosStep;
        for (std::uint32_t i = 1; i < kGainRunBits; ++i) {
            sinBy[i] = 2.0 * sinBy[i - 1] * cosBy[i - 1];
            cosBy[i] = cosBy[i - 1] * cosBy[i - 1] - sinBy[i - 1] * sinBy[i - 1];
        }
        double withinSin[kGroup], withinCos[kGroup];
        rotations(withinSin, withinCos, 0, kGroup);
        rotations(acrossSin, acrossCos, kGroupBits, kGroupsPerRun);
        for (std::uint32_t j = 0; j < kGroup; ++j) {
            groupSin[j] = float(withinSin[j]);
            groupCos[j] = float(withinCos[j]);
        }
        valid = true;
    }

private:
    // The rotations by 0 ... count - 1 units of 2^bit steps, as four chains that each move on by
    // four units: short dependencies, kept in registers (pairs of chains).
    void rotations(double* sines, double* cosines, std::uint32_t bit, std::uint32_t count) const
    {
        double threeSin = sinBy[bit + 1], threeCos = cosBy[bit + 1];
        rotate(threeSin, threeCos, sinBy[bit], cosBy[bit]);
        TwoRotations sine[2] = { { 0.0, sinBy[bit] }, { sinBy[bit + 1], threeSin } };
        TwoRotations cosine[2] = { { 1.0, cosBy[bit] }, { cosBy[bit + 1], threeCos } };
        const double bySine = sinBy[bit + 2], byCosine = cosBy[bit + 2];
        for (std::uint32_t j = 0; j < count; j += 4)
            for (std::uint32_t half = 0; half < 2; ++half) {
                std::memcpy(sines + j + 2 * half, &sine[half], sizeof sine[half]);
                std::memcpy(cosines + j + 2 * half, &cosine[half], sizeof cosine[half]);
                const TwoRotations turned = sine[half] * byCosine + cosine[half] * bySine;
                cosine[half] = cosine[half] * byCosine - sine[half] * bySine;
                sine[half] = turned;
            }
    }
};

// A block's fade-in and fade-out, and a section fade beside them, each have a step of their own.
constexpr std::uint32_t kCachedSteps = 4;
struct StepCache {
    StepTables entries[kCachedSteps];
    std::uint32_t nextVictim = 0;
};
thread_local StepCache tStepCache;

// The tables of the step, made on a miss from its own sine and cosine.
const StepTables& stepTables(double quarterTurns)
{
    StepCache& cache = tStepCache;
    for (const StepTables& entry : cache.entries)
        if (entry.valid && entry.quarterTurns == quarterTurns)
            return entry;
    StepTables& entry = cache.entries[cache.nextVictim];
    cache.nextVictim = (cache.nextVictim + 1) % kCachedSteps;
    const double radians = quarterTurns * kHalfPi;
    entry.build(quarterTurns, std::sin(radians), std::cos(radians));
    return entry;
}

} // namespace

namespace crossfade
{

void LinearFade::seek(std::uint32_t position)
{
    m_value = double(position) * m_slope + m_startValue;
}

void LinearFade::apply(
    const FadeSamples& samples, std::uint32_t channels, std::uint32_t offset, std::uint32_t count)
{
    float gains[kGainRun];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t run = std::min(count - done, kGainRun);
        for (std::uint32_t j = 0; j < run; ++j)
            gains[j] = float(double(offset + done + j) * m_slope + m_startValue);
        scaleFrames(samples, channels, done, gains, run);
        done += run;
    }
    m_value += double(count) * m_slope;
}

void SinCosIterator::setAngle(double radians)
{
    m_sin = std::sin(radians);
    m_cos = std::cos(radians);
}

void SinCosIterator::setStep(double radians)
{
    m_sinStep = std::sin(radians);
    m_cosStep = std::cos(radians);
}

void Curve3dBFade::setStepPerFrame(double quarterTurns)
{
    m_step = quarterTurns;
    const StepTables& tables = stepTables(quarterTurns);
    m_sinStep = tables.sinBy[0];
    m_cosStep = tables.cosBy[0];
}

void Curve3dBFade::seek(std::uint32_t position)
{
    setAngle((double(position) * m_step + m_startValue) * kHalfPi);
}

void Curve3dBFade::apply(
    const FadeSamples& samples, std::uint32_t channels, std::uint32_t, std::uint32_t count)
{
    const GainForm form = gainForm();
    // The step's tables, made here where the rotation was set some other way than by the step.
    StepTables own;
    const StepTables* tables = &stepTables(m_step);
    if (tables->sinBy[0] != m_sinStep || tables->cosBy[0] != m_cosStep) {
        own.build(m_step, m_sinStep, m_cosStep);
        tables = &own;
    }
    const double* const sinBy = tables->sinBy;
    const double* const cosBy = tables->cosBy;
    double acrossSin[kGroupsPerRun], acrossCos[kGroupsPerRun];
    for (std::uint32_t group = 0; group < kGroupsPerRun; ++group) {
        acrossSin[group] = tables->acrossSin[group] * form.scale;
        acrossCos[group] = tables->acrossCos[group] * form.scale;
    }
    const float* const groupSin = tables->groupSin;
    const float* const groupCos = tables->groupCos;
    const auto fill = gVectorKernels == &gAVX512VectorKernels ? groupGainsAVX512
        : VectorKernelsRunAVX2()                              ? groupGainsAVX2
                                                              : groupGainsSIMD;
    // Each group starts from its own exact angle a, reached from the rotating iterator in one
    // rotation (scaled by the form's scale); inside it h(a + x) = P cos x + Q sin x, with h the sine
    // (P = sin a, Q = cos a) or the cosine (P = cos a, Q = -sin a). The gains are single-precision
    // sums of terms below one, so they stay far inside 1e-6 of the closed form, and no error carries
    // from group to group.
    const float constant = float(form.constant);
    alignas(32) float gains[kGainRun];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t run = std::min(count - done, kGainRun);
        // P and Q at the iterator's angle; each group turns them by its own rotation.
        const double p0 = form.ofSine ? m_sin : m_cos, q0 = form.ofSine ? m_cos : -m_sin;
        const std::uint32_t groups = (run + kGroup - 1) / kGroup;
        float p[kGroupsPerRun], q[kGroupsPerRun];
        for (std::uint32_t group = 0; group < groups; ++group) {
            p[group] = float(p0 * acrossCos[group] + q0 * acrossSin[group]);
            q[group] = float(q0 * acrossCos[group] - p0 * acrossSin[group]);
        }
        // Whole groups go straight to stored gains; a partial one would write past the run.
        float* const direct = run % kGroup == 0 ? storedGainsAt(samples, channels, done) : nullptr;
        fill(direct ? direct : gains, groups, constant, p, q, groupCos, groupSin);
        if (!direct)
            scaleFrames(samples, channels, done, gains, run);
        // The iterator moves on by run steps, one rotation for each bit of run.
        for (std::uint32_t i = 0; i < kGainRunBits; ++i)
            if (run & (1u << i))
                rotate(m_sin, m_cos, sinBy[i], cosBy[i]);
        done += run;
    }
}

} // namespace crossfade

using namespace crossfade;

void CCrossfadeUtils::applyCrossfade(const double* fadeStart, const double* fadeEnd, const double* blockStart,
    const double* blockLength, const std::int32_t* shape, bool fadeIn, AudioBufferList* buffers)
{
    FadeSamples samples;
    samples.buffers = buffers;
    samples.channels
        = buffers->mNumberBuffers == 1 ? buffers->mBuffers[0].mNumberChannels : buffers->mNumberBuffers;
    samples.interleaved
        = buffers->mNumberBuffers == 1 && buffers->mBuffers[0].mNumberChannels == samples.channels;
    applyShape(*fadeStart, *fadeEnd, *blockStart, *blockLength, *shape, fadeIn, samples);
}

void CCrossfadeUtils::applyCrossfadeToBuffers(std::uint32_t channels, std::uint32_t frames, double blockStart,
    bool fadeIn, std::int32_t shape, double fadeStart, double fadeEnd, float** channelBuffers)
{
    // The per-channel arrays are addressed directly: no buffer list is built for them.
    FadeSamples samples;
    samples.channelArrays = channelBuffers;
    samples.channels = channels;
    samples.interleaved = channels == 1;
    applyShape(fadeStart, fadeEnd, blockStart, double(frames), shape, fadeIn, samples);
}

void CCrossfadeUtils::applyFadeToBufferList(
    QZFade& fade, AudioBufferList* buffers, std::uint32_t channels, double from, double to)
{
    FadeSamples samples;
    samples.buffers = buffers;
    samples.channels = channels;
    samples.interleaved = buffers->mNumberBuffers == 1 && buffers->mBuffers[0].mNumberChannels == channels;
    applyFade(fade, samples, from, to);
}

void CCrossfadeUtils::crossfadeGains(std::uint32_t frames, double blockStart, bool fadeIn, std::int32_t shape,
    double fadeStart, double fadeEnd, float* gains)
{
    FadeSamples samples;
    samples.channelArrays = &gains;
    samples.channels = 1;
    samples.storesGains = true;
    const FadedFrames faded
        = applyShape(fadeStart, fadeEnd, blockStart, double(frames), shape, fadeIn, samples);
    std::fill_n(gains, std::min(faded.first, frames), 1.0f);
    if (faded.first + faded.count < frames)
        std::fill(gains + faded.first + faded.count, gains + frames, 1.0f);
}

CCrossfadeUtils::FadedFrames CCrossfadeUtils::applyShape(double fadeStart, double fadeEnd, double blockStart,
    double blockLength, std::int32_t shape, bool fadeIn, const FadeSamples& samples)
{
    // An empty (or reversed) span fades nothing; its slope would be infinite.
    if (!(fadeEnd > fadeStart))
        return {};
    const double startValue = fadeIn ? 0.0 : 1.0;
    const double slope = (fadeIn ? 1.0 : -1.0) / (fadeEnd - fadeStart);
    // The fade is placed where the block enters it, so applying it needs no second seek.
    const std::uint32_t entry = clampFrames(std::max(blockStart, fadeStart) - fadeStart);
    const auto place = [&](QZFade& fade) {
        fade.m_startTime = fadeStart;
        fade.m_endTime = fadeEnd;
        fade.m_startValue = startValue;
        fade.m_position = entry;
    };
    const auto placeCurve = [&](Curve3dBFade& fade, double step) {
        place(fade);
        fade.setStepPerFrame(step);
        fade.seek(entry);
        return applyFade(fade, samples, blockStart, blockStart + blockLength);
    };
    switch (shape) {
    case kPlus3dBFadeShape: {
        Plus3dBFade fade;
        return placeCurve(fade, slope);
    }
    case kMinus3dBFadeShape: {
        Minus3dBFade fade;
        return placeCurve(fade, slope);
    }
    case kSCurveFadeShape: {
        // Half a turn over the span from angle 0 in both directions; the direction picks the sign.
        SCurveFade fade;
        fade.m_fadeIn = fadeIn;
        place(fade);
        fade.m_startValue = 0.0;
        fade.setStepPerFrame(2.0 * slope);
        fade.seek(entry);
        return applyFade(fade, samples, blockStart, blockStart + blockLength);
    }
    default: {
        LinearFade fade;
        place(fade);
        fade.m_slope = slope;
        fade.seek(entry);
        return applyFade(fade, samples, blockStart, blockStart + blockLength);
    }
    }
}

CCrossfadeUtils::FadedFrames CCrossfadeUtils::applyFade(
    QZFade& fade, FadeSamples samples, double from, double to)
{
    fade.m_interleaved = samples.interleaved;
    std::uint32_t skipped = 0;
    if (fade.m_startTime > from) {
        skipped = clampFrames(fade.m_startTime - from);
        samples.firstFrame += skipped;
        from = fade.m_startTime;
    }
    const std::uint32_t offset = clampFrames(from - fade.m_startTime);
    const std::uint32_t count = clampFrames(std::min(fade.m_endTime, to) - from);
    if (count == 0)
        return {};
    if (offset != fade.m_position)
        fade.seek(offset);
    fade.apply(samples, samples.channels, offset, count);
    fade.m_position = offset + count;
    return { skipped, count };
}

} // namespace loop
