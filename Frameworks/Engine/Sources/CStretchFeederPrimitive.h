#pragma once
// The stretch ops: small sample movers the stretch feeder strings into one program per transient
// segment. An op writes two outputs (left, right; a mono source goes to both), reads one or two
// interleaved sources forwards or backwards and counts the frames it has produced. The planner
// configures the public fields and guarantees every span read lies inside the decoded loop; the
// ops check nothing themselves.
//
// Render thread: no locks, no allocation, no exceptions. Ops belong to one feeder's render thread.

#include <cstdint>

namespace loop
{

enum StretchOpKind : std::uint32_t {
    kEnd = 0,
    kSilence = 1,
    kCopy = 2,
    kCopyReverse = 3, // A backwards
    kCrossfade = 4,
    kCrossfadeToReverse = 5, // B backwards
    kCrossfadeFromReverse = 6, // A backwards
    kFadeIn = 7,
    kFadeOut = 8,
    kInterpolate = 9,
};

class CStretchFeederPrimitiveBase
{
public:
    virtual ~CStretchFeederPrimitiveBase() = default;

    // Every production op makes min(m_frameCount - m_framesDone, maximum) frames, adds them to
    // m_framesDone and returns them. Stereo sources are interleaved; a source read backwards
    // points at the last sample of its current frame.
    virtual std::uint32_t copy(std::uint32_t maximum) = 0;
    virtual std::uint32_t copyReverse(std::uint32_t maximum) = 0;
    virtual std::uint32_t silence(std::uint32_t maximum) = 0;
    // Equal-power crossfade: A fades out, B fades in.
    virtual std::uint32_t crossfade(std::uint32_t maximum) = 0;
    virtual std::uint32_t crossfadeToReverse(std::uint32_t maximum) = 0;
    virtual std::uint32_t crossfadeFromReverse(std::uint32_t maximum) = 0;
    virtual std::uint32_t fadeOut(std::uint32_t maximum) = 0;
    virtual std::uint32_t fadeIn(std::uint32_t maximum) = 0;
    // Reads the loop start A at m_position (frames), wrapping after m_wrap samples (0: never).
    virtual std::uint32_t interpolate(std::uint32_t maximum) = 0;
    virtual std::uint32_t copyMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t copyReverseMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t crossfadeMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t crossfadeToReverseMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t crossfadeFromReverseMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t fadeOutMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t fadeInMono(std::uint32_t maximum) = 0;
    virtual std::uint32_t interpolateMono(std::uint32_t maximum) = 0;

    // Per-frame forms for exactly count frames; they move the pointers but leave m_framesDone.
    // The crossfades start at t = m_framesDone / m_frameCount.
    virtual void copyMonoFrames(std::uint32_t count) = 0;
    virtual void crossfadeMonoFrames(std::uint32_t count) = 0;
    virtual void copyFrames(std::uint32_t count) = 0;
    virtual void crossfadeFrames(std::uint32_t count) = 0;

    // Runs the op of m_kind (the mono form for a mono source); kEnd makes nothing.
    std::uint32_t produce(std::uint32_t maximum, bool mono);

    // Times copy, copyMono, crossfade and crossfadeMono over 5,000 stereo frames, runs times each
    // after a warm-up, and logs each series' nanoseconds per run through the performance hooks.
    // Control thread: allocates its buffers.
    static void runPerformanceTest(std::uint32_t runs = 100000);

    std::uint32_t m_kind = kEnd;
    float* m_left = nullptr;
    float* m_right = nullptr;
    std::uint32_t m_frameCount = 0;
    std::uint32_t m_framesDone = 0;
    double m_position = 0; // interpolation only
    double m_step = 0; // interpolation only
    std::uint32_t m_wrap = 0; // interpolation only, in samples

protected:
    std::uint32_t take(std::uint32_t maximum) const
    {
        const std::uint32_t remaining = m_frameCount > m_framesDone ? m_frameCount - m_framesDone : 0;
        return remaining < maximum ? remaining : maximum;
    }
    // Runs make over the frames this call may produce and counts them as done.
    template <class Make> std::uint32_t produced(std::uint32_t maximum, Make&& make)
    {
        const std::uint32_t count = take(maximum);
        make(count);
        m_framesDone += count;
        return count;
    }
};

// The ops on one sample type; 16-bit samples are scaled to the float range by 1/32768.
template <class Sample> class CStretchFeederPrimitiveSamples : public CStretchFeederPrimitiveBase
{
public:
    void setSourceA(const Sample* source) { m_sourceA = source; }
    void setSourceB(const Sample* source) { m_sourceB = source; }

    std::uint32_t copy(std::uint32_t maximum) override;
    std::uint32_t copyReverse(std::uint32_t maximum) override;
    std::uint32_t silence(std::uint32_t maximum) override;
    std::uint32_t crossfade(std::uint32_t maximum) override;
    std::uint32_t crossfadeToReverse(std::uint32_t maximum) override;
    std::uint32_t crossfadeFromReverse(std::uint32_t maximum) override;
    std::uint32_t fadeOut(std::uint32_t maximum) override;
    std::uint32_t fadeIn(std::uint32_t maximum) override;
    std::uint32_t interpolate(std::uint32_t maximum) override;
    std::uint32_t copyMono(std::uint32_t maximum) override;
    std::uint32_t copyReverseMono(std::uint32_t maximum) override;
    std::uint32_t crossfadeMono(std::uint32_t maximum) override;
    std::uint32_t crossfadeToReverseMono(std::uint32_t maximum) override;
    std::uint32_t crossfadeFromReverseMono(std::uint32_t maximum) override;
    std::uint32_t fadeOutMono(std::uint32_t maximum) override;
    std::uint32_t fadeInMono(std::uint32_t maximum) override;
    std::uint32_t interpolateMono(std::uint32_t maximum) override;
    void copyMonoFrames(std::uint32_t count) override;
    void crossfadeMonoFrames(std::uint32_t count) override;
    void copyFrames(std::uint32_t count) override;
    void crossfadeFrames(std::uint32_t count) override;

    const Sample* m_sourceA = nullptr; // fades out in a crossfade
    const Sample* m_sourceB = nullptr; // fades in

protected:
    // Stereo crossfade with each source stepping by its own stride (2 forwards, -2 backwards).
    void crossfadeStereoFrames(std::uint32_t count, int strideA, int strideB);
    void crossfadeMonoStep(std::uint32_t count, int strideA, int strideB);
    void fadeFrames(std::uint32_t count, bool fadingIn, bool mono);
};

extern template class CStretchFeederPrimitiveSamples<float>;
extern template class CStretchFeederPrimitiveSamples<std::int16_t>;

// 32-bit float sources; crossfade moves four frames (mono copy eight) at a time, copy as many as
// the mix engine's deinterleave kernel takes in a step. Sources and outputs at any alignment,
// silently: ops start at any frame.
class CStretchFeederPrimitiveFloat final : public CStretchFeederPrimitiveSamples<float>
{
public:
    std::uint32_t copy(std::uint32_t maximum) override;
    std::uint32_t copyMono(std::uint32_t maximum) override;
    std::uint32_t crossfade(std::uint32_t maximum) override;
    std::uint32_t crossfadeMono(std::uint32_t maximum) override;

private:
    template <class Mix> std::uint32_t crossfadeBlocks(std::uint32_t count, Mix&& mix);
};

// Signed 16-bit sources, every frame by the per-frame forms, output scaled by 1/32768.
class CStretchFeederPrimitive final : public CStretchFeederPrimitiveSamples<std::int16_t>
{
};

namespace stretch
{
// The two lines that approximate an equal-power crossfade at fade time t in [0, 1].
struct CrossfadeGains {
    float in;
    float out;
};
// The per-frame form's lines.
CrossfadeGains crossfadeGainsPerFrame(double t);
} // namespace stretch

} // namespace loop
