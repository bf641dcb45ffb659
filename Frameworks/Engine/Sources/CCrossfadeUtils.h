#pragma once
// The fades of the feeders: section fade-ins and fade-outs, crossfades between feeders and whole
// block scrub fades, in four shapes. A fade spans [start, end) in frames on the blocks' time
// line; applying it to a block scales only the block's frames inside that span, so frames before
// the start and from the end on keep their values (a fade-out does not silence what follows).
//
// Render thread: no locks, no allocation; the fade objects live on the stack for one application.

#include "VectorKernels.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

// Shape codes as sections and feeders store them; any other value fades linearly.
enum CrossfadeShape : std::int32_t {
    kLinearFadeShape = 0,
    kPlus3dBFadeShape = 1,
    kMinus3dBFadeShape = 2,
    kSCurveFadeShape = 3,
};

// Where a fade reads and writes: either a buffer list (one interleaved buffer or one buffer per
// channel) or per-channel arrays, from frame firstFrame on.
struct FadeSamples {
    const AudioBufferList* buffers = nullptr;
    float* const* channelArrays = nullptr;
    std::uint32_t channels = 0;
    bool interleaved = false;
    std::uint32_t firstFrame = 0;
    // The gains are stored in place of the samples instead of scaling them.
    bool storesGains = false;

    float& at(std::uint32_t frame, std::uint32_t channel) const
    {
        std::size_t stride = 1;
        return channelStart(channel, stride)[(std::size_t(firstFrame) + frame) * stride];
    }
    // Frame 0 of a channel and the distance from one of its frames to the next, in samples: the
    // layout is resolved once per channel, not per sample.
    float* channelStart(std::uint32_t channel, std::size_t& stride) const
    {
        stride = 1;
        if (channelArrays)
            return channelArrays[channel];
        if (interleaved) {
            stride = channels;
            return static_cast<float*>(buffers->mBuffers[0].mData) + channel;
        }
        return static_cast<float*>(buffers->mBuffers[channel].mData);
    }
};

// The fade objects sit in their own namespace: the mix engine has a QZFade of its own.
namespace crossfade
{

class QZFade
{
public:
    virtual ~QZFade() = default;
    // Puts the fade at position frames after its start.
    virtual void seek(std::uint32_t position) = 0;
    // Scales count frames of samples, the first of them offset frames into the fade.
    virtual void apply(
        const FadeSamples& samples, std::uint32_t channels, std::uint32_t offset, std::uint32_t count)
        = 0;

    double m_startTime = 0;
    double m_endTime = 0;
    double m_startValue = 0; // 0 fading in, 1 fading out
    std::uint32_t m_position = 0;
    bool m_interleaved = false;
};

// Gain u (in) or 1 - u (out) at u = position / length, computed anew for every frame.
// Both kinds of fade compute the gains of a run of frames first and then scale each channel by
// them, so the scaling loops vectorise.
class LinearFade : public QZFade
{
public:
    void seek(std::uint32_t position) override;
    void apply(const FadeSamples& samples, std::uint32_t channels, std::uint32_t offset,
        std::uint32_t count) override;

    double m_slope = 0; // gain change per frame
    double m_value = 0; // gain at m_position
};

// Sine and cosine of an angle advanced by a fixed step per frame: four multiplications, no
// trigonometric call per frame.
class SinCosIterator
{
public:
    void advance()
    {
        const double sine = m_sin * m_cosStep + m_cos * m_sinStep;
        m_cos = m_cos * m_cosStep - m_sin * m_sinStep;
        m_sin = sine;
    }

    double m_sin = 0, m_cos = 1;
    double m_sinStep = 0, m_cosStep = 1;
};

// A curved shape's gain as constant + scale * sin(angle), or cos(angle) where ofSine is false.
struct CurveForm {
    double constant, scale;
    bool ofSine;
};
inline constexpr CurveForm kPlus3dBForm { 0.0, 1.0, true };
inline constexpr CurveForm kMinus3dBForm { 1.0, -1.0, false };
inline constexpr CurveForm kSCurveInForm { 0.5, -0.5, false };
inline constexpr CurveForm kSCurveOutForm { 0.5, 0.5, false };

// The curved shapes: the angle at position p is (p * m_step + m_startValue) * pi / 2.
class Curve3dBFade : public QZFade, protected SinCosIterator
{
public:
    void seek(std::uint32_t position) override;
    void apply(const FadeSamples& samples, std::uint32_t channels, std::uint32_t offset,
        std::uint32_t count) override;

    // Sets m_step (quarter turns per frame) and the rotation by it.
    void setStepPerFrame(double quarterTurns);

    double m_step = 0; // angle step per frame, in quarter turns

protected:
    using GainForm = CurveForm;
    virtual GainForm gainForm() const = 0;
};

// sin(u pi/2) in, cos(u pi/2) out.
class Plus3dBFade final : public Curve3dBFade
{
protected:
    GainForm gainForm() const override { return kPlus3dBForm; }
};

// 1 - cos(u pi/2) in, 1 - sin(u pi/2) out.
class Minus3dBFade final : public Curve3dBFade
{
protected:
    GainForm gainForm() const override { return kMinus3dBForm; }
};

// 0.5 -/+ 0.5 cos(u pi).
class SCurveFade final : public Curve3dBFade
{
public:
    bool m_fadeIn = true;

protected:
    GainForm gainForm() const override { return m_fadeIn ? kSCurveInForm : kSCurveOutForm; }
};

} // namespace crossfade

class CCrossfadeUtils
{
public:
    // Applies a fade of the shape and direction spanning [fadeStart, fadeEnd] to the block that
    // starts at blockStart and lasts blockLength frames.
    static void applyCrossfade(const double* fadeStart, const double* fadeEnd, const double* blockStart,
        const double* blockLength, const std::int32_t* shape, bool fadeIn, AudioBufferList* buffers);
    // The same on channels per-channel arrays of frames samples (what the feeders hold).
    static void applyCrossfadeToBuffers(std::uint32_t channels, std::uint32_t frames, double blockStart,
        bool fadeIn, std::int32_t shape, double fadeStart, double fadeEnd, float** channelBuffers);
    // Applies an existing fade to the frames [from, to) of buffers.
    static void applyFadeToBufferList(
        crossfade::QZFade& fade, AudioBufferList* buffers, std::uint32_t channels, double from, double to);
    // The gain applyCrossfadeToBuffers would scale each of frames frames by, into gains: 1 where
    // the fade does not reach. Scaling by them gives the very products the fade gives.
    static void crossfadeGains(std::uint32_t frames, double blockStart, bool fadeIn, std::int32_t shape,
        double fadeStart, double fadeEnd, float* gains);
    // The same gains as a curve the kernels compute as they scale, where the fade is curved and
    // reaches every one of frames frames (at most 512); false, leaving gains, elsewhere. The curve's
    // tables stay this thread's until its fades have looked up three other steps.
    static bool crossfadeCurve(std::uint32_t frames, double blockStart, bool fadeIn, std::int32_t shape,
        double fadeStart, double fadeEnd, FrameGains& gains);

private:
    // The frames a fade scaled, counted from the samples' first frame.
    struct FadedFrames {
        std::uint32_t first = 0, count = 0;
    };
    // By reference: the callers have just written the samples' fields one by one, and a copy
    // read back at once waits for those stores.
    static FadedFrames applyShape(double fadeStart, double fadeEnd, double blockStart, double blockLength,
        std::int32_t shape, bool fadeIn, const FadeSamples& samples);
    static FadedFrames applyFade(crossfade::QZFade& fade, FadeSamples samples, double from, double to);
};

} // namespace loop
