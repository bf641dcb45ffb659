#pragma once
// The mix engine's table of vector kernels on 32-bit float samples. Every hot loop of the engine
// goes through gVectorKernels, chosen once at start-up: the SIMD table when the processor has
// SSE3, else the scalar table. Render thread: no locks, no allocation. Counts are in samples
// (frames for VectorDeInterleave2).
//
// The SIMD kernels want 16-byte-aligned buffers; a misaligned one still gets the full result
// through the scalar loop, and its first occurrence per kernel and buffer argument is reported
// on standard error.

#include <MacTypes.h>

struct VectorKernelTable {
    void (*VectorScale)(float* buffer, UInt32 count, float gain);
    void (*VectorScaleCopy)(const float* source, float* destination, UInt32 count, float gain);
    void (*VectorMix)(const float* source, float* destination, UInt32 count);
    void (*VectorScaleMix)(const float* source, float* destination, UInt32 count, float gain);
    // Largest magnitude, linear; 0 for an empty buffer.
    float (*VectorMeter)(const float* buffer, UInt32 count);
    void (*VectorMonoToStereoPan)(
        const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain);
    void (*VectorStereoToStereoPan)(const float* leftSource, const float* rightSource, float* leftDestination,
        float* rightDestination, UInt32 count, float leftGain, float rightGain);
    void (*VectorStereoToStereoCrossPan)(const float* leftSource, const float* rightSource,
        float* leftDestination, float* rightDestination, UInt32 count, float leftToLeft, float rightToRight,
        float leftToRight, float rightToLeft);
    void (*VectorDeInterleave2)(const float* interleaved, float* first, float* second, UInt32 frameCount);
    // Sample i gets startGain + i * (endGain - startGain) / count: the ramp stops one step short
    // of endGain, so the next call can start there without a jump.
    void (*VectorLinearFade)(float* buffer, UInt32 count, float startGain, float endGain);
    void (*VectorLinearFadeCopy)(
        const float* source, float* destination, UInt32 count, float startGain, float endGain);
};

extern const VectorKernelTable gSIMDVectorKernels;
extern const VectorKernelTable gScalarVectorKernels;
// Set once by a static initialiser; only read afterwards.
extern const VectorKernelTable* gVectorKernels;

// The table a processor with the given Gestalt answer gets (status non-zero: scalar).
const VectorKernelTable* SelectVectorKernels(OSErr gestaltStatus, SInt32 x86Features) noexcept;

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
void VectorLinearFadeCopy(
    const float* source, float* destination, UInt32 count, float startGain, float endGain);
