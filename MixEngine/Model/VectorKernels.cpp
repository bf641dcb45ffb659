#include "VectorKernels.h"

#include <CoreServices/CoreServices.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <initializer_list>
#include <utility>

namespace
{

// ---- scalar table: plain loops, no alignment demands ----

void ScalarScale(float* buffer, UInt32 count, float gain)
{
    for (UInt32 i = 0; i < count; ++i)
        buffer[i] *= gain;
}

void ScalarScaleCopy(const float* source, float* destination, UInt32 count, float gain)
{
    for (UInt32 i = 0; i < count; ++i)
        destination[i] = source[i] * gain;
}

void ScalarMix(const float* source, float* destination, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        destination[i] += source[i];
}

// Never inlined: in a kernel built for AVX-512 the product would fuse with the sum. So for the cross
// pan below.
[[gnu::noinline]] void ScalarScaleMix(const float* source, float* destination, UInt32 count, float gain)
{
    for (UInt32 i = 0; i < count; ++i)
        destination[i] += source[i] * gain;
}

float MeterRest(const float* buffer, UInt32 count, float peak)
{
    for (UInt32 i = 0; i < count; ++i) {
        float value = buffer[i];
        if (!(value >= 0.0f))
            value = -value;
        if (value > peak)
            peak = value;
    }
    return peak;
}

float ScalarMeter(const float* buffer, UInt32 count)
{
    return MeterRest(buffer, count, 0.0f);
}

float SignedMaximumRest(const float* buffer, UInt32 count, float level)
{
    for (UInt32 i = 0; i < count; ++i)
        level = buffer[i] > level ? buffer[i] : level;
    return level;
}

float ScalarSignedMaximum(const float* buffer, UInt32 count)
{
    return SignedMaximumRest(buffer, count, 0.0f);
}

// Magnitudes below the ceiling compare as their bit patterns do, as integers: NaN, infinity and
// denormals need no case of their own, and no floating-point mode changes the answer.
std::int32_t MagnitudeBits(float value)
{
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits & 0x7FFFFFFF;
}

float LevelOfBits(std::int32_t bits)
{
    float level;
    std::memcpy(&level, &bits, sizeof level);
    return level;
}

// Frames from..frameCount of one channel: its samples at stride into interleaved (when there is
// one), and its level bits folded into peak.
std::int32_t InterleaveMeterRest(const float* channel, UInt32 from, UInt32 frameCount, std::int32_t ceiling,
    float* interleaved, UInt32 stride, std::int32_t peak)
{
    for (UInt32 i = from; i < frameCount; ++i) {
        const std::int32_t bits = MagnitudeBits(channel[i]);
        peak = bits < ceiling && bits > peak ? bits : peak;
        if (interleaved)
            interleaved[std::size_t(i) * stride] = channel[i];
    }
    return peak;
}

void ScalarInterleaveMeter(const float* const* channels, UInt32 channelCount, UInt32 frameCount,
    float ceiling, float* interleaved, float* peaks)
{
    const std::int32_t limit = MagnitudeBits(ceiling);
    for (UInt32 c = 0; c < channelCount; ++c)
        peaks[c] = LevelOfBits(InterleaveMeterRest(
            channels[c], 0, frameCount, limit, interleaved ? interleaved + c : nullptr, channelCount, 0));
}

void ScalarMonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain)
{
    for (UInt32 i = 0; i < count; ++i) {
        left[i] = source[i] * leftGain;
        right[i] = source[i] * rightGain;
    }
}

void ScalarStereoToStereoPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftGain, float rightGain)
{
    for (UInt32 i = 0; i < count; ++i) {
        leftDestination[i] = leftSource[i] * leftGain;
        rightDestination[i] = rightSource[i] * rightGain;
    }
}

[[gnu::noinline]] void ScalarStereoToStereoCrossPan(const float* leftSource, const float* rightSource,
    float* leftDestination, float* rightDestination, UInt32 count, float leftToLeft, float rightToRight,
    float leftToRight, float rightToLeft)
{
    for (UInt32 i = 0; i < count; ++i) {
        // Both sources are read before either destination is written: in-place calls work.
        const float l = leftSource[i];
        const float r = rightSource[i];
        leftDestination[i] = l * leftToLeft + r * rightToLeft;
        rightDestination[i] = r * rightToRight + l * leftToRight;
    }
}

void ScalarDeInterleave2(const float* interleaved, float* first, float* second, UInt32 frameCount)
{
    for (UInt32 i = 0; i < frameCount; ++i) {
        first[i] = interleaved[2 * i];
        second[i] = interleaved[2 * i + 1];
    }
}

// The count as the unsigned number it is, in single precision.
float RampStep(float startGain, float endGain, UInt32 count)
{
    const float frames = static_cast<float>(count >> 16) * 65536.0f + static_cast<float>(count & 0xFFFF);
    return (endGain - startGain) / frames;
}

// Blocks of eight gains g + k * step, then one step per sample: the rounding the SIMD ramp has.
template <class Apply> void ScalarRamp(UInt32 count, float gain, float step, Apply apply)
{
    UInt32 i = 0;
    for (; i + 8 <= count; i += 8) {
        for (UInt32 k = 0; k < 8; ++k)
            apply(i + k, gain + static_cast<float>(k) * step);
        gain += 8.0f * step;
    }
    for (; i < count; ++i) {
        apply(i, gain);
        gain += step;
    }
}

void ScalarLinearFade(float* buffer, UInt32 count, float startGain, float endGain)
{
    if (count == 0)
        return;
    ScalarRamp(count, startGain, RampStep(startGain, endGain, count),
        [buffer](UInt32 i, float g) { buffer[i] *= g; });
}

void ScalarLinearFadeCopy(
    const float* source, float* destination, UInt32 count, float startGain, float endGain)
{
    if (count == 0)
        return;
    ScalarRamp(count, startGain, RampStep(startGain, endGain, count),
        [source, destination](UInt32 i, float g) { destination[i] = source[i] * g; });
}

// ---- gain matrices: one column (output) at a time, inputs in chunks ----

// Inputs one pass over an output takes; more are added in further passes, in order.
constexpr UInt32 kMatrixChunk = 8;

// out[i] (= or +=) sum over r < n of inputs[r][i] * gains[r].
using MatrixColumn = void (*)(const float* const* inputs, const float* gains, float* out, UInt32 count);
// The same with gain r at sample i being starts[r] + i * steps[r].
using MatrixRampColumn
    = void (*)(const float* const* inputs, const float* starts, const float* steps, float* out, UInt32 count);

// Index [add][n - 1]: add is false for the pass that writes the output.
template <template <UInt32, bool> class Column, class Entry, UInt32... N>
constexpr std::array<std::array<Entry, kMatrixChunk>, 2> ColumnTable(std::integer_sequence<UInt32, N...>)
{
    return { { { &Column<N + 1, false>::Run... }, { &Column<N + 1, true>::Run... } } };
}

// For every output, gathers the inputs that reach it (reaches(index of the gain)) in chunks of up
// to kMatrixChunk and calls pass(output, inputs, gain indices, n, add), add false for the first
// chunk, which writes the output. A zero gain is skipped: it would add nothing to a finite sample,
// and a panned-away channel should not carry a stray NaN either. An output no input reaches is
// silence.
template <class Reaches, class Pass>
void ForEachColumnPass(const float* const* inputs, UInt32 inputCount, float* const* outputs,
    UInt32 outputCount, UInt32 count, Reaches reaches, Pass pass)
{
    for (UInt32 o = 0; o < outputCount; ++o) {
        const float* chunk[kMatrixChunk];
        UInt32 indices[kMatrixChunk];
        UInt32 n = 0;
        bool written = false;
        for (UInt32 r = 0; r < inputCount; ++r) {
            const UInt32 index = r * outputCount + o;
            if (!reaches(index))
                continue;
            chunk[n] = inputs[r];
            indices[n] = index;
            if (++n == kMatrixChunk) {
                pass(o, chunk, indices, n, written);
                written = true;
                n = 0;
            }
        }
        if (n > 0) {
            pass(o, chunk, indices, n, written);
            written = true;
        }
        if (!written)
            std::memset(outputs[o], 0, count * sizeof(float));
    }
}

template <class Columns>
void MatrixMixColumns(const float* const* inputs, UInt32 inputCount, float* const* outputs,
    UInt32 outputCount, UInt32 count, const float* gains)
{
    ForEachColumnPass(
        inputs, inputCount, outputs, outputCount, count,
        [gains](UInt32 index) { return gains[index] != 0.0f; },
        [&](UInt32 o, const float* const* chunk, const UInt32* indices, UInt32 n, bool add) {
            float column[kMatrixChunk];
            for (UInt32 k = 0; k < n; ++k)
                column[k] = gains[indices[k]];
            Columns::kMix[add][n - 1](chunk, column, outputs[o], count);
        });
}

template <class Columns>
void MatrixFadeMixColumns(const float* const* inputs, UInt32 inputCount, float* const* outputs,
    UInt32 outputCount, UInt32 count, const float* startGains, const float* endGains)
{
    if (count == 0)
        return;
    ForEachColumnPass(
        inputs, inputCount, outputs, outputCount, count,
        [=](UInt32 index) { return startGains[index] != 0.0f || endGains[index] != 0.0f; },
        [&](UInt32 o, const float* const* chunk, const UInt32* indices, UInt32 n, bool add) {
            float starts[kMatrixChunk], steps[kMatrixChunk];
            for (UInt32 k = 0; k < n; ++k) {
                starts[k] = startGains[indices[k]];
                steps[k] = RampStep(startGains[indices[k]], endGains[indices[k]], count);
            }
            Columns::kRamp[add][n - 1](chunk, starts, steps, outputs[o], count);
        });
}

template <UInt32 N, bool Add> struct ScalarColumn {
    static void Run(const float* const* inputs, const float* gains, float* out, UInt32 count)
    {
        for (UInt32 i = 0; i < count; ++i) {
            float sum = Add ? out[i] + inputs[0][i] * gains[0] : inputs[0][i] * gains[0];
            for (UInt32 r = 1; r < N; ++r)
                sum += inputs[r][i] * gains[r];
            out[i] = sum;
        }
    }
};

// Samples first to count of a ramped column: the plain loop and the vector kernels' tail.
template <UInt32 N, bool Add>
void RampSamples(const float* const* inputs, const float* starts, const float* steps, float* out,
    UInt32 first, UInt32 count)
{
    for (UInt32 i = first; i < count; ++i) {
        const float at = static_cast<float>(i);
        float sum = inputs[0][i] * (starts[0] + at * steps[0]);
        if (Add)
            sum = out[i] + sum;
        for (UInt32 r = 1; r < N; ++r)
            sum += inputs[r][i] * (starts[r] + at * steps[r]);
        out[i] = sum;
    }
}

template <UInt32 N, bool Add> struct ScalarRampColumn {
    static void Run(
        const float* const* inputs, const float* starts, const float* steps, float* out, UInt32 count)
    {
        RampSamples<N, Add>(inputs, starts, steps, out, 0, count);
    }
};

// The column kernels of one instruction set, by input count and pass.
template <template <UInt32, bool> class Mix, template <UInt32, bool> class Ramp> struct Columns {
    static constexpr auto kMix
        = ColumnTable<Mix, MatrixColumn>(std::make_integer_sequence<UInt32, kMatrixChunk>());
    static constexpr auto kRamp
        = ColumnTable<Ramp, MatrixRampColumn>(std::make_integer_sequence<UInt32, kMatrixChunk>());
};

using ScalarColumns = Columns<ScalarColumn, ScalarRampColumn>;

// ---- SIMD table ----

enum KernelIndex {
    kScale,
    kScaleCopy,
    kMix,
    kScaleMix,
    kMeter,
    kMonoToStereoPan,
    kStereoToStereoPan,
    kStereoToStereoCrossPan,
    kLinearFade,
    kLinearFadeCopy,
    kKernelCount
};

const char* const kKernelNames[kKernelCount] = { "VectorScale", "VectorScaleCopy", "VectorMix",
    "VectorScaleMix", "VectorMeter", "VectorMonoToStereoPan", "VectorStereoToStereoPan",
    "VectorStereoToStereoCrossPan", "VectorLinearFade", "VectorLinearFadeCopy" };

// One flag per kernel and checked buffer argument. Plain bytes: a duplicate message from two
// render threads at once is harmless.
unsigned char gMisalignmentReported[kKernelCount][4];

bool IsAligned(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

// True when every buffer is aligned; otherwise reports the first misaligned one (once per
// kernel and argument) and answers false.
bool BuffersAligned(KernelIndex kernel, std::initializer_list<const void*> buffers)
{
    unsigned argument = 0;
    for (const void* buffer : buffers) {
        if (!IsAligned(buffer)) {
            unsigned char& reported = gMisalignmentReported[kernel][argument];
            if (!reported) {
                std::fprintf(stderr, "mis-aligned buffer detected in alti-vec code path (%s)! (0x%08lx)\n",
                    kKernelNames[kernel],
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(buffer)));
                reported = 1;
            }
            return false;
        }
        ++argument;
    }
    return true;
}

void SIMDScale(float* buffer, UInt32 count, float gain)
{
    if (count <= 15 || !BuffersAligned(kScale, { buffer }))
        return ScalarScale(buffer, count, gain);
    const __m128 g = _mm_set1_ps(gain);
    const UInt32 whole = count & ~15u;
    for (UInt32 i = 0; i < whole; i += 16)
        for (UInt32 k = 0; k < 16; k += 4)
            _mm_store_ps(buffer + i + k, _mm_mul_ps(_mm_load_ps(buffer + i + k), g));
    ScalarScale(buffer + whole, count - whole, gain);
}

void SIMDScaleCopy(const float* source, float* destination, UInt32 count, float gain)
{
    if (count <= 15 || !BuffersAligned(kScaleCopy, { source, destination }))
        return ScalarScaleCopy(source, destination, count, gain);
    const __m128 g = _mm_set1_ps(gain);
    const UInt32 whole = count & ~15u;
    for (UInt32 i = 0; i < whole; i += 16)
        for (UInt32 k = 0; k < 16; k += 4)
            _mm_store_ps(destination + i + k, _mm_mul_ps(_mm_load_ps(source + i + k), g));
    ScalarScaleCopy(source + whole, destination + whole, count - whole, gain);
}

void SIMDMix(const float* source, float* destination, UInt32 count)
{
    if (count <= 7 || !BuffersAligned(kMix, { source, destination }))
        return ScalarMix(source, destination, count);
    const UInt32 whole = count & ~7u;
    for (UInt32 i = 0; i < whole; i += 8)
        for (UInt32 k = 0; k < 8; k += 4)
            _mm_store_ps(destination + i + k,
                _mm_add_ps(_mm_load_ps(destination + i + k), _mm_load_ps(source + i + k)));
    ScalarMix(source + whole, destination + whole, count - whole);
}

void SIMDScaleMix(const float* source, float* destination, UInt32 count, float gain)
{
    if (count <= 7 || !BuffersAligned(kScaleMix, { source, destination }))
        return ScalarScaleMix(source, destination, count, gain);
    const __m128 g = _mm_set1_ps(gain);
    const UInt32 whole = count & ~7u;
    for (UInt32 i = 0; i < whole; i += 8)
        for (UInt32 k = 0; k < 8; k += 4)
            _mm_store_ps(destination + i + k,
                _mm_add_ps(_mm_load_ps(destination + i + k), _mm_mul_ps(_mm_load_ps(source + i + k), g)));
    ScalarScaleMix(source + whole, destination + whole, count - whole, gain);
}

void SIMDMonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain)
{
    if (count <= 7 || !BuffersAligned(kMonoToStereoPan, { source, left, right }))
        return ScalarMonoToStereoPan(source, left, right, count, leftGain, rightGain);
    const __m128 gl = _mm_set1_ps(leftGain);
    const __m128 gr = _mm_set1_ps(rightGain);
    const UInt32 whole = count & ~7u;
    for (UInt32 i = 0; i < whole; i += 4) {
        const __m128 s = _mm_load_ps(source + i);
        _mm_store_ps(left + i, _mm_mul_ps(s, gl));
        _mm_store_ps(right + i, _mm_mul_ps(s, gr));
    }
    ScalarMonoToStereoPan(source + whole, left + whole, right + whole, count - whole, leftGain, rightGain);
}

void SIMDStereoToStereoPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftGain, float rightGain)
{
    if (count <= 3
        || !BuffersAligned(
            kStereoToStereoPan, { leftSource, rightSource, leftDestination, rightDestination }))
        return ScalarStereoToStereoPan(
            leftSource, rightSource, leftDestination, rightDestination, count, leftGain, rightGain);
    const __m128 gl = _mm_set1_ps(leftGain);
    const __m128 gr = _mm_set1_ps(rightGain);
    const UInt32 whole = count & ~3u;
    for (UInt32 i = 0; i < whole; i += 4) {
        const __m128 l = _mm_load_ps(leftSource + i);
        const __m128 r = _mm_load_ps(rightSource + i);
        _mm_store_ps(leftDestination + i, _mm_mul_ps(l, gl));
        _mm_store_ps(rightDestination + i, _mm_mul_ps(r, gr));
    }
    ScalarStereoToStereoPan(leftSource + whole, rightSource + whole, leftDestination + whole,
        rightDestination + whole, count - whole, leftGain, rightGain);
}

void SIMDStereoToStereoCrossPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftToLeft, float rightToRight, float leftToRight,
    float rightToLeft)
{
    if (count <= 3
        || !BuffersAligned(
            kStereoToStereoCrossPan, { leftSource, rightSource, leftDestination, rightDestination }))
        return ScalarStereoToStereoCrossPan(leftSource, rightSource, leftDestination, rightDestination, count,
            leftToLeft, rightToRight, leftToRight, rightToLeft);
    const __m128 ll = _mm_set1_ps(leftToLeft);
    const __m128 rr = _mm_set1_ps(rightToRight);
    const __m128 lr = _mm_set1_ps(leftToRight);
    const __m128 rl = _mm_set1_ps(rightToLeft);
    const UInt32 whole = count & ~3u;
    for (UInt32 i = 0; i < whole; i += 4) {
        const __m128 l = _mm_load_ps(leftSource + i);
        const __m128 r = _mm_load_ps(rightSource + i);
        _mm_store_ps(leftDestination + i, _mm_add_ps(_mm_mul_ps(l, ll), _mm_mul_ps(r, rl)));
        _mm_store_ps(rightDestination + i, _mm_add_ps(_mm_mul_ps(r, rr), _mm_mul_ps(l, lr)));
    }
    ScalarStereoToStereoCrossPan(leftSource + whole, rightSource + whole, leftDestination + whole,
        rightDestination + whole, count - whole, leftToLeft, rightToRight, leftToRight, rightToLeft);
}

// Four frames a step. Callers split interleaved memory at any frame (the stretch ops, a memory
// source), so a misaligned buffer takes the unaligned instructions, silently.
template <bool Aligned>
void SIMDDeInterleaveBlocks(const float* in, float* first, float* second, UInt32 whole)
{
    for (UInt32 i = 0; i < whole; i += 4, in += 8) {
        const __m128 a = Aligned ? _mm_load_ps(in) : _mm_loadu_ps(in);
        const __m128 b = Aligned ? _mm_load_ps(in + 4) : _mm_loadu_ps(in + 4);
        const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        Aligned ? _mm_store_ps(first + i, l) : _mm_storeu_ps(first + i, l);
        Aligned ? _mm_store_ps(second + i, r) : _mm_storeu_ps(second + i, r);
    }
}

void SIMDDeInterleave2(const float* interleaved, float* first, float* second, UInt32 frameCount)
{
    const UInt32 whole = frameCount & ~3u;
    if (IsAligned(interleaved) && IsAligned(first) && IsAligned(second))
        SIMDDeInterleaveBlocks<true>(interleaved, first, second, whole);
    else
        SIMDDeInterleaveBlocks<false>(interleaved, first, second, whole);
    ScalarDeInterleave2(interleaved + 2 * whole, first + whole, second + whole, frameCount - whole);
}

// Blocks of eight samples whose gains are gain + 0..7 x step; the gain after the blocks is
// recomputed from the block count rather than accumulated.
template <class Block> float SIMDRampBlocks(UInt32 blocks, float gain, float step, Block block)
{
    const __m128 stepVector = _mm_set1_ps(step);
    __m128 low = _mm_add_ps(_mm_set1_ps(gain), _mm_mul_ps(_mm_setr_ps(0, 1, 2, 3), stepVector));
    __m128 high = _mm_add_ps(low, _mm_set1_ps(4.0f * step));
    const __m128 advance = _mm_set1_ps(8.0f * step);
    for (UInt32 b = 0; b < blocks; ++b) {
        block(b * 8, low, high);
        low = _mm_add_ps(low, advance);
        high = _mm_add_ps(high, advance);
    }
    return gain + static_cast<float>(8 * blocks) * step;
}

// A fade in place: single samples up to the first aligned address, then blocks of eight through
// fadeBlocks(buffer, blocks, gain, step), which answers the gain after them, then single samples.
template <class FadeBlocks>
void LinearFadeInPlace(float* buffer, UInt32 count, float startGain, float endGain, FadeBlocks fadeBlocks)
{
    if (count <= 7)
        return ScalarLinearFade(buffer, count, startGain, endGain);
    const float step = RampStep(startGain, endGain, count);
    float gain = startGain;
    while (count > 0 && !IsAligned(buffer)) {
        *buffer++ *= gain;
        gain += step;
        --count;
    }
    UInt32 blocks = 0;
    if (count > 0 && BuffersAligned(kLinearFade, { buffer })) {
        blocks = count / 8;
        gain = fadeBlocks(buffer, blocks, gain, step);
    }
    for (UInt32 i = blocks * 8; i < count; ++i) {
        buffer[i] *= gain;
        gain += step;
    }
}

float SIMDFadeBlocks(float* buffer, UInt32 blocks, float gain, float step)
{
    return SIMDRampBlocks(blocks, gain, step, [buffer](UInt32 i, __m128 low, __m128 high) {
        _mm_store_ps(buffer + i, _mm_mul_ps(_mm_load_ps(buffer + i), low));
        _mm_store_ps(buffer + i + 4, _mm_mul_ps(_mm_load_ps(buffer + i + 4), high));
    });
}

void SIMDLinearFade(float* buffer, UInt32 count, float startGain, float endGain)
{
    LinearFadeInPlace(buffer, count, startGain, endGain, SIMDFadeBlocks);
}

void SIMDLinearFadeCopy(const float* source, float* destination, UInt32 count, float startGain, float endGain)
{
    if (count <= 7 || !BuffersAligned(kLinearFadeCopy, { destination, source }))
        return ScalarLinearFadeCopy(source, destination, count, startGain, endGain);
    const float step = RampStep(startGain, endGain, count);
    const UInt32 blocks = count / 8;
    float gain
        = SIMDRampBlocks(blocks, startGain, step, [source, destination](UInt32 i, __m128 low, __m128 high) {
              _mm_store_ps(destination + i, _mm_mul_ps(_mm_load_ps(source + i), low));
              _mm_store_ps(destination + i + 4, _mm_mul_ps(_mm_load_ps(source + i + 4), high));
          });
    for (UInt32 i = blocks * 8; i < count; ++i) {
        destination[i] = source[i] * gain;
        gain += step;
    }
}

// Vector columns, written once on the compiler's vector types and built for 128 and 256 bits:
// two independent sums of one vector each a step, unaligned loads and stores.
using Vector4 = float __attribute__((vector_size(16)));
using Vector8 = float __attribute__((vector_size(32)));

// Through references: a 256-bit vector passed by value would change the calling convention
// between the two builds.
template <class Vector> [[gnu::always_inline]] inline const Vector& Load(const float* p, Vector& v)
{
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class Vector> [[gnu::always_inline]] inline void StoreVector(float* p, const Vector& v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// The largest of whole samples (a multiple of four vectors), as magnitudes or signed, never below
// 0: four independent maxima of one vector each, so that loads, not the latency of one chain of
// maxima, bound the loop. As in the plain loops, a sample replaces a maximum only when larger.
template <class Vector, bool Magnitude>
[[gnu::always_inline]] inline float LargestInBlocks(const float* buffer, UInt32 whole)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    typedef SInt32 Bits __attribute__((vector_size(sizeof(Vector))));
    Vector top[4] = {};
    Vector t;
    for (UInt32 i = 0; i < whole; i += 4 * kWidth)
        for (UInt32 k = 0; k < 4; ++k) {
            Vector v = Load(buffer + i + k * kWidth, t);
            if constexpr (Magnitude)
                v = (Vector)((Bits)v & 0x7FFFFFFF);
            top[k] = v > top[k] ? v : top[k];
        }
    top[0] = top[1] > top[0] ? top[1] : top[0];
    top[2] = top[3] > top[2] ? top[3] : top[2];
    top[0] = top[2] > top[0] ? top[2] : top[0];
    // Halves folded down to four lanes, then those with shuffles.
    Vector4 halves[kWidth / 4];
    __builtin_memcpy(halves, &top[0], sizeof top[0]);
    Vector4 four = halves[0];
    for (UInt32 h = 1; h < kWidth / 4; ++h)
        four = halves[h] > four ? halves[h] : four;
    __m128 v = (__m128)four;
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}

float SIMDMeter(const float* buffer, UInt32 count)
{
    if (count <= 7 || !BuffersAligned(kMeter, { buffer }))
        return ScalarMeter(buffer, count);
    const UInt32 whole = count & ~15u;
    return MeterRest(buffer + whole, count - whole, LargestInBlocks<Vector4, true>(buffer, whole));
}

float SIMDSignedMaximum(const float* buffer, UInt32 count)
{
    const UInt32 whole = count & ~15u;
    return SignedMaximumRest(buffer + whole, count - whole, LargestInBlocks<Vector4, false>(buffer, whole));
}

template <class Vector, UInt32 N, bool Add>
[[gnu::always_inline]] inline void MixVectorColumn(
    const float* const* sources, const float* gains, float* out, UInt32 count)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    // Local copies: the stores below could otherwise alias the pointer array.
    const float* inputs[N];
    Vector g[N];
    for (UInt32 r = 0; r < N; ++r) {
        inputs[r] = sources[r];
        g[r] = Vector {} + gains[r];
    }
    UInt32 i = 0;
    Vector t;
    for (; i + 2 * kWidth <= count; i += 2 * kWidth) {
        Vector a = Load(inputs[0] + i, t) * g[0];
        Vector b = Load(inputs[0] + i + kWidth, t) * g[0];
        if (Add) {
            a = Load(out + i, t) + a;
            b = Load(out + i + kWidth, t) + b;
        }
        for (UInt32 r = 1; r < N; ++r) {
            a += Load(inputs[r] + i, t) * g[r];
            b += Load(inputs[r] + i + kWidth, t) * g[r];
        }
        StoreVector(out + i, a);
        StoreVector(out + i + kWidth, b);
    }
    const float* rest[N];
    for (UInt32 r = 0; r < N; ++r)
        rest[r] = inputs[r] + i;
    ScalarColumn<N, Add>::Run(rest, gains, out + i, count - i);
}

template <class Vector, UInt32 N, bool Add>
[[gnu::always_inline]] inline void RampVectorColumn(
    const float* const* sources, const float* starts, const float* steps, float* out, UInt32 count)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    const float* inputs[N];
    Vector start[N], step[N];
    for (UInt32 r = 0; r < N; ++r) {
        inputs[r] = sources[r];
        start[r] = Vector {} + starts[r];
        step[r] = Vector {} + steps[r];
    }
    // Sample indices as floats, exact up to 2^24.
    Vector at;
    for (UInt32 k = 0; k < kWidth; ++k)
        at[k] = static_cast<float>(k);
    UInt32 i = 0;
    Vector t;
    for (; i + kWidth <= count; i += kWidth) {
        Vector sum = Load(inputs[0] + i, t) * (start[0] + at * step[0]);
        if (Add)
            sum = Load(out + i, t) + sum;
        for (UInt32 r = 1; r < N; ++r)
            sum += Load(inputs[r] + i, t) * (start[r] + at * step[r]);
        StoreVector(out + i, sum);
        at += static_cast<float>(kWidth);
    }
    RampSamples<N, Add>(inputs, starts, steps, out, i, count);
}

template <UInt32 N, bool Add> struct SIMDColumn {
    static void Run(const float* const* inputs, const float* gains, float* out, UInt32 count)
    {
        MixVectorColumn<Vector4, N, Add>(inputs, gains, out, count);
    }
};

template <UInt32 N, bool Add> struct SIMDRampColumn {
    static void Run(
        const float* const* inputs, const float* starts, const float* steps, float* out, UInt32 count)
    {
        RampVectorColumn<Vector4, N, Add>(inputs, starts, steps, out, count);
    }
};

using SIMDColumns = Columns<SIMDColumn, SIMDRampColumn>;

// ---- AVX2 table: 256-bit gains, pans, sums, fades, meters and gain matrices ----

// The 128-bit meter's alignment rule and report, so that both tables say the same.
__attribute__((target("avx2"))) float AVX2Meter(const float* buffer, UInt32 count)
{
    if (count <= 7 || !BuffersAligned(kMeter, { buffer }))
        return ScalarMeter(buffer, count);
    const UInt32 whole = count & ~31u;
    return MeterRest(buffer + whole, count - whole, LargestInBlocks<Vector8, true>(buffer, whole));
}

__attribute__((target("avx2"))) float AVX2SignedMaximum(const float* buffer, UInt32 count)
{
    const UInt32 whole = count & ~31u;
    return SignedMaximumRest(buffer + whole, count - whole, LargestInBlocks<Vector8, false>(buffer, whole));
}

// The 128-bit kernels' alignment rules and reports, eight samples a step: a slice's gain and
// sum take half the instructions.
__attribute__((target("avx2"))) void AVX2Scale(float* buffer, UInt32 count, float gain)
{
    if (count <= 15 || !BuffersAligned(kScale, { buffer }))
        return ScalarScale(buffer, count, gain);
    const __m256 g = _mm256_set1_ps(gain);
    float* const end = buffer + (count & ~15u);
    for (; buffer != end; buffer += 16) {
        _mm256_storeu_ps(buffer, _mm256_mul_ps(_mm256_loadu_ps(buffer), g));
        _mm256_storeu_ps(buffer + 8, _mm256_mul_ps(_mm256_loadu_ps(buffer + 8), g));
    }
    ScalarScale(buffer, count & 15u, gain);
}

__attribute__((target("avx2"))) void AVX2Mix(const float* source, float* destination, UInt32 count)
{
    if (count <= 7 || !BuffersAligned(kMix, { source, destination }))
        return ScalarMix(source, destination, count);
    const UInt32 whole = count & ~7u;
    for (UInt32 i = 0; i < whole; i += 8)
        _mm256_storeu_ps(
            destination + i, _mm256_add_ps(_mm256_loadu_ps(destination + i), _mm256_loadu_ps(source + i)));
    ScalarMix(source + whole, destination + whole, count - whole);
}

// The gains of the 128-bit ramp, lane for lane: the two halves are its low and high vectors.
__attribute__((target("avx2"))) float AVX2FadeBlocks(float* buffer, UInt32 blocks, float gain, float step)
{
    const __m128 low = _mm_add_ps(_mm_set1_ps(gain), _mm_mul_ps(_mm_setr_ps(0, 1, 2, 3), _mm_set1_ps(step)));
    const __m128 high = _mm_add_ps(low, _mm_set1_ps(4.0f * step));
    __m256 gains = _mm256_set_m128(high, low);
    const __m256 advance = _mm256_set1_ps(8.0f * step);
    // Two blocks a turn; the gains still advance block by block, so every sample gets the gain
    // the 128-bit ramp gives it.
    float* at = buffer;
    float* const end = buffer + 8 * blocks;
    for (; end - at >= 16; at += 16) {
        _mm256_storeu_ps(at, _mm256_mul_ps(_mm256_loadu_ps(at), gains));
        gains = _mm256_add_ps(gains, advance);
        _mm256_storeu_ps(at + 8, _mm256_mul_ps(_mm256_loadu_ps(at + 8), gains));
        gains = _mm256_add_ps(gains, advance);
    }
    if (at != end)
        _mm256_storeu_ps(at, _mm256_mul_ps(_mm256_loadu_ps(at), gains));
    return gain + static_cast<float>(8 * blocks) * step;
}

void AVX2LinearFade(float* buffer, UInt32 count, float startGain, float endGain)
{
    LinearFadeInPlace(buffer, count, startGain, endGain, AVX2FadeBlocks);
}

template <UInt32 N, bool Add> struct AVX2Column {
    __attribute__((target("avx2"))) static void Run(
        const float* const* inputs, const float* gains, float* out, UInt32 count)
    {
        MixVectorColumn<Vector8, N, Add>(inputs, gains, out, count);
    }
};

template <UInt32 N, bool Add> struct AVX2RampColumn {
    __attribute__((target("avx2"))) static void Run(
        const float* const* inputs, const float* starts, const float* steps, float* out, UInt32 count)
    {
        RampVectorColumn<Vector8, N, Add>(inputs, starts, steps, out, count);
    }
};

using AVX2Columns = Columns<AVX2Column, AVX2RampColumn>;

// Both channels of a slice in one pass, aligned and longer than a block: the gains, rounding
// included, are those AVX2LinearFade gives each channel on its own.
__attribute__((target("avx2"))) void AVX2LinearFade2(
    float* first, float* second, UInt32 count, float startGain, float endGain)
{
    const float step = RampStep(startGain, endGain, count);
    const __m128 low
        = _mm_add_ps(_mm_set1_ps(startGain), _mm_mul_ps(_mm_setr_ps(0, 1, 2, 3), _mm_set1_ps(step)));
    const __m128 high = _mm_add_ps(low, _mm_set1_ps(4.0f * step));
    __m256 gains = _mm256_set_m128(high, low);
    const __m256 advance = _mm256_set1_ps(8.0f * step);
    const UInt32 whole = count & ~7u;
    // A pointer-wide index: a 32-bit one is widened again on every turn.
    for (size_t i = 0; i < whole; i += 8) {
        _mm256_storeu_ps(first + i, _mm256_mul_ps(_mm256_loadu_ps(first + i), gains));
        _mm256_storeu_ps(second + i, _mm256_mul_ps(_mm256_loadu_ps(second + i), gains));
        gains = _mm256_add_ps(gains, advance);
    }
    float gain = startGain + static_cast<float>(whole) * step;
    for (UInt32 i = whole; i < count; ++i) {
        first[i] *= gain;
        second[i] *= gain;
        gain += step;
    }
}

// The same for a constant gain, longer than AVX2Scale's shortest vector run.
__attribute__((target("avx2"))) void AVX2Scale2(float* first, float* second, UInt32 count, float gain)
{
    const __m256 g = _mm256_set1_ps(gain);
    const UInt32 whole = count & ~7u;
    for (size_t i = 0; i < whole; i += 8) {
        _mm256_storeu_ps(first + i, _mm256_mul_ps(_mm256_loadu_ps(first + i), g));
        _mm256_storeu_ps(second + i, _mm256_mul_ps(_mm256_loadu_ps(second + i), g));
    }
    ScalarScale(first + whole, count - whole, gain);
    ScalarScale(second + whole, count - whole, gain);
}

// One sample (or vector) of VectorGainSum into out: each product rounded on its own (no fused
// multiply-add), so every table gives the same samples. Through references, as Load.
template <bool FirstGains, bool Second, bool SecondGains, class Value>
[[gnu::always_inline]] inline void GainSumOf(
    Value& out, const Value& first, const Value& firstGain, const Value& second, const Value& secondGain)
{
    out = FirstGains ? first * firstGain : first;
    if constexpr (Second)
        out += SecondGains ? second * secondGain : second;
}

// One vector (or sample) of VectorGainSum at offset i.
template <class Vector, bool FirstGains, bool Second, bool SecondGains>
[[gnu::always_inline]] inline void GainSumAt(const float* first, const float* firstGains, const float* second,
    const float* secondGains, float* destination, UInt32 i)
{
    Vector a, ga {}, b {}, gb {}, sum;
    Load(first + i, a);
    if constexpr (FirstGains)
        Load(firstGains + i, ga);
    if constexpr (Second)
        Load(second + i, b);
    if constexpr (SecondGains)
        Load(secondGains + i, gb);
    GainSumOf<FirstGains, Second, SecondGains>(sum, a, ga, b, gb);
    StoreVector(destination + i, sum);
}

// Two vectors of Vector a step (or single samples, for a float), then one, then the rest one
// sample at a time.
template <class Vector, bool FirstGains, bool Second, bool SecondGains>
[[gnu::always_inline]] inline void GainSumLoop(const float* first, const float* firstGains,
    const float* second, const float* secondGains, float* destination, UInt32 count)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    const UInt32 pairs = count - count % (2 * kWidth);
    UInt32 i = 0;
    for (; i < pairs; i += 2 * kWidth) {
        GainSumAt<Vector, FirstGains, Second, SecondGains>(
            first, firstGains, second, secondGains, destination, i);
        GainSumAt<Vector, FirstGains, Second, SecondGains>(
            first, firstGains, second, secondGains, destination, i + kWidth);
    }
    if (count - i >= kWidth) {
        GainSumAt<Vector, FirstGains, Second, SecondGains>(
            first, firstGains, second, secondGains, destination, i);
        i += kWidth;
    }
    for (; i < count; ++i)
        GainSumAt<float, FirstGains, Second, SecondGains>(
            first, firstGains, second, secondGains, destination, i);
}

// The loop for the given sources and gain lists; a null gain list is all ones.
template <class Vector>
[[gnu::always_inline]] inline void GainSumVectors(const float* first, const float* firstGains,
    const float* second, const float* secondGains, float* destination, UInt32 count)
{
    if (!second) {
        if (firstGains)
            GainSumLoop<Vector, true, false, false>(
                first, firstGains, second, secondGains, destination, count);
        else if (destination != first)
            std::memmove(destination, first, std::size_t(count) * sizeof(float));
    } else if (firstGains && secondGains) {
        GainSumLoop<Vector, true, true, true>(first, firstGains, second, secondGains, destination, count);
    } else if (firstGains) {
        GainSumLoop<Vector, true, true, false>(first, firstGains, second, secondGains, destination, count);
    } else if (secondGains) {
        GainSumLoop<Vector, false, true, true>(first, firstGains, second, secondGains, destination, count);
    } else {
        GainSumLoop<Vector, false, true, false>(first, firstGains, second, secondGains, destination, count);
    }
}

void ScalarGainSum(const float* first, const float* firstGains, const float* second, const float* secondGains,
    float* destination, UInt32 count)
{
    GainSumVectors<float>(first, firstGains, second, secondGains, destination, count);
}

void SIMDGainSum(const float* first, const float* firstGains, const float* second, const float* secondGains,
    float* destination, UInt32 count)
{
    GainSumVectors<Vector4>(first, firstGains, second, secondGains, destination, count);
}

__attribute__((target("avx2"))) void AVX2GainSum(const float* first, const float* firstGains,
    const float* second, const float* secondGains, float* destination, UInt32 count)
{
    GainSumVectors<Vector8>(first, firstGains, second, secondGains, destination, count);
}

// ---- Deinterleave with a gain per frame ----

// Frame by frame: the product rounded on its own, then the sum, as GainSumOf.
void ScalarDeInterleaveGain2(
    const float* interleaved, const float* gains, float* first, float* second, UInt32 frameCount, bool add)
{
    for (UInt32 i = 0; i < frameCount; ++i) {
        const float l = gains ? interleaved[2 * i] * gains[i] : interleaved[2 * i];
        const float r = gains ? interleaved[2 * i + 1] * gains[i] : interleaved[2 * i + 1];
        first[i] = add ? first[i] + l : l;
        second[i] = add ? second[i] + r : r;
    }
}

// Eight frames a step into 32-byte-aligned outputs: an in-lane shuffle gathers each channel's
// samples with their 64-bit quarters out of order, one permute puts them right. Measured against
// loading each register's halves apart, which needs no permute but an insert per half, it is
// faster.
__attribute__((target("avx2"), always_inline)) inline __m256 QuartersInOrder(__m256 v)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

template <bool AlignedSource>
__attribute__((target("avx2"))) void AVX2DeInterleaveBlocks(
    const float* in, float* first, float* second, UInt32 whole)
{
    for (UInt32 i = 0; i < whole; i += 8, in += 16) {
        const __m256 a = AlignedSource ? _mm256_load_ps(in) : _mm256_loadu_ps(in);
        const __m256 b = AlignedSource ? _mm256_load_ps(in + 8) : _mm256_loadu_ps(in + 8);
        _mm256_store_ps(first + i, QuartersInOrder(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
        _mm256_store_ps(second + i, QuartersInOrder(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    }
}

using DeInterleaveKernel = void (*)(const float*, float*, float*, UInt32);

// Any alignment, silently. The first output is walked up to a Bytes boundary through Edges; when
// the second then lies on one too, the blocks of Step frames run, else Otherwise does the rest:
// a wide store across cache lines costs more than the wider step saves once the buffers outgrow
// the first-level cache. Edges takes the frames after the blocks.
template <std::uintptr_t Bytes, UInt32 Step, DeInterleaveKernel Edges, DeInterleaveKernel Otherwise,
    DeInterleaveKernel AlignedBlocks, DeInterleaveKernel UnalignedBlocks>
void DeInterleaveOnBoundaries(const float* interleaved, float* first, float* second, UInt32 frameCount)
{
    const auto offset = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % Bytes; };
    // Aligned outputs of whole blocks, the feeder's usual case, make no call for empty edges.
    const UInt32 lead = std::min<UInt32>(frameCount, UInt32((Bytes - offset(first)) % Bytes / sizeof(float)));
    if (lead != 0) {
        Edges(interleaved, first, second, lead);
        interleaved += 2 * lead, first += lead, second += lead, frameCount -= lead;
    }
    if (offset(first) != 0 || offset(second) != 0)
        return Otherwise(interleaved, first, second, frameCount);
    const UInt32 whole = frameCount / Step * Step;
    if (offset(interleaved) == 0)
        AlignedBlocks(interleaved, first, second, whole);
    else
        UnalignedBlocks(interleaved, first, second, whole);
    if (whole != frameCount)
        Edges(interleaved + 2 * whole, first + whole, second + whole, frameCount - whole);
}

// As the 128-bit kernel; the frames up to a 32-byte boundary and after the blocks one by one.
constexpr DeInterleaveKernel AVX2DeInterleave2 = DeInterleaveOnBoundaries<32, 8, ScalarDeInterleave2,
    SIMDDeInterleave2, AVX2DeInterleaveBlocks<true>, AVX2DeInterleaveBlocks<false>>;

// ---- AVX-512 table: the AVX2 table with 512-bit gains, pans, sums and deinterleaves ----

// Each channel's samples of sixteen frames, picked from two registers of interleaved samples by
// one two-source permute each.
__attribute__((target("avx512f"), always_inline)) inline void AVX512Split(
    __m512 a, __m512 b, __m512& first, __m512& second)
{
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    first = _mm512_permutex2var_ps(a, evens, b);
    second = _mm512_permutex2var_ps(a, odds, b);
}

// Sixteen frames a step into 64-byte-aligned outputs. Measured in the looping feeder, which reads
// a new part of its source every block, the prefetch takes a sixth off the block.
template <bool AlignedSource>
__attribute__((target("avx512f"))) void AVX512DeInterleaveBlocks(
    const float* in, float* first, float* second, UInt32 whole)
{
    for (UInt32 i = 0; i < whole; i += 16, in += 32) {
        // The source streams in from beyond the first-level cache: its lines are asked for
        // 1 KB ahead (a hint only, never a fault past the end; an address, not a pointer into it).
        const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(in) + 1024;
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        __m512 l, r;
        AVX512Split(AlignedSource ? _mm512_load_ps(in) : _mm512_loadu_ps(in),
            AlignedSource ? _mm512_load_ps(in + 16) : _mm512_loadu_ps(in + 16), l, r);
        _mm512_store_ps(first + i, l);
        _mm512_store_ps(second + i, r);
    }
}

// The frames up to a 64-byte boundary and after the blocks through the 256-bit kernel. Measured
// against one unaligned 512-bit step at each end, or masked ones, this is faster.
constexpr DeInterleaveKernel AVX512DeInterleave2 = DeInterleaveOnBoundaries<64, 16, AVX2DeInterleave2,
    AVX2DeInterleave2, AVX512DeInterleaveBlocks<true>, AVX512DeInterleaveBlocks<false>>;

// ---- Deinterleave with a gain per frame, for every width ----

// The gain of frame i. A curve's two products are kept apart from their sum, as in the vector
// loops, so no build fuses them.
inline float ScalarFrameGain(const FrameGains& gains, UInt32 i)
{
    if (gains.perFrame)
        return gains.perFrame[i];
    if (!gains.curveCos)
        return 1.0f;
    float byCos = gains.cosScale * gains.curveCos[i], bySin = gains.sinScale * gains.curveSin[i];
    asm("" : "+x"(byCos), "+x"(bySin));
    return gains.constant + byCos + bySin;
}

// The same gains from frame frames on.
FrameGains GainsFrom(const FrameGains& gains, UInt32 frames)
{
    FrameGains moved = gains;
    if (moved.perFrame)
        moved.perFrame += frames;
    if (moved.curveCos) {
        moved.curveCos += frames;
        moved.curveSin += frames;
    }
    return moved;
}

// How a gain list gives its gains: 1 each, one stored per frame, or a curve.
enum GainKind { kUnityGains, kStoredGains, kCurveGains };
constexpr GainKind KindOf(const FrameGains& gains)
{
    return gains.perFrame ? kStoredGains : gains.curveCos ? kCurveGains : kUnityGains;
}

void ScalarDeInterleaveGainSum2(const float* a, const FrameGains& aGains, const float* b,
    const FrameGains& bGains, float* first, float* second, UInt32 frameCount)
{
    const bool scaleA = KindOf(aGains) != kUnityGains, scaleB = KindOf(bGains) != kUnityGains;
    for (UInt32 i = 0; i < frameCount; ++i) {
        const float aGain = ScalarFrameGain(aGains, i), bGain = ScalarFrameGain(bGains, i);
        for (UInt32 c = 0; c < 2; ++c) {
            const float fromA = scaleA ? a[2 * i + c] * aGain : a[2 * i + c];
            const float fromB = scaleB ? b[2 * i + c] * bGain : b[2 * i + c];
            (c ? second : first)[i] = fromA + fromB;
        }
    }
}

void ScalarFrameGains(const FrameGains& gains, float* destination, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        destination[i] = ScalarFrameGain(gains, i);
}

using DeInterleaveGainSumKernel
    = void (*)(const float*, const FrameGains&, const float*, const FrameGains&, float*, float*, UInt32);
using FrameGainsKernel = void (*)(const FrameGains&, float*, UInt32);

// The whole steps of Step frames through Blocks, the block kernel of the two gain kinds, the rest
// through Rest.
template <UInt32 Step, template <GainKind, GainKind> class Blocks, DeInterleaveGainSumKernel Rest>
void DeInterleaveGainSumInSteps(const float* a, const FrameGains& aGains, const float* b,
    const FrameGains& bGains, float* first, float* second, UInt32 frameCount)
{
    static constexpr DeInterleaveGainSumKernel kBlocks[3][3] = {
        { Blocks<kUnityGains, kUnityGains>::Run, Blocks<kUnityGains, kStoredGains>::Run,
            Blocks<kUnityGains, kCurveGains>::Run },
        { Blocks<kStoredGains, kUnityGains>::Run, Blocks<kStoredGains, kStoredGains>::Run,
            Blocks<kStoredGains, kCurveGains>::Run },
        { Blocks<kCurveGains, kUnityGains>::Run, Blocks<kCurveGains, kStoredGains>::Run,
            Blocks<kCurveGains, kCurveGains>::Run },
    };
    const UInt32 whole = frameCount / Step * Step;
    if (whole)
        kBlocks[KindOf(aGains)][KindOf(bGains)](a, aGains, b, bGains, first, second, whole);
    if (whole != frameCount)
        Rest(a + 2 * whole, GainsFrom(aGains, whole), b + 2 * whole, GainsFrom(bGains, whole), first + whole,
            second + whole, frameCount - whole);
}

// The whole steps of Step frames through Blocks, the rest through Rest.
template <UInt32 Step, FrameGainsKernel Blocks, FrameGainsKernel Rest>
void FrameGainsInSteps(const FrameGains& gains, float* destination, UInt32 count)
{
    const UInt32 whole = count / Step * Step;
    if (whole)
        Blocks(gains, destination, whole);
    if (whole != count)
        Rest(GainsFrom(gains, whole), destination + whole, count - whole);
}

using DeInterleaveGainBlocks = void (*)(const float*, const float*, float*, float*, UInt32);
using DeInterleaveGainKernel = void (*)(const float*, const float*, float*, float*, UInt32, bool);

// The whole steps of Step frames through the blocks of the mode, the rest through Rest.
template <UInt32 Step, DeInterleaveGainBlocks AddScaled, DeInterleaveGainBlocks Add,
    DeInterleaveGainBlocks StoreScaled, DeInterleaveGainBlocks Store, DeInterleaveGainKernel Rest>
void DeInterleaveGainInSteps(
    const float* interleaved, const float* gains, float* first, float* second, UInt32 frameCount, bool add)
{
    const UInt32 whole = frameCount / Step * Step;
    (add ? (gains ? AddScaled : Add) : (gains ? StoreScaled : Store))(
        interleaved, gains, first, second, whole);
    Rest(interleaved + 2 * whole, gains ? gains + whole : nullptr, first + whole, second + whole,
        frameCount - whole, add);
}

// Keeps each value in the register it stands in: the compiler can neither fuse a product held
// there into a later multiply-add nor load the value again. Clang takes no register constraint for
// a 256- or 512-bit value here; it builds this file without contraction (see CMakeLists.txt), which
// keeps the products apart just as well.
template <class Vector>
[[gnu::always_inline]] inline void PinRegisters([[maybe_unused]] Vector& a, [[maybe_unused]] Vector& b)
{
#if !defined(__clang__)
    asm("" : "+v"(a), "+v"(b));
#endif
}

template <class Vector>
[[gnu::always_inline]] inline void PinRegisters(Vector& a, Vector& b, Vector& c, Vector& d)
{
    PinRegisters(a, b);
    PinRegisters(c, d);
}

// The two channels of two registers of interleaved frames: the compiler picks the shuffles the
// width has (one two-source permute per channel at 512 bits).
template <class Vector>
[[gnu::always_inline]] inline void SplitFrames(const Vector& a, const Vector& b, Vector& l, Vector& r)
{
    if constexpr (sizeof(Vector) == 16) {
        l = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else if constexpr (sizeof(Vector) == 32) {
        l = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        r = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    } else {
        l = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        r = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    }
}

// Whole steps of Vector-wide frames: each register pair of interleaved frames split into the two
// channels, scaled, stored or added. Each product is kept apart from its sum (AVX-512 would fuse
// them), so every width gives the samples of the scalar form. Prefetch asks for the source's
// lines ahead: the supplier callback's crossfade reads two sources that stream in from beyond the
// first-level cache.
template <class Vector, bool Prefetch, bool Add, bool Gains>
[[gnu::always_inline]] inline void DeInterleaveGainLoop(
    const float* in, const float* gains, float* first, float* second, UInt32 whole)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    for (UInt32 i = 0; i < whole; i += kWidth, in += 2 * kWidth) {
        if constexpr (Prefetch) {
            // A hint only, never a fault past the end: an address, not a pointer into the source.
            const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(in) + 1024;
            _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
            if constexpr (kWidth == 16)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        }
        Vector a, b, l, r, t;
        SplitFrames(Load(in, a), Load(in + kWidth, b), l, r);
        if constexpr (Gains) {
            l *= Load(gains + i, t);
            r *= t;
        }
        if constexpr (Add) {
            PinRegisters(l, r);
            l = Load(first + i, t) + l;
            r = Load(second + i, t) + r;
        }
        StoreVector(first + i, l);
        StoreVector(second + i, r);
    }
}

// The gains of the Vector-wide frames from i on, for a gain list of a kind that scales. A curve's
// products are kept apart from their sum (AVX-512 would fuse them): every width gives the gains of
// the scalar form.
template <class Vector, GainKind Kind>
[[gnu::always_inline]] inline void GainVector(const FrameGains& gains, UInt32 i, Vector& gain)
{
    if constexpr (Kind == kStoredGains) {
        Load(gains.perFrame + i, gain);
    } else {
        Vector byCos, bySin;
        byCos = gains.cosScale * Load(gains.curveCos + i, byCos);
        bySin = gains.sinScale * Load(gains.curveSin + i, bySin);
        PinRegisters(byCos, bySin);
        gain = gains.constant + byCos + bySin;
    }
}

// Whole steps of Vector-wide frames of two sources, each split, scaled and summed in registers:
// the two reads, the gains and the sum in one pass, one store per channel. A curve's gains are
// computed here, while the loads wait for the sources.
template <class Vector, GainKind AKind, GainKind BKind>
[[gnu::always_inline]] inline void DeInterleaveGainSumLoop(const float* a, const FrameGains& aGainList,
    const float* b, const FrameGains& bGainList, float* first, float* second, UInt32 whole)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    // Copies the stores cannot reach: the curve's factors stay in registers.
    const FrameGains aGains = aGainList, bGains = bGainList;
    for (UInt32 i = 0; i < whole; i += kWidth, a += 2 * kWidth, b += 2 * kWidth) {
        const std::uintptr_t aheadA = reinterpret_cast<std::uintptr_t>(a) + 1024;
        const std::uintptr_t aheadB = reinterpret_cast<std::uintptr_t>(b) + 1024;
        _mm_prefetch(reinterpret_cast<const char*>(aheadA), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(aheadB), _MM_HINT_T0);
        if constexpr (kWidth == 16) {
            _mm_prefetch(reinterpret_cast<const char*>(aheadA + 64), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(aheadB + 64), _MM_HINT_T0);
        }
        Vector ax, ay, bx, by, l, r, bl, br;
        Load(a, ax), Load(a + kWidth, ay), Load(b, bx), Load(b + kWidth, by);
        // In registers: each source register is loaded once, not once per channel's permute.
        PinRegisters(ax, ay, bx, by);
        SplitFrames(ax, ay, l, r);
        SplitFrames(bx, by, bl, br);
        Vector gain;
        if constexpr (AKind != kUnityGains) {
            GainVector<Vector, AKind>(aGains, i, gain);
            l *= gain;
            r *= gain;
        }
        if constexpr (BKind != kUnityGains) {
            GainVector<Vector, BKind>(bGains, i, gain);
            bl *= gain;
            br *= gain;
        }
        PinRegisters(l, r, bl, br);
        StoreVector(first + i, l + bl);
        StoreVector(second + i, r + br);
    }
}

// Whole steps of the gains of a list, stored.
template <class Vector>
[[gnu::always_inline]] inline void FrameGainsLoop(
    const FrameGains& gainList, float* destination, UInt32 whole)
{
    constexpr UInt32 kWidth = sizeof(Vector) / sizeof(float);
    const GainKind kind = KindOf(gainList);
    const FrameGains gains = gainList; // a copy the stores cannot reach
    for (UInt32 i = 0; i < whole; i += kWidth) {
        Vector gain = Vector {} + 1.0f;
        if (kind == kCurveGains)
            GainVector<Vector, kCurveGains>(gains, i, gain);
        else if (kind == kStoredGains)
            GainVector<Vector, kStoredGains>(gains, i, gain);
        StoreVector(destination + i, gain);
    }
}

template <bool Add, bool Gains>
void SIMDDeInterleaveGainBlocks(
    const float* in, const float* gains, float* first, float* second, UInt32 whole)
{
    DeInterleaveGainLoop<Vector4, false, Add, Gains>(in, gains, first, second, whole);
}

template <GainKind AKind, GainKind BKind> struct SIMDDeInterleaveGainSumBlocks {
    static void Run(const float* a, const FrameGains& aGains, const float* b, const FrameGains& bGains,
        float* first, float* second, UInt32 whole)
    {
        DeInterleaveGainSumLoop<Vector4, AKind, BKind>(a, aGains, b, bGains, first, second, whole);
    }
};

void SIMDFrameGainsBlocks(const FrameGains& gains, float* destination, UInt32 whole)
{
    FrameGainsLoop<Vector4>(gains, destination, whole);
}

template <bool Add, bool Gains>
__attribute__((target("avx2"))) void AVX2DeInterleaveGainBlocks(
    const float* in, const float* gains, float* first, float* second, UInt32 whole)
{
    DeInterleaveGainLoop<Vector8, true, Add, Gains>(in, gains, first, second, whole);
}

template <GainKind AKind, GainKind BKind> struct AVX2DeInterleaveGainSumBlocks {
    __attribute__((target("avx2"))) static void Run(const float* a, const FrameGains& aGains, const float* b,
        const FrameGains& bGains, float* first, float* second, UInt32 whole)
    {
        DeInterleaveGainSumLoop<Vector8, AKind, BKind>(a, aGains, b, bGains, first, second, whole);
    }
};

__attribute__((target("avx2"))) void AVX2FrameGainsBlocks(
    const FrameGains& gains, float* destination, UInt32 whole)
{
    FrameGainsLoop<Vector8>(gains, destination, whole);
}

using Vector16 = float __attribute__((vector_size(64)));

template <bool Add, bool Gains>
__attribute__((target("avx512f"))) void AVX512DeInterleaveGainBlocks(
    const float* in, const float* gains, float* first, float* second, UInt32 whole)
{
    DeInterleaveGainLoop<Vector16, true, Add, Gains>(in, gains, first, second, whole);
}

template <GainKind AKind, GainKind BKind> struct AVX512DeInterleaveGainSumBlocks {
    __attribute__((target("avx512f"))) static void Run(const float* a, const FrameGains& aGains,
        const float* b, const FrameGains& bGains, float* first, float* second, UInt32 whole)
    {
        DeInterleaveGainSumLoop<Vector16, AKind, BKind>(a, aGains, b, bGains, first, second, whole);
    }
};

__attribute__((target("avx512f"))) void AVX512FrameGainsBlocks(
    const FrameGains& gains, float* destination, UInt32 whole)
{
    FrameGainsLoop<Vector16>(gains, destination, whole);
}

// The blocks of each width for the four modes, the frames after them through the next narrower.
constexpr DeInterleaveGainKernel SIMDDeInterleaveGain2
    = DeInterleaveGainInSteps<4, SIMDDeInterleaveGainBlocks<true, true>,
        SIMDDeInterleaveGainBlocks<true, false>, SIMDDeInterleaveGainBlocks<false, true>,
        SIMDDeInterleaveGainBlocks<false, false>, ScalarDeInterleaveGain2>;
constexpr DeInterleaveGainKernel AVX2DeInterleaveGain2
    = DeInterleaveGainInSteps<8, AVX2DeInterleaveGainBlocks<true, true>,
        AVX2DeInterleaveGainBlocks<true, false>, AVX2DeInterleaveGainBlocks<false, true>,
        AVX2DeInterleaveGainBlocks<false, false>, ScalarDeInterleaveGain2>;
constexpr DeInterleaveGainKernel AVX512DeInterleaveGain2
    = DeInterleaveGainInSteps<16, AVX512DeInterleaveGainBlocks<true, true>,
        AVX512DeInterleaveGainBlocks<true, false>, AVX512DeInterleaveGainBlocks<false, true>,
        AVX512DeInterleaveGainBlocks<false, false>, AVX2DeInterleaveGain2>;
constexpr DeInterleaveGainSumKernel SIMDDeInterleaveGainSum2
    = DeInterleaveGainSumInSteps<4, SIMDDeInterleaveGainSumBlocks, ScalarDeInterleaveGainSum2>;
constexpr DeInterleaveGainSumKernel AVX2DeInterleaveGainSum2
    = DeInterleaveGainSumInSteps<8, AVX2DeInterleaveGainSumBlocks, ScalarDeInterleaveGainSum2>;
constexpr DeInterleaveGainSumKernel AVX512DeInterleaveGainSum2
    = DeInterleaveGainSumInSteps<16, AVX512DeInterleaveGainSumBlocks, AVX2DeInterleaveGainSum2>;
constexpr FrameGainsKernel SIMDFrameGains = FrameGainsInSteps<4, SIMDFrameGainsBlocks, ScalarFrameGains>;
constexpr FrameGainsKernel AVX2FrameGains = FrameGainsInSteps<8, AVX2FrameGainsBlocks, ScalarFrameGains>;
constexpr FrameGainsKernel AVX512FrameGains = FrameGainsInSteps<16, AVX512FrameGainsBlocks, AVX2FrameGains>;

// ---- Gains, pans and sums at 256 and 512 bits ----

// The 128-bit kernels' thresholds and alignment reports, then whole vectors of each width in
// turn, widest first, then the scalar loop for the rest. Loads and stores are unaligned: the
// alignment rule is the 128-bit table's. Every product is rounded on its own before a sum takes it
// (AVX-512 would fuse them), so every width gives the scalar loop's samples.

// A width, by its vector type, as an argument (a vector passed by value would change the calling
// convention between builds).
template <class V> struct Width {
    using Vector = V;
};

// step(Width<V>, from) runs whole vectors of V from sample from on and answers where it stopped.
template <class... Vectors, class Step> [[gnu::always_inline]] inline UInt32 InWidths(Step step)
{
    UInt32 done = 0;
    ((done = step(Width<Vectors> {}, done)), ...);
    return done;
}

template <class Vector> constexpr UInt32 kLanes = sizeof(Vector) / sizeof(float);

template <class Vector> [[gnu::always_inline]] inline UInt32 WholeEnd(UInt32 from, UInt32 count)
{
    return from + (count - from) / kLanes<Vector> * kLanes<Vector>;
}

// Every lane value, -0 and NaN included, as it is (0 + -0 would be +0). Through a reference, as
// Load.
template <class Vector> [[gnu::always_inline]] inline const Vector& Splat(float value, Vector& v)
{
    v = value - Vector {};
    return v;
}

template <class Vector> [[gnu::always_inline]] inline void PinRegister([[maybe_unused]] Vector& a)
{
#if !defined(__clang__)
    asm("" : "+v"(a));
#endif
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideScale(float* buffer, UInt32 count, float gain)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector g;
        Splat(gain, g);
        Vector v;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>)
            StoreVector(buffer + i, Load(buffer + i, v) * g);
        return i;
    });
    ScalarScale(buffer + done, count - done, gain);
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideScaleCopy(
    const float* source, float* destination, UInt32 count, float gain)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector g;
        Splat(gain, g);
        Vector v;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>)
            StoreVector(destination + i, Load(source + i, v) * g);
        return i;
    });
    ScalarScaleCopy(source + done, destination + done, count - done, gain);
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideMix(const float* source, float* destination, UInt32 count)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector a, b;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>)
            StoreVector(destination + i, Load(destination + i, a) + Load(source + i, b));
        return i;
    });
    ScalarMix(source + done, destination + done, count - done);
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideScaleMix(
    const float* source, float* destination, UInt32 count, float gain)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector g;
        Splat(gain, g);
        Vector a, b;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>) {
            Vector product = Load(source + i, b) * g;
            PinRegister(product);
            StoreVector(destination + i, Load(destination + i, a) + product);
        }
        return i;
    });
    ScalarScaleMix(source + done, destination + done, count - done, gain);
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideMonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector l, r;
        Splat(leftGain, l), Splat(rightGain, r);
        Vector v;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>) {
            Load(source + i, v);
            StoreVector(left + i, v * l);
            StoreVector(right + i, v * r);
        }
        return i;
    });
    ScalarMonoToStereoPan(source + done, left + done, right + done, count - done, leftGain, rightGain);
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideStereoToStereoPan(const float* leftSource, const float* rightSource,
    float* leftDestination, float* rightDestination, UInt32 count, float leftGain, float rightGain)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector l, r;
        Splat(leftGain, l), Splat(rightGain, r);
        Vector a, b;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>) {
            // Both loads before either store: in-place calls work.
            Load(leftSource + i, a), Load(rightSource + i, b);
            StoreVector(leftDestination + i, a * l);
            StoreVector(rightDestination + i, b * r);
        }
        return i;
    });
    ScalarStereoToStereoPan(leftSource + done, rightSource + done, leftDestination + done,
        rightDestination + done, count - done, leftGain, rightGain);
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideStereoToStereoCrossPan(const float* leftSource,
    const float* rightSource, float* leftDestination, float* rightDestination, UInt32 count, float leftToLeft,
    float rightToRight, float leftToRight, float rightToLeft)
{
    const UInt32 done = InWidths<Vectors...>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector ll, rr, lr, rl;
        Splat(leftToLeft, ll), Splat(rightToRight, rr), Splat(leftToRight, lr), Splat(rightToLeft, rl);
        Vector a, b;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>) {
            Load(leftSource + i, a), Load(rightSource + i, b);
            Vector toLeft = a * ll, fromRight = b * rl, toRight = b * rr, fromLeft = a * lr;
            PinRegisters(toLeft, fromRight, toRight, fromLeft);
            StoreVector(leftDestination + i, toLeft + fromRight);
            StoreVector(rightDestination + i, toRight + fromLeft);
        }
        return i;
    });
    ScalarStereoToStereoCrossPan(leftSource + done, rightSource + done, leftDestination + done,
        rightDestination + done, count - done, leftToLeft, rightToRight, leftToRight, rightToLeft);
}

// destination[i] (= or addend[i] +) source[i] x each of Factors factors in turn: whole vectors of
// each width, then single samples (a float is the narrowest width).
template <UInt32 Factors, bool Add, class... Vectors>
[[gnu::always_inline]] inline void GainChainSteps(
    const float* source, const float* factors, const float* addend, float* destination, UInt32 count)
{
    InWidths<Vectors..., float>([&](auto width, UInt32 i) __attribute__((always_inline)) {
        using Vector = typename decltype(width)::Vector;
        Vector f[Factors + 1];
        if constexpr (Factors > 0)
            for (UInt32 k = 0; k < Factors; ++k)
                Splat(factors[k], f[k]);
        Vector v, a;
        for (const UInt32 end = WholeEnd<Vector>(i, count); i < end; i += kLanes<Vector>) {
            Load(source + i, v);
            if constexpr (Factors > 0)
                for (UInt32 k = 0; k < Factors; ++k) {
                    v *= f[k];
                    PinRegister(v);
                }
            if constexpr (Add)
                v = Load(addend + i, a) + v;
            StoreVector(destination + i, v);
        }
        return i;
    });
}

template <class... Vectors>
[[gnu::always_inline]] inline void WideGainChainMix(const float* source, const float* factors,
    UInt32 factorCount, const float* addend, float* destination, UInt32 count)
{
    // Each case inlined here, so that it takes the caller's instruction set.
    const auto run = [&]<UInt32 Factors>() __attribute__((always_inline))
    {
        if (addend != nullptr)
            GainChainSteps<Factors, true, Vectors...>(source, factors, addend, destination, count);
        else
            GainChainSteps<Factors, false, Vectors...>(source, factors, addend, destination, count);
    };
    static_assert(kMaxGainChainFactors == 3);
    switch (factorCount) {
    case 0:
        return run.template operator()<0>();
    case 1:
        return run.template operator()<1>();
    case 2:
        return run.template operator()<2>();
    default:
        return run.template operator()<3>();
    }
}

void ScalarGainChainMix(const float* source, const float* factors, UInt32 factorCount, const float* addend,
    float* destination, UInt32 count)
{
    WideGainChainMix<>(source, factors, factorCount, addend, destination, count);
}

void SIMDGainChainMix(const float* source, const float* factors, UInt32 factorCount, const float* addend,
    float* destination, UInt32 count)
{
    WideGainChainMix<Vector4>(source, factors, factorCount, addend, destination, count);
}

// The kernels of the AVX2 table at 256 bits.
__attribute__((target("avx2"))) void AVX2ScaleCopy(
    const float* source, float* destination, UInt32 count, float gain)
{
    if (count <= 15 || !BuffersAligned(kScaleCopy, { source, destination }))
        return ScalarScaleCopy(source, destination, count, gain);
    WideScaleCopy<Vector8>(source, destination, count, gain);
}

__attribute__((target("avx2"))) void AVX2ScaleMix(
    const float* source, float* destination, UInt32 count, float gain)
{
    if (count <= 7 || !BuffersAligned(kScaleMix, { source, destination }))
        return ScalarScaleMix(source, destination, count, gain);
    WideScaleMix<Vector8>(source, destination, count, gain);
}

__attribute__((target("avx2"))) void AVX2MonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain)
{
    if (count <= 7 || !BuffersAligned(kMonoToStereoPan, { source, left, right }))
        return ScalarMonoToStereoPan(source, left, right, count, leftGain, rightGain);
    WideMonoToStereoPan<Vector8>(source, left, right, count, leftGain, rightGain);
}

__attribute__((target("avx2"))) void AVX2StereoToStereoPan(const float* leftSource, const float* rightSource,
    float* leftDestination, float* rightDestination, UInt32 count, float leftGain, float rightGain)
{
    if (count <= 3
        || !BuffersAligned(
            kStereoToStereoPan, { leftSource, rightSource, leftDestination, rightDestination }))
        return ScalarStereoToStereoPan(
            leftSource, rightSource, leftDestination, rightDestination, count, leftGain, rightGain);
    WideStereoToStereoPan<Vector8, Vector4>(
        leftSource, rightSource, leftDestination, rightDestination, count, leftGain, rightGain);
}

__attribute__((target("avx2"))) void AVX2StereoToStereoCrossPan(const float* leftSource,
    const float* rightSource, float* leftDestination, float* rightDestination, UInt32 count, float leftToLeft,
    float rightToRight, float leftToRight, float rightToLeft)
{
    if (count <= 3
        || !BuffersAligned(
            kStereoToStereoCrossPan, { leftSource, rightSource, leftDestination, rightDestination }))
        return ScalarStereoToStereoCrossPan(leftSource, rightSource, leftDestination, rightDestination, count,
            leftToLeft, rightToRight, leftToRight, rightToLeft);
    WideStereoToStereoCrossPan<Vector8, Vector4>(leftSource, rightSource, leftDestination, rightDestination,
        count, leftToLeft, rightToRight, leftToRight, rightToLeft);
}

// The 128-bit ramp's gains, lane for lane, as AVX2FadeBlocks gives them.
__attribute__((target("avx2"))) void AVX2LinearFadeCopy(
    const float* source, float* destination, UInt32 count, float startGain, float endGain)
{
    if (count <= 7 || !BuffersAligned(kLinearFadeCopy, { destination, source }))
        return ScalarLinearFadeCopy(source, destination, count, startGain, endGain);
    const float step = RampStep(startGain, endGain, count);
    const __m128 low
        = _mm_add_ps(_mm_set1_ps(startGain), _mm_mul_ps(_mm_setr_ps(0, 1, 2, 3), _mm_set1_ps(step)));
    const __m128 high = _mm_add_ps(low, _mm_set1_ps(4.0f * step));
    __m256 gains = _mm256_set_m128(high, low);
    const __m256 advance = _mm256_set1_ps(8.0f * step);
    const UInt32 blocks = count / 8;
    for (size_t i = 0; i < size_t(blocks) * 8; i += 8) {
        _mm256_storeu_ps(destination + i, _mm256_mul_ps(_mm256_loadu_ps(source + i), gains));
        gains = _mm256_add_ps(gains, advance);
    }
    float gain = startGain + static_cast<float>(8 * blocks) * step;
    for (UInt32 i = blocks * 8; i < count; ++i) {
        destination[i] = source[i] * gain;
        gain += step;
    }
}

__attribute__((target("avx2"))) void AVX2GainChainMix(const float* source, const float* factors,
    UInt32 factorCount, const float* addend, float* destination, UInt32 count)
{
    WideGainChainMix<Vector8>(source, factors, factorCount, addend, destination, count);
}

// The kernels of the AVX-512 table at 512 bits, the rest at 256.
__attribute__((target("avx512f"))) void AVX512Scale(float* buffer, UInt32 count, float gain)
{
    if (count <= 15 || !BuffersAligned(kScale, { buffer }))
        return ScalarScale(buffer, count, gain);
    WideScale<Vector16, Vector8>(buffer, count, gain);
}

__attribute__((target("avx512f"))) void AVX512ScaleCopy(
    const float* source, float* destination, UInt32 count, float gain)
{
    if (count <= 15 || !BuffersAligned(kScaleCopy, { source, destination }))
        return ScalarScaleCopy(source, destination, count, gain);
    WideScaleCopy<Vector16, Vector8>(source, destination, count, gain);
}

__attribute__((target("avx512f"))) void AVX512Mix(const float* source, float* destination, UInt32 count)
{
    if (count <= 7 || !BuffersAligned(kMix, { source, destination }))
        return ScalarMix(source, destination, count);
    WideMix<Vector16, Vector8>(source, destination, count);
}

__attribute__((target("avx512f"))) void AVX512ScaleMix(
    const float* source, float* destination, UInt32 count, float gain)
{
    if (count <= 7 || !BuffersAligned(kScaleMix, { source, destination }))
        return ScalarScaleMix(source, destination, count, gain);
    WideScaleMix<Vector16, Vector8>(source, destination, count, gain);
}

__attribute__((target("avx512f"))) void AVX512MonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain)
{
    if (count <= 7 || !BuffersAligned(kMonoToStereoPan, { source, left, right }))
        return ScalarMonoToStereoPan(source, left, right, count, leftGain, rightGain);
    WideMonoToStereoPan<Vector16, Vector8>(source, left, right, count, leftGain, rightGain);
}

__attribute__((target("avx512f"))) void AVX512StereoToStereoPan(const float* leftSource,
    const float* rightSource, float* leftDestination, float* rightDestination, UInt32 count, float leftGain,
    float rightGain)
{
    if (count <= 3
        || !BuffersAligned(
            kStereoToStereoPan, { leftSource, rightSource, leftDestination, rightDestination }))
        return ScalarStereoToStereoPan(
            leftSource, rightSource, leftDestination, rightDestination, count, leftGain, rightGain);
    WideStereoToStereoPan<Vector16, Vector8, Vector4>(
        leftSource, rightSource, leftDestination, rightDestination, count, leftGain, rightGain);
}

__attribute__((target("avx512f"))) void AVX512StereoToStereoCrossPan(const float* leftSource,
    const float* rightSource, float* leftDestination, float* rightDestination, UInt32 count, float leftToLeft,
    float rightToRight, float leftToRight, float rightToLeft)
{
    if (count <= 3
        || !BuffersAligned(
            kStereoToStereoCrossPan, { leftSource, rightSource, leftDestination, rightDestination }))
        return ScalarStereoToStereoCrossPan(leftSource, rightSource, leftDestination, rightDestination, count,
            leftToLeft, rightToRight, leftToRight, rightToLeft);
    WideStereoToStereoCrossPan<Vector16, Vector8, Vector4>(leftSource, rightSource, leftDestination,
        rightDestination, count, leftToLeft, rightToRight, leftToRight, rightToLeft);
}

__attribute__((target("avx512f"))) void AVX512GainChainMix(const float* source, const float* factors,
    UInt32 factorCount, const float* addend, float* destination, UInt32 count)
{
    WideGainChainMix<Vector16, Vector8>(source, factors, factorCount, addend, destination, count);
}

// Four frames of one channel: the level bits of those below the ceiling folded into peak
// (SSE2 has no 32-bit integer maximum: a compare and a select).
__m128i FoldLevels(__m128 samples, __m128i ceiling, __m128i peak)
{
    const __m128i bits = _mm_and_si128(_mm_castps_si128(samples), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i level = _mm_and_si128(bits, _mm_cmplt_epi32(bits, ceiling));
    const __m128i larger = _mm_cmpgt_epi32(level, peak);
    return _mm_or_si128(_mm_and_si128(larger, level), _mm_andnot_si128(larger, peak));
}

std::int32_t LargestLane(__m128i peak)
{
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), peak);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// SSE2, which every x86-64 processor has: four channels at a time, four frames of each loaded,
// metered, turned into four frames of the four and stored, so each sample is read once.
// Channels from firstChannel on; those before are someone else's.
void InterleaveMeterSSE2(const float* const* channels, UInt32 channelCount, UInt32 frameCount, float ceiling,
    float* interleaved, float* peaks, UInt32 firstChannel = 0)
{
    const auto store = [](float* to, __m128 v) { _mm_storeu_ps(to, v); };
    const std::int32_t limit = MagnitudeBits(ceiling);
    const __m128i ceilingBits = _mm_set1_epi32(limit);
    const UInt32 whole = frameCount & ~3u;
    UInt32 c = firstChannel;
    for (; c + 4 <= channelCount; c += 4) {
        const float* a = channels[c];
        const float* b = channels[c + 1];
        const float* d = channels[c + 2];
        const float* e = channels[c + 3];
        __m128i pa = _mm_setzero_si128(), pb = pa, pd = pa, pe = pa;
        for (UInt32 i = 0; i < whole; i += 4) {
            __m128 va = _mm_loadu_ps(a + i), vb = _mm_loadu_ps(b + i), vd = _mm_loadu_ps(d + i),
                   ve = _mm_loadu_ps(e + i);
            pa = FoldLevels(va, ceilingBits, pa);
            pb = FoldLevels(vb, ceilingBits, pb);
            pd = FoldLevels(vd, ceilingBits, pd);
            pe = FoldLevels(ve, ceilingBits, pe);
            if (interleaved) {
                _MM_TRANSPOSE4_PS(va, vb, vd, ve);
                float* frame = interleaved + std::size_t(i) * channelCount + c;
                store(frame, va);
                store(frame + channelCount, vb);
                store(frame + 2 * std::size_t(channelCount), vd);
                store(frame + 3 * std::size_t(channelCount), ve);
            }
        }
        const __m128i folded[4] = { pa, pb, pd, pe };
        for (UInt32 k = 0; k < 4; ++k)
            peaks[c + k] = LevelOfBits(InterleaveMeterRest(channels[c + k], whole, frameCount, limit,
                interleaved ? interleaved + c + k : nullptr, channelCount, LargestLane(folded[k])));
    }
    for (; c < channelCount; ++c) {
        const float* channel = channels[c];
        __m128i peak = _mm_setzero_si128();
        UInt32 i = 0;
        if (!interleaved)
            for (; i < whole; i += 4)
                peak = FoldLevels(_mm_loadu_ps(channel + i), ceilingBits, peak);
        peaks[c] = LevelOfBits(InterleaveMeterRest(channel, i, frameCount, limit,
            interleaved ? interleaved + c : nullptr, channelCount, LargestLane(peak)));
    }
}

void SIMDInterleaveMeter(const float* const* channels, UInt32 channelCount, UInt32 frameCount, float ceiling,
    float* interleaved, float* peaks)
{
    InterleaveMeterSSE2(channels, channelCount, frameCount, ceiling, interleaved, peaks);
}

__attribute__((target("avx2"), always_inline)) inline __m256i FoldLevels8(
    __m256 samples, __m256i ceiling, __m256i peak)
{
    const __m256i bits = _mm256_and_si256(_mm256_castps_si256(samples), _mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_max_epi32(peak, _mm256_and_si256(bits, _mm256_cmpgt_epi32(ceiling, bits)));
}

__attribute__((target("avx2"))) std::int32_t LargestLane8(__m256i peak)
{
    const __m128i half = _mm_max_epi32(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
    return LargestLane(half);
}

// Eight channels at a time, eight frames of each: the 8x8 transpose gives eight whole frames of
// the eight, which for an eight-channel input fill four cache lines in a row, as a plain copy
// does; four at a time left every line half written twice. Shuffles only move bits, so the
// frames are the samples exactly, NaN payloads included. The channels past the last eight go
// four at a time.
__attribute__((target("avx2"))) void AVX2InterleaveMeter(const float* const* channels, UInt32 channelCount,
    UInt32 frameCount, float ceiling, float* interleaved, float* peaks)
{
    const std::int32_t limit = MagnitudeBits(ceiling);
    const __m256i ceilingBits = _mm256_set1_epi32(limit);
    const UInt32 whole = frameCount & ~7u;
    UInt32 c = 0;
    for (; c + 8 <= channelCount; c += 8) {
        const float* const* in = channels + c;
        __m256i p[8];
        for (__m256i& peak : p)
            peak = _mm256_setzero_si256();
        for (UInt32 i = 0; i < whole; i += 8) {
            __m256 r[8];
            for (int k = 0; k < 8; ++k) {
                r[k] = _mm256_loadu_ps(in[k] + i);
                p[k] = FoldLevels8(r[k], ceilingBits, p[k]);
            }
            if (!interleaved)
                continue;
            const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
            const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
            const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
            const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
            const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
            const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
            const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
            const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
            // u0..u3 hold frames 0-3 in their low halves and frames 4-7 in their high ones.
            const __m256 frames[8]
                = { _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                      _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                      _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                      _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31) };
            float* frame = interleaved + std::size_t(i) * channelCount + c;
            for (int f = 0; f < 8; ++f)
                _mm256_storeu_ps(frame + std::size_t(f) * channelCount, frames[f]);
        }
        for (UInt32 k = 0; k < 8; ++k)
            peaks[c + k] = LevelOfBits(InterleaveMeterRest(in[k], whole, frameCount, limit,
                interleaved ? interleaved + c + k : nullptr, channelCount, LargestLane8(p[k])));
    }
    if (c < channelCount)
        InterleaveMeterSSE2(channels, channelCount, frameCount, ceiling, interleaved, peaks, c);
}

} // namespace

constinit const VectorKernelTable gAVX512VectorKernels = { AVX512Scale, AVX512ScaleCopy, AVX512Mix,
    AVX512ScaleMix, AVX2Meter, AVX2SignedMaximum, AVX512MonoToStereoPan, AVX512StereoToStereoPan,
    AVX512StereoToStereoCrossPan, AVX512DeInterleave2, AVX2LinearFade, AVX2LinearFadeCopy,
    MatrixMixColumns<AVX2Columns>, MatrixFadeMixColumns<AVX2Columns>, AVX2GainSum, AVX512DeInterleaveGain2,
    AVX512DeInterleaveGainSum2, AVX512FrameGains, AVX512GainChainMix, AVX2InterleaveMeter };

constinit const VectorKernelTable gAVX2VectorKernels = { AVX2Scale, AVX2ScaleCopy, AVX2Mix, AVX2ScaleMix,
    AVX2Meter, AVX2SignedMaximum, AVX2MonoToStereoPan, AVX2StereoToStereoPan, AVX2StereoToStereoCrossPan,
    AVX2DeInterleave2, AVX2LinearFade, AVX2LinearFadeCopy, MatrixMixColumns<AVX2Columns>,
    MatrixFadeMixColumns<AVX2Columns>, AVX2GainSum, AVX2DeInterleaveGain2, AVX2DeInterleaveGainSum2,
    AVX2FrameGains, AVX2GainChainMix, AVX2InterleaveMeter };

constinit const VectorKernelTable gSIMDVectorKernels = { SIMDScale, SIMDScaleCopy, SIMDMix, SIMDScaleMix,
    SIMDMeter, SIMDSignedMaximum, SIMDMonoToStereoPan, SIMDStereoToStereoPan, SIMDStereoToStereoCrossPan,
    SIMDDeInterleave2, SIMDLinearFade, SIMDLinearFadeCopy, MatrixMixColumns<SIMDColumns>,
    MatrixFadeMixColumns<SIMDColumns>, SIMDGainSum, SIMDDeInterleaveGain2, SIMDDeInterleaveGainSum2,
    SIMDFrameGains, SIMDGainChainMix, SIMDInterleaveMeter };

constinit const VectorKernelTable gScalarVectorKernels
    = { ScalarScale, ScalarScaleCopy, ScalarMix, ScalarScaleMix, ScalarMeter, ScalarSignedMaximum,
          ScalarMonoToStereoPan, ScalarStereoToStereoPan, ScalarStereoToStereoCrossPan, ScalarDeInterleave2,
          ScalarLinearFade, ScalarLinearFadeCopy, MatrixMixColumns<ScalarColumns>,
          MatrixFadeMixColumns<ScalarColumns>, ScalarGainSum, ScalarDeInterleaveGain2,
          ScalarDeInterleaveGainSum2, ScalarFrameGains, ScalarGainChainMix, ScalarInterleaveMeter };

// Constant-initialised to the scalar table so that a caller running before the selection below
// still gets a working table.
constinit const VectorKernelTable* gVectorKernels = &gScalarVectorKernels;

const VectorKernelTable* SelectVectorKernels(
    OSErr gestaltStatus, SInt32 x86Features, bool hasAVX2, bool hasAVX512) noexcept
{
    if (gestaltStatus != noErr || !((x86Features >> gestaltX86HasSSE3) & 1))
        return &gScalarVectorKernels;
    if (!hasAVX2)
        return &gSIMDVectorKernels;
    return hasAVX512 ? &gAVX512VectorKernels : &gAVX2VectorKernels;
}

bool ProcessorHasAVX2() noexcept
{
    __builtin_cpu_init(); // may run before the run-time library's own initialiser
    return __builtin_cpu_supports("avx2");
}

bool ProcessorHasAVX512() noexcept
{
    __builtin_cpu_init();
    // The run-time library answers no where the system does not keep the 512-bit registers.
    return __builtin_cpu_supports("avx512f");
}

namespace
{

const bool gVectorKernelsSelected = [] {
    SInt32 features = 0;
    const OSErr status = Gestalt(gestaltX86AdditionalFeatures, &features);
    gVectorKernels = SelectVectorKernels(status, features, ProcessorHasAVX2(), ProcessorHasAVX512());
    return true;
}();

} // namespace

void VectorScale(float* buffer, UInt32 count, float gain)
{
    gVectorKernels->VectorScale(buffer, count, gain);
}
void VectorScaleCopy(const float* source, float* destination, UInt32 count, float gain)
{
    gVectorKernels->VectorScaleCopy(source, destination, count, gain);
}
void VectorMix(const float* source, float* destination, UInt32 count)
{
    gVectorKernels->VectorMix(source, destination, count);
}
void VectorScaleMix(const float* source, float* destination, UInt32 count, float gain)
{
    gVectorKernels->VectorScaleMix(source, destination, count, gain);
}
void VectorMonoToStereoPan(
    const float* source, float* left, float* right, UInt32 count, float leftGain, float rightGain)
{
    gVectorKernels->VectorMonoToStereoPan(source, left, right, count, leftGain, rightGain);
}
void VectorStereoToStereoPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftGain, float rightGain)
{
    gVectorKernels->VectorStereoToStereoPan(
        leftSource, rightSource, leftDestination, rightDestination, count, leftGain, rightGain);
}
void VectorStereoToStereoCrossPan(const float* leftSource, const float* rightSource, float* leftDestination,
    float* rightDestination, UInt32 count, float leftToLeft, float rightToRight, float leftToRight,
    float rightToLeft)
{
    gVectorKernels->VectorStereoToStereoCrossPan(leftSource, rightSource, leftDestination, rightDestination,
        count, leftToLeft, rightToRight, leftToRight, rightToLeft);
}
void VectorDeInterleave2(const float* interleaved, float* first, float* second, UInt32 frameCount)
{
    gVectorKernels->VectorDeInterleave2(interleaved, first, second, frameCount);
}
void VectorLinearFade(float* buffer, UInt32 count, float startGain, float endGain)
{
    gVectorKernels->VectorLinearFade(buffer, count, startGain, endGain);
}
// The AVX-512 table keeps the AVX2 gains and fades.
bool VectorKernelsRunAVX2() noexcept
{
    return gVectorKernels == &gAVX2VectorKernels || gVectorKernels == &gAVX512VectorKernels;
}

void VectorScale2(float* first, float* second, UInt32 count, float gain)
{
    if (VectorKernelsRunAVX2() && count > 15 && IsAligned(first) && IsAligned(second))
        return AVX2Scale2(first, second, count, gain);
    gVectorKernels->VectorScale(first, count, gain);
    gVectorKernels->VectorScale(second, count, gain);
}
void VectorLinearFade2(float* first, float* second, UInt32 count, float startGain, float endGain)
{
    if (VectorKernelsRunAVX2() && count > 7 && IsAligned(first) && IsAligned(second))
        return AVX2LinearFade2(first, second, count, startGain, endGain);
    gVectorKernels->VectorLinearFade(first, count, startGain, endGain);
    gVectorKernels->VectorLinearFade(second, count, startGain, endGain);
}
void VectorLinearFadeCopy(
    const float* source, float* destination, UInt32 count, float startGain, float endGain)
{
    gVectorKernels->VectorLinearFadeCopy(source, destination, count, startGain, endGain);
}
void VectorMatrixMix(const float* const* inputs, UInt32 inputCount, float* const* outputs, UInt32 outputCount,
    UInt32 count, const float* gains)
{
    gVectorKernels->VectorMatrixMix(inputs, inputCount, outputs, outputCount, count, gains);
}
void VectorMatrixFadeMix(const float* const* inputs, UInt32 inputCount, float* const* outputs,
    UInt32 outputCount, UInt32 count, const float* startGains, const float* endGains)
{
    gVectorKernels->VectorMatrixFadeMix(
        inputs, inputCount, outputs, outputCount, count, startGains, endGains);
}
void VectorGainSum(const float* first, const float* firstGains, const float* second, const float* secondGains,
    float* destination, UInt32 count)
{
    gVectorKernels->VectorGainSum(first, firstGains, second, secondGains, destination, count);
}
void VectorDeInterleaveGain2(
    const float* interleaved, const float* gains, float* first, float* second, UInt32 frameCount, bool add)
{
    gVectorKernels->VectorDeInterleaveGain2(interleaved, gains, first, second, frameCount, add);
}
void VectorDeInterleaveGainSum2(const float* a, const FrameGains& aGains, const float* b,
    const FrameGains& bGains, float* first, float* second, UInt32 frameCount)
{
    gVectorKernels->VectorDeInterleaveGainSum2(a, aGains, b, bGains, first, second, frameCount);
}
void VectorFrameGains(const FrameGains& gains, float* destination, UInt32 count)
{
    gVectorKernels->VectorFrameGains(gains, destination, count);
}
void VectorGainChainMix(const float* source, const float* factors, UInt32 factorCount, const float* addend,
    float* destination, UInt32 count)
{
    gVectorKernels->VectorGainChainMix(source, factors, factorCount, addend, destination, count);
}
void VectorInterleaveMeter(const float* const* channels, UInt32 channelCount, UInt32 frameCount,
    float ceiling, float* interleaved, float* peaks)
{
    gVectorKernels->VectorInterleaveMeter(channels, channelCount, frameCount, ceiling, interleaved, peaks);
}
