/*
 * Turns a pan position into channel gains, applies them to float buffers for one or two outputs,
 * and creates the panner that fits an output count. In the stereo panner a change of position or
 * algorithm runs ComputeGains, which writes mTarget. Before the first render the targets become
 * mCurrent at once; afterwards mPending makes the next Process ramp from the old gains to the new.
 * ComputeGains picks its law by mInputChannels while Process goes by its inputChannels argument,
 * so the two must agree, and setting mInputChannels recomputes nothing by itself.
 */
#include "Panner.h"

#include "AUSurroundPanner.h"
#include "SurroundPanner.h"
#include "VectorKernels.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace
{

constexpr float kHalfPi = float(M_PI / 2.0);
// The fold-down gain of the centre and surround channels, a double as the law has it.
constexpr double kFoldDown = 0.707;

float* Channel(const AudioBufferList& list, UInt32 index)
{
    return static_cast<float*>(list.mBuffers[index].mData);
}

} // namespace

void LinearFadeMix(const float* source, float* destination, UInt32 count, float start, float end)
{
    // The gain is worked out from i each time, so rounding does not build up. It begins at start
    // and stops one step short of end: 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75, and the next
    // buffer carries on at 1.
    const float step = (end - start) / float(count);
    for (UInt32 i = 0; i < count; ++i)
        destination[i] += source[i] * (start + float(i) * step);
}

float PanCosineSquared(float radians)
{
    // An exact comparison is enough because ComputeGains reaches the end of its range as 1.0f *
    // kHalfPi, which is kHalfPi itself.
    if (radians == kHalfPi)
        return 0.0f;
    const float c = std::cos(radians);
    return c * c;
}

AudioUnitParameterValue Panner::OwnerParameter(AudioUnitParameterID id) const
{
    return mOwner ? mOwner->PanParameter(id) : 0.0f;
}

// ---- MonoPanner ----

void MonoPanner::Process(const AudioBufferList& inputs, UInt32, AudioBufferList& outputs, UInt32, UInt32)
{
    assert(inputs.mNumberBuffers >= 1 && outputs.mNumberBuffers >= 1);
    // The input's byte size sets the length, so the output buffer must be at least that large.
    std::memcpy(outputs.mBuffers[0].mData, inputs.mBuffers[0].mData, inputs.mBuffers[0].mDataByteSize);
}

bool MonoPanner::AddSteadyGains(SteadyGains& gains) const
{
    const UInt8 first[1] = { 0 };
    return gains.Route(1, first);
}

// ---- StereoPanner ----

StereoPanner::StereoPanner()
{
    // mInputChannels is still 0 here, so the single-input law applies and both sides start at 0.5.
    ComputeGains(0.0f);
    CommitGains();
}

void StereoPanner::CommitGains()
{
    std::memcpy(mCurrent, mTarget, sizeof mCurrent);
}

bool StereoPanner::SupportsAlgorithm(OSType algorithm)
{
    if (algorithm == kPanAlgorithm_Default)
        mCross = false;
    else if (algorithm == kPanAlgorithm_Cross)
        mCross = true;
    else
        return false;
    // The laws differ for the same position, so the targets are worked out again from the owner's
    // current X, or from 0, the centre, without an owner.
    ComputeGains(OwnerParameter(kPanParameter_X));
    return true;
}

void StereoPanner::ParameterChanged(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    if (id == kPanParameter_X)
        ComputeGains(value);
}

void StereoPanner::ComputeGains(float p)
{
    float& ll = mTarget[kLeftToLeft];
    float& rr = mTarget[kRightToRight];
    float& lr = mTarget[kLeftToRight];
    float& rl = mTarget[kRightToLeft];
    lr = rl = 0.0f;
    // Cross pan: the input on the side panned towards stays put while the other is shared between
    // both outputs. p must lie within -1 to 1, or a square root gets a negative number. For p =
    // -0.25, rr = 0.866 and rl = 0.5; their sum 1.366 is over 1, so they become 0.634 and 0.366,
    // while ll stays 1.
    if (mInputChannels == 2 && mCross) {
        if (p < 0.0f) {
            ll = 1.0f;
            lr = 0.0f;
            rr = std::sqrt(1.0f + p);
            rl = std::sqrt(-p);
        } else if (p > 0.0f) {
            rr = 1.0f;
            rl = 0.0f;
            ll = std::sqrt(1.0f - p);
            lr = std::sqrt(p);
        } else {
            ll = rr = 1.0f;
        }
        // No input may reach the outputs louder than it came in.
        if (const float sum = ll + lr; sum > 1.0f) {
            ll /= sum;
            lr /= sum;
        }
        if (const float sum = rr + rl; sum > 1.0f) {
            rr /= sum;
            rl /= sum;
        }
    } else if (mInputChannels == 2 || mInputChannels == 6) {
        // Balance: only the side panned away from is turned down. p = 0.5 gives ll = cos²(π/4) =
        // 0.5 with rr still 1, and p = 1 gives ll exactly 0.
        ll = rr = 1.0f;
        if (p < 0.0f)
            rr = PanCosineSquared(-p * kHalfPi);
        else if (p > 0.0f)
            ll = PanCosineSquared(p * kHalfPi);
    } else {
        // Maps p from -1..1 to an angle from 0 to a quarter turn. The two gains add up to 1: 0.5
        // each at the centre, 1 and 0 at the left end.
        const float t = (p * 0.5f + 0.5f) * kHalfPi;
        ll = PanCosineSquared(t);
        // sin²(t) as cos² of the complement, so that the left end silences the right side too.
        rr = PanCosineSquared(kHalfPi - t);
    }
    // Nothing has been heard before the first render, so there is no old gain to ramp from and the
    // new one applies at once.
    if (!mRendered)
        CommitGains();
    else
        mPending = true;
}

void StereoPanner::Process(
    const AudioBufferList& inputs, UInt32 inputChannels, AudioBufferList& outputs, UInt32, UInt32 frames)
{
    assert(outputs.mNumberBuffers >= 2 && inputs.mNumberBuffers >= inputChannels && inputChannels > 0);
    const VectorKernelTable& k = *gVectorKernels;
    float* out1 = Channel(outputs, 0);
    float* out2 = Channel(outputs, 1);
    const float* in1 = Channel(inputs, 0);

    if (!mPending) {
        const float l = mCurrent[kLeftToLeft];
        const float r = mCurrent[kRightToRight];
        if (inputChannels == 2 && mCross) {
            k.VectorStereoToStereoCrossPan(in1, Channel(inputs, 1), out1, out2, frames, l, r,
                mCurrent[kLeftToRight], mCurrent[kRightToLeft]);
        } else if (inputChannels == 6) {
            // This fills both outputs before the fold-down is mixed on top. Input 2 goes to both
            // sides, 4 to the left and 5 to the right; input 3 goes to neither.
            k.VectorStereoToStereoPan(in1, Channel(inputs, 1), out1, out2, frames, l, r);
            const float l707 = float(l * kFoldDown);
            const float r707 = float(r * kFoldDown);
            k.VectorScaleMix(Channel(inputs, 2), out1, frames, l707);
            k.VectorScaleMix(Channel(inputs, 2), out2, frames, r707);
            k.VectorScaleMix(Channel(inputs, 4), out1, frames, l707);
            k.VectorScaleMix(Channel(inputs, 5), out2, frames, r707);
        } else {
            // Balance of a stereo input; any other count feeds input 1 to both sides.
            const float* in2 = inputChannels == 2 ? Channel(inputs, 1) : in1;
            const UInt32 bytes = frames * UInt32(sizeof(float));
            // Exact comparisons work because PanCosineSquared returns a true 0 at the ends.
            // AddSteadyGains repeats these cases, so change both together.
            if (l == 1.0f && r == 0.0f) {
                std::memcpy(out1, in1, bytes);
                std::memset(out2, 0, bytes);
            } else if (l == 0.0f && r == 1.0f) {
                std::memset(out1, 0, bytes);
                std::memcpy(out2, in2, bytes);
            } else if (inputChannels == 2) {
                k.VectorStereoToStereoPan(in1, in2, out1, out2, frames, l, r);
            } else {
                k.VectorMonoToStereoPan(in1, out1, out2, frames, l, r);
            }
        }
        mRendered = true;
        return;
    }

    // Cleared before the targets are read; clearing it afterwards could wipe out a change flagged
    // in between.
    mPending = false;
    float old[4];
    // CommitGains overwrites mCurrent, so the ramp's starting gains are saved first.
    std::memcpy(old, mCurrent, sizeof old);
    CommitGains();
    const float* now = mCurrent;
    if (inputChannels == 2 && mCross) {
        const float* in2 = Channel(inputs, 1);
        float step[4];
        float gain[4];
        for (int g = 0; g < 4; ++g) {
            step[g] = (now[g] - old[g]) / float(frames);
            gain[g] = old[g];
        }
        for (UInt32 i = 0; i < frames; ++i) {
            for (int g = 0; g < 4; ++g)
                gain[g] += step[g];
            out1[i] = in1[i] * gain[kLeftToLeft] + in2[i] * gain[kRightToLeft];
            out2[i] = in2[i] * gain[kRightToRight] + in1[i] * gain[kLeftToRight];
        }
    } else if (inputChannels == 2) {
        k.VectorLinearFadeCopy(in1, out1, frames, old[kLeftToLeft], now[kLeftToLeft]);
        k.VectorLinearFadeCopy(Channel(inputs, 1), out2, frames, old[kRightToRight], now[kRightToRight]);
    } else if (inputChannels == 6) {
        const float oldL = old[kLeftToLeft], newL = now[kLeftToLeft];
        const float oldR = old[kRightToRight], newR = now[kRightToRight];
        const float oldL707 = float(oldL * kFoldDown), newL707 = float(newL * kFoldDown);
        const float oldR707 = float(oldR * kFoldDown), newR707 = float(newR * kFoldDown);
        k.VectorLinearFadeCopy(in1, out1, frames, oldL, newL);
        k.VectorLinearFadeCopy(Channel(inputs, 1), out2, frames, oldR, newR);
        LinearFadeMix(Channel(inputs, 2), out1, frames, oldL707, newL707);
        LinearFadeMix(Channel(inputs, 4), out1, frames, oldL707, newL707);
        LinearFadeMix(Channel(inputs, 2), out2, frames, oldR707, newR707);
        LinearFadeMix(Channel(inputs, 5), out2, frames, oldR707, newR707);
    } else {
        k.VectorLinearFadeCopy(in1, out1, frames, old[kLeftToLeft], now[kLeftToLeft]);
        k.VectorLinearFadeCopy(in1, out2, frames, old[kRightToRight], now[kRightToRight]);
    }
    mRendered = true;
}

bool StereoPanner::AddSteadyGains(SteadyGains& gains) const
{
    // These forms mix several inputs into one output, which a single source and gain per output
    // cannot express.
    if (mInputChannels == 6 || (mInputChannels == 2 && mCross))
        return false;
    // Process's steady forms: a side at 1 opposite a side at 0 is copied and zeroed, otherwise
    // each side is scaled, from input 1 unless there are two.
    const UInt8 from[2] = { 0, UInt8(mInputChannels == 2 ? 1 : 0) };
    if (!gains.Route(2, from))
        return false;
    const float l = mCurrent[kLeftToLeft];
    const float r = mCurrent[kRightToRight];
    if (l == 1.0f && r == 0.0f) {
        gains.Zero(1);
        return true;
    }
    if (l == 0.0f && r == 1.0f) {
        gains.Zero(0);
        return true;
    }
    return gains.Scale(0, l) && gains.Scale(1, r);
}

// ---- factories ----

Panner* NewMonoPanner()
{
    return new MonoPanner;
}

Panner* NewStereoPanner()
{
    return new StereoPanner;
}

Panner* NewSurroundPanner()
{
    return new SurroundPanner;
}

Panner* NewPannerForOutputChannels(UInt32 outputChannels)
{
    using Factory = Panner* (*)();
    // Indexed by channel count minus one, with the slots not listed left null: 6 gives
    // SurroundPanner, 4 gives null. The test below must reject 0 first, since 0 - 1 wraps round,
    // and anything over 12 would read past the table. The caller owns the new panner.
    static constexpr Factory kFactories[12]
        = { NewMonoPanner, NewStereoPanner, nullptr, nullptr, nullptr, NewSurroundPanner };
    if (outputChannels == 0 || outputChannels > 12 || !kFactories[outputChannels - 1])
        return nullptr;
    return kFactories[outputChannels - 1]();
}
