#include "CCrossfadeUtils.h"

#include <algorithm>
#include <cmath>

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
    for (std::uint32_t j = 0; j < count; ++j) {
        const double gain = double(offset + j) * m_slope + m_startValue;
        for (std::uint32_t k = 0; k < channels; ++k) {
            float& sample = samples.at(j, k);
            sample = float(double(sample) * gain);
        }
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
    setStep(quarterTurns * kHalfPi);
}

void Curve3dBFade::seek(std::uint32_t position)
{
    setAngle((double(position) * m_step + m_startValue) * kHalfPi);
}

void Curve3dBFade::apply(
    const FadeSamples& samples, std::uint32_t channels, std::uint32_t, std::uint32_t count)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        const double g = gain();
        for (std::uint32_t k = 0; k < channels; ++k) {
            float& sample = samples.at(j, k);
            sample = float(double(sample) * g);
        }
        advance();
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

void CCrossfadeUtils::applyShape(double fadeStart, double fadeEnd, double blockStart, double blockLength,
    std::int32_t shape, bool fadeIn, FadeSamples samples)
{
    // An empty (or reversed) span fades nothing; its slope would be infinite.
    if (!(fadeEnd > fadeStart))
        return;
    const double startValue = fadeIn ? 0.0 : 1.0;
    const double slope = (fadeIn ? 1.0 : -1.0) / (fadeEnd - fadeStart);
    const auto place = [&](QZFade& fade) {
        fade.m_startTime = fadeStart;
        fade.m_endTime = fadeEnd;
        fade.m_startValue = startValue;
        fade.m_position = 0;
    };
    const auto placeCurve = [&](Curve3dBFade& fade, double step) {
        place(fade);
        fade.setStepPerFrame(step);
        fade.seek(0);
        applyFade(fade, samples, blockStart, blockStart + blockLength);
    };
    switch (shape) {
    case kPlus3dBFadeShape: {
        Plus3dBFade fade;
        placeCurve(fade, slope);
        break;
    }
    case kMinus3dBFadeShape: {
        Minus3dBFade fade;
        placeCurve(fade, slope);
        break;
    }
    case kSCurveFadeShape: {
        // Half a turn over the span from angle 0 in both directions; the direction picks the sign.
        SCurveFade fade;
        fade.m_fadeIn = fadeIn;
        place(fade);
        fade.m_startValue = 0.0;
        fade.setStepPerFrame(2.0 * slope);
        fade.seek(0);
        applyFade(fade, samples, blockStart, blockStart + blockLength);
        break;
    }
    default: {
        LinearFade fade;
        place(fade);
        fade.m_slope = slope;
        fade.m_value = startValue;
        applyFade(fade, samples, blockStart, blockStart + blockLength);
        break;
    }
    }
}

void CCrossfadeUtils::applyFade(QZFade& fade, FadeSamples samples, double from, double to)
{
    fade.m_interleaved = samples.interleaved;
    if (fade.m_startTime > from) {
        samples.firstFrame += clampFrames(fade.m_startTime - from);
        from = fade.m_startTime;
    }
    const std::uint32_t offset = clampFrames(from - fade.m_startTime);
    const std::uint32_t count = clampFrames(std::min(fade.m_endTime, to) - from);
    if (count == 0)
        return;
    if (offset != fade.m_position)
        fade.seek(offset);
    fade.apply(samples, samples.channels, offset, count);
    fade.m_position = offset + count;
}

} // namespace loop
