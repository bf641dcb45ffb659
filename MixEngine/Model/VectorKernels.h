#pragma once
// The mix engine's table of vector kernels on 32-bit float samples. Every hot loop of the engine
// goes through gVectorKernels, chosen once at start-up: the AVX2 table when the processor has
// AVX2 (the AVX-512 table, the same with 512-bit gains, pans, sums and deinterleaves, when it also
// has AVX-512F), else the SIMD (128-bit) table when it has SSE3, else the scalar table. Render
// thread: no locks, no allocation. Counts are in samples (frames for VectorDeInterleave2).
//
// The SIMD kernels want 16-byte-aligned buffers; a misaligned one still gets the full result
// through the scalar loop, and its first occurrence per kernel and buffer argument is reported
// on standard error.

#include <CoreFoundation/MacTypes.h>

// The most gains VectorGainChainMix applies in turn.
constexpr UInt32 kMaxGainChainFactors = 3;

// The gain of each frame of a run, as the kernels that scale frames by gains take it: perFrame[i];
// or, where perFrame is null and curveCos is not, a curve, constant + cosScale * curveCos[i] +
// sinScale * curveSin[i], both products rounded and then summed in that order; else 1.
struct FrameGains {
    const float* perFrame = nullptr;
    const float* curveCos = nullptr;
    const float* curveSin = nullptr;
    float constant = 0.0f, cosScale = 0.0f, sinScale = 0.0f;
};

struct VectorKernelTable {
    void (*VectorScale)(float* buffer, UInt32 count, float gain);
    void (*VectorScaleCopy)(const float* source, float* destination, UInt32 count, float gain);
    void (*VectorMix)(const float* source, float* destination, UInt32 count);
    void (*VectorScaleMix)(const float* source, float* destination, UInt32 count, float gain);
    // Largest magnitude, linear; 0 for an empty buffer.
    float (*VectorMeter)(const float* buffer, UInt32 count);
    // Largest value compared signed, never below 0 (a buffer of only negative samples answers
    // 0); 0 for an empty buffer. Any alignment.
    float (*VectorSignedMaximum)(const float* buffer, UInt32 count);
    void (*VectorMonoToStereoPan)(
        const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain);
    void (*VectorStereoToStereoPan)(const float* leftSource, const float* rightSource, float* leftDestination,
        float* rightDestination, UInt32 count, float leftGain, float rightGain);
    void (*VectorStereoToStereoCrossPan)(const float* leftSource, const float* rightSource,
        float* leftDestination, float* rightDestination, UInt32 count, float leftToLeft, float rightToRight,
        float leftToRight, float rightToLeft);
    // Frame i's two samples to first[i] and second[i]. Any alignment, never reported: callers split
    // interleaved memory at any frame, also on the render thread.
    void (*VectorDeInterleave2)(const float* interleaved, float* first, float* second, UInt32 frameCount);
    // Sample i gets startGain + i * (endGain - startGain) / count: the ramp stops one step short
    // of endGain, so the next call can start there without a jump.
    void (*VectorLinearFade)(float* buffer, UInt32 count, float startGain, float endGain);
    void (*VectorLinearFadeCopy)(
        const float* source, float* destination, UInt32 count, float startGain, float endGain);
    // outputs[o][i] = sum over r of inputs[r][i] * gains[r * outputCount + o], summed from r = 0
    // up: a gain matrix with one row per input. An input whose gain is zero is left out of the
    // sum (a non-finite sample in it reaches no output through that gain); an output no input
    // reaches is silence. Any alignment; outputs must not overlap inputs.
    void (*VectorMatrixMix)(const float* const* inputs, UInt32 inputCount, float* const* outputs,
        UInt32 outputCount, UInt32 count, const float* gains);
    // The same with every gain ramping as startGain + i * (endGain - startGain) / count, one step
    // short of endGains, from the matrices startGains to endGains; a gain zero at both ends is
    // left out.
    void (*VectorMatrixFadeMix)(const float* const* inputs, UInt32 inputCount, float* const* outputs,
        UInt32 outputCount, UInt32 count, const float* startGains, const float* endGains);
    // destination[i] = first[i] * firstGains[i] + second[i] * secondGains[i]: two sources scaled
    // by a gain per sample and summed, both products rounded before the sum. A null gain list
    // stands for gains of 1 (that source is taken as it is); a null second source for none, so
    // destination[i] = first[i] * firstGains[i]. Any alignment; destination may be first or second.
    void (*VectorGainSum)(const float* first, const float* firstGains, const float* second,
        const float* secondGains, float* destination, UInt32 count);
    // Frame i's two samples scaled by gains[i] to first[i] and second[i]; with add, each product
    // is added to what first[i] and second[i] hold, rounded before the sum as VectorGainSum does:
    // a deinterleave and a gain sum in one pass. A null gain list stands for gains of 1. Any
    // alignment.
    void (*VectorDeInterleaveGain2)(const float* interleaved, const float* gains, float* first, float* second,
        UInt32 frameCount, bool add);
    // Two interleaved stereo sources, each scaled by its gain per frame, summed into the two
    // channels: first[i] = a[2i] * aGain(i) + b[2i] * bGain(i), each product rounded before the
    // sum; a curve's gains are computed in the same pass. The same samples as
    // VectorDeInterleaveGain2 storing a and then adding b, given the gains VectorFrameGains gives.
    // Any alignment.
    void (*VectorDeInterleaveGainSum2)(const float* a, const FrameGains& aGains, const float* b,
        const FrameGains& bGains, float* first, float* second, UInt32 frameCount);
    // The gain of each of count frames into destination. Any alignment.
    void (*VectorFrameGains)(const FrameGains& gains, float* destination, UInt32 count);
    // destination[i] = addend[i] + source[i] * factors[0] * factors[1] ..., the factorCount
    // (at most kMaxGainChainFactors) products each rounded before the next, the sum last: the
    // samples of scaling a buffer in place once per factor, then mixing it in. A null addend: the
    // product stored. Any alignment; destination may be source or addend.
    void (*VectorGainChainMix)(const float* source, const float* factors, UInt32 factorCount,
        const float* addend, float* destination, UInt32 count);
    // An interleave and a meter in one pass over channelCount buffers of frameCount samples:
    // channels[c][i] to interleaved[i * channelCount + c] (nothing stored where interleaved is
    // null), and into peaks[c] the largest magnitude in channels[c] below ceiling, 0 when there
    // is none; NaN is never below it. ceiling is positive and finite. Any alignment.
    void (*VectorInterleaveMeter)(const float* const* channels, UInt32 channelCount, UInt32 frameCount,
        float ceiling, float* interleaved, float* peaks);
};

extern const VectorKernelTable gAVX512VectorKernels;
extern const VectorKernelTable gAVX2VectorKernels;
extern const VectorKernelTable gSIMDVectorKernels;
extern const VectorKernelTable gScalarVectorKernels;
// Set once by a static initialiser; only read afterwards.
extern const VectorKernelTable* gVectorKernels;

// The table a processor with the given Gestalt answer gets (status non-zero: scalar); the AVX2
// table needs SSE3 there and hasAVX2, the AVX-512 table both and hasAVX512.
const VectorKernelTable* SelectVectorKernels(
    OSErr gestaltStatus, SInt32 x86Features, bool hasAVX2 = false, bool hasAVX512 = false) noexcept;
// Whether this processor runs the AVX2 table.
bool ProcessorHasAVX2() noexcept;
// Whether it also runs the AVX-512 table (AVX-512F).
bool ProcessorHasAVX512() noexcept;
// Whether the selected table runs the AVX2 kernels: the AVX2 table or the AVX-512 one.
bool VectorKernelsRunAVX2() noexcept;

// Plain entry points: each jumps to the selected table's entry.
void VectorScale(float* buffer, UInt32 count, float gain);
void VectorScaleCopy(const float* source, float* destination, UInt32 count, float gain);
void VectorMix(const float* source, float* destination, UInt32 count);
void VectorScaleMix(const float* source, float* destination, UInt32 count, float gain);
void VectorMonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain);
void VectorStereoToStereoPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftGain, float rightGain);
void VectorStereoToStereoCrossPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftToLeft, float rightToRight, float leftToRight,
    float rightToLeft);
void VectorDeInterleave2(const float* interleaved, float* first, float* second, UInt32 frameCount);
void VectorLinearFade(float* buffer, UInt32 count, float startGain, float endGain);
// VectorScale and VectorLinearFade on two buffers of count samples (the two channels of a
// slice), each getting exactly what the one-buffer entry would give it; one pass where it can.
void VectorScale2(float* first, float* second, UInt32 count, float gain);
void VectorLinearFade2(float* first, float* second, UInt32 count, float startGain, float endGain);
void VectorLinearFadeCopy(
    const float* source, float* destination, UInt32 count, float startGain, float endGain);
void VectorMatrixMix(const float* const* inputs, UInt32 inputCount, float* const* outputs, UInt32 outputCount,
    UInt32 count, const float* gains);
void VectorMatrixFadeMix(const float* const* inputs, UInt32 inputCount, float* const* outputs,
    UInt32 outputCount, UInt32 count, const float* startGains, const float* endGains);
void VectorGainSum(const float* first, const float* firstGains, const float* second, const float* secondGains,
    float* destination, UInt32 count);
void VectorDeInterleaveGain2(
    const float* interleaved, const float* gains, float* first, float* second, UInt32 frameCount, bool add);
void VectorDeInterleaveGainSum2(const float* a, const FrameGains& aGains, const float* b,
    const FrameGains& bGains, float* first, float* second, UInt32 frameCount);
void VectorFrameGains(const FrameGains& gains, float* destination, UInt32 count);
void VectorGainChainMix(const float* source, const float* factors, UInt32 factorCount, const float* addend,
    float* destination, UInt32 count);
void VectorInterleaveMeter(const float* const* channels, UInt32 channelCount, UInt32 frameCount,
    float ceiling, float* interleaved, float* peaks);
