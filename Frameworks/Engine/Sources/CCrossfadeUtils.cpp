#include "CCrossfadeUtils.h"

#include "VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace loop
{

using namespace crossfade;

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
static_assert((1u << (kGainRunBits - 1)) == kGainRun);

using TwoRotations = double __attribute__((vector_size(16)));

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

// Sine and cosine of a quarter-turn count: the whole quarter turns are taken off exactly, the
// rest (at most an eighth of a turn) goes through short polynomials, far inside a float gain's
// rounding. A block's fade starts here; a library call takes half as long again.
void sinCosOfQuarterTurns(double quarterTurns, double& sine, double& cosine)
{
    if (!(std::abs(quarterTurns) < 0x1p50)) {
        sine = std::sin(quarterTurns * kHalfPi);
        cosine = std::cos(quarterTurns * kHalfPi);
        return;
    }
    const double whole = double(std::int64_t(quarterTurns + (quarterTurns < 0 ? -0.5 : 0.5)));
    const double r = (quarterTurns - whole) * kHalfPi, z = r * r, z2 = z * z, z4 = z2 * z2;
    // The Taylor series to r^15 and r^16, in Estrin's order: short chains of dependencies.
    constexpr double s1 = -1.0 / 6, s2 = 1.0 / 120, s3 = -1.0 / 5040, s4 = 1.0 / 362880, s5 = -1.0 / 39916800,
                     s6 = 1.0 / 6227020800, s7 = -1.0 / 1307674368000;
    constexpr double c1 = -1.0 / 2, c2 = 1.0 / 24, c3 = -1.0 / 720, c4 = 1.0 / 40320, c5 = -1.0 / 3628800,
                     c6 = 1.0 / 479001600, c7 = -1.0 / 87178291200, c8 = 1.0 / 20922789888000;
    const double s = (1.0 + s1 * z + z2 * (s2 + s3 * z)) + z4 * ((s4 + s5 * z) + z2 * (s6 + s7 * z));
    const double c
        = (1.0 + c1 * z + z2 * (c2 + c3 * z)) + z4 * ((c4 + c5 * z) + z2 * (c6 + c7 * z) + z4 * c8);
    const double sinR = r * s;
    switch (std::int64_t(whole) & 3) {
    case 0:
        sine = sinR, cosine = c;
        break;
    case 1:
        sine = c, cosine = -sinR;
        break;
    case 2:
        sine = -sinR, cosine = -c;
        break;
    default:
        sine = -c, cosine = sinR;
        break;
    }
}

// Turns the point (sine, cosine) by the angle whose sine and cosine are given.
void rotate(double& sine, double& cosine, double bySine, double byCosine)
{
    const double rotated = sine * byCosine + cosine * bySine;
    cosine = cosine * byCosine - sine * bySine;
    sine = rotated;
}

// What a curved fade needs of its step alone: the rotation by one step and by 2, 4 ... kGainRun
// steps, and the cosine and sine of 0 ... kGainRun - 1 steps, from which a run's gains are
// computed. A pure function of the step, kept per thread for the last few steps: a fade that goes
// on over many blocks makes no sine or cosine call for it, and gives the very same gains.
struct StepTables {
    double quarterTurns = 0;
    double sinBy[kGainRunBits], cosBy[kGainRunBits];
    alignas(64) float runCos[kGainRun];
    alignas(64) float runSin[kGainRun];
    std::uint64_t lastUse = 0; // 0: empty

    void build(double step, double sinStep, double cosStep)
    {
        quarterTurns = step;
        sinBy[0] = sinStep;
        cosBy[0] = cosStep;
        for (std::uint32_t i = 1; i < kGainRunBits; ++i) {
            sinBy[i] = 2.0 * sinBy[i - 1] * cosBy[i - 1];
            cosBy[i] = cosBy[i - 1] * cosBy[i - 1] - sinBy[i - 1] * sinBy[i - 1];
        }
        // The rotations by 0 ... kGainRun - 1 steps, as four chains that each move on by four
        // steps: short dependencies, kept in registers (pairs of chains).
        double threeSin = sinBy[1], threeCos = cosBy[1];
        rotate(threeSin, threeCos, sinBy[0], cosBy[0]);
        TwoRotations sine[2] = { { 0.0, sinBy[0] }, { sinBy[1], threeSin } };
        TwoRotations cosine[2] = { { 1.0, cosBy[0] }, { cosBy[1], threeCos } };
        const double bySine = sinBy[2], byCosine = cosBy[2];
        for (std::uint32_t j = 0; j < kGainRun; j += 4)
            for (std::uint32_t half = 0; half < 2; ++half) {
                for (std::uint32_t k = 0; k < 2; ++k) {
                    runSin[j + 2 * half + k] = float(sine[half][k]);
                    runCos[j + 2 * half + k] = float(cosine[half][k]);
                }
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
    std::uint64_t clock = 0;
};
thread_local StepCache tStepCache;

// The tables of the step, made on a miss from its own sine and cosine in the entry used least
// lately: the tables last returned outlive lookups of kCachedSteps - 1 other steps.
const StepTables& stepTables(double quarterTurns)
{
    StepCache& cache = tStepCache;
    StepTables* victim = &cache.entries[0];
    for (StepTables& entry : cache.entries) {
        if (entry.lastUse && entry.quarterTurns == quarterTurns) {
            entry.lastUse = ++cache.clock;
            return entry;
        }
        if (entry.lastUse < victim->lastUse)
            victim = &entry;
    }
    double sine, cosine;
    sinCosOfQuarterTurns(quarterTurns, sine, cosine);
    victim->build(quarterTurns, sine, cosine);
    victim->lastUse = ++cache.clock;
    return *victim;
}

// The gains of a run of frames from the angle whose sine and cosine are given, as a curve for the
// kernels: inside the run h(a + x) = P cos x + Q sin x, with h the sine (P = sin a, Q = cos a) or
// the cosine (P = cos a, Q = -sin a). The gains are single-precision sums of terms below one: far
// inside 1e-6 of the closed form, and nothing carries from run to run. Written field by field
// where the caller keeps them: a returned copy read back at once would wait for these stores.
void curveGains(
    const CurveForm& form, double sine, double cosine, const StepTables& tables, FrameGains& gains)
{
    gains.perFrame = nullptr;
    gains.curveCos = tables.runCos;
    gains.curveSin = tables.runSin;
    gains.constant = float(form.constant);
    gains.cosScale = float(form.scale * (form.ofSine ? sine : cosine));
    gains.sinScale = float(form.scale * (form.ofSine ? cosine : -sine));
}

// How a curved shape turns over a fade of the slope: quarter turns per frame, the angle at the
// fade's start and the gain form. False for a linear shape.
bool curveTurn(
    std::int32_t shape, bool fadeIn, double slope, double& step, double& startAngle, CurveForm& form)
{
    switch (shape) {
    case kPlus3dBFadeShape:
    case kMinus3dBFadeShape:
        step = slope;
        startAngle = fadeIn ? 0.0 : 1.0;
        form = shape == kPlus3dBFadeShape ? kPlus3dBForm : kMinus3dBForm;
        return true;
    case kSCurveFadeShape:
        // Half a turn over the span from angle 0 in both directions; the direction picks the sign.
        step = 2.0 * slope;
        startAngle = 0.0;
        form = fadeIn ? kSCurveInForm : kSCurveOutForm;
        return true;
    default:
        return false;
    }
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

void Curve3dBFade::setStepPerFrame(double quarterTurns)
{
    m_step = quarterTurns;
    const StepTables& tables = stepTables(quarterTurns);
    m_sinStep = tables.sinBy[0];
    m_cosStep = tables.cosBy[0];
}

void Curve3dBFade::seek(std::uint32_t position)
{
    sinCosOfQuarterTurns(double(position) * m_step + m_startValue, m_sin, m_cos);
}

void Curve3dBFade::apply(
    const FadeSamples& samples, std::uint32_t channels, std::uint32_t, std::uint32_t count)
{
    const GainForm form = gainForm();
    // setStepPerFrame took the rotation from these tables.
    const StepTables* const tables = &stepTables(m_step);
    alignas(64) float gains[kGainRun];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t run = std::min(count - done, kGainRun);
        float* const direct = storedGainsAt(samples, channels, done);
        FrameGains curve;
        curveGains(form, m_sin, m_cos, *tables, curve);
        VectorFrameGains(curve, direct ? direct : gains, run);
        if (!direct)
            scaleFrames(samples, channels, done, gains, run);
        // The iterator moves on by run steps, one rotation for each bit of run.
        for (std::uint32_t i = 0; i < kGainRunBits; ++i)
            if (run & (1u << i))
                rotate(m_sin, m_cos, tables->sinBy[i], tables->cosBy[i]);
        done += run;
    }
}

} // namespace crossfade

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
    const double slope = (fadeIn ? 1.0 : -1.0) / (fadeEnd - fadeStart);
    // The fade is placed where the block enters it, so applying it needs no second seek.
    const std::uint32_t entry = clampFrames(std::max(blockStart, fadeStart) - fadeStart);
    const double blockEnd = blockStart + blockLength;
    const auto place = [&](QZFade& fade, double startValue) {
        fade.m_startTime = fadeStart;
        fade.m_endTime = fadeEnd;
        fade.m_startValue = startValue;
        fade.m_position = entry;
    };
    double step = 0, startAngle = 0;
    CurveForm form;
    const auto placeCurve = [&](Curve3dBFade& fade) {
        place(fade, startAngle);
        fade.setStepPerFrame(step);
        fade.seek(entry);
        return applyFade(fade, samples, blockStart, blockEnd);
    };
    switch (curveTurn(shape, fadeIn, slope, step, startAngle, form) ? shape : kLinearFadeShape) {
    case kPlus3dBFadeShape: {
        Plus3dBFade fade;
        return placeCurve(fade);
    }
    case kMinus3dBFadeShape: {
        Minus3dBFade fade;
        return placeCurve(fade);
    }
    case kSCurveFadeShape: {
        SCurveFade fade;
        fade.m_fadeIn = fadeIn;
        return placeCurve(fade);
    }
    default: {
        LinearFade fade;
        place(fade, fadeIn ? 0.0 : 1.0);
        fade.m_slope = slope;
        fade.seek(entry);
        return applyFade(fade, samples, blockStart, blockEnd);
    }
    }
}

bool CCrossfadeUtils::crossfadeCurve(std::uint32_t frames, double blockStart, bool fadeIn, std::int32_t shape,
    double fadeStart, double fadeEnd, FrameGains& gains)
{
    // Only a block wholly inside the fade, as applyFade would count its frames.
    if (frames == 0 || frames > kGainRun || blockStart < fadeStart || !(fadeEnd > fadeStart)
        || clampFrames(std::min(fadeEnd, blockStart + frames) - blockStart) != frames)
        return false;
    // What withPlacedFade and the fade's seek and apply would work out, without the fade.
    const double slope = (fadeIn ? 1.0 : -1.0) / (fadeEnd - fadeStart);
    double step, startAngle;
    CurveForm form;
    if (!curveTurn(shape, fadeIn, slope, step, startAngle, form))
        return false;
    const std::uint32_t entry = clampFrames(blockStart - fadeStart);
    double sine, cosine;
    sinCosOfQuarterTurns(double(entry) * step + startAngle, sine, cosine);
    curveGains(form, sine, cosine, stepTables(step), gains);
    return true;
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
