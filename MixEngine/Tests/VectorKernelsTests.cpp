// Every kernel table against references numpy computes, for counts around every block size and
// SIMD threshold, on aligned and misaligned buffers; the gain-matrix kernels against plain sums;
// and the cases worth pinning by hand.

#include "VectorKernels.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{

// The script gets these counts as arguments and ComputeReferences reads its output in the same
// order, so one list serves both sides. The 0 checks that a kernel given nothing does nothing. The
// static pools of the gain tests below are sized for 1031, the largest entry, so a larger count
// needs larger pools too.
const UInt32 kCounts[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 19, 20, 23, 24, 25, 31,
    32, 33, 39, 40, 41, 47, 48, 49, 63, 64, 65, 255, 256, 257, 1031 };

// The 256- and 512-bit tables, each with whether this processor runs it.
struct WideTable {
    const char* name;
    const VectorKernelTable* table;
    // A table with false here must not be called, because its entries may use instructions this
    // processor lacks. The tests that loop over wideTables() test the flag first.
    bool runs;
};
std::vector<WideTable> wideTables()
{
    // The AVX-512 table also needs AVX2, because some of its entries are AVX2 code. SetUp of
    // EachTable applies the same pair of conditions.
    return { { "AVX2", &gAVX2VectorKernels, ProcessorHasAVX2() },
        { "AVX-512", &gAVX512VectorKernels, ProcessorHasAVX2() && ProcessorHasAVX512() } };
}

// Gains every case uses; the script below knows the same values.
constexpr float kGain = 0.7f, kLeft = 0.3f, kRight = 0.9f;
constexpr float kLL = 0.8f, kRR = 0.6f, kLR = 0.25f, kRL = -0.4f;
// Sample i of n gets the gain start + i * (end - start) / n, so the end gain itself is not
// reached. For n = 9 the step is 0.1 and the last gain is 1.0, not 1.1.
constexpr float kFadeStart = 0.2f, kFadeEnd = 1.1f;

// Per count: inputs a, b (n each), c (2n); then the references in kernel order.
const char* const kReferenceScript = R"PY(
import sys
import numpy as np
f = np.float32
g, gl, gr = f(0.7), f(0.3), f(0.9)
ll, rr, lr, rl = f(0.8), f(0.6), f(0.25), f(-0.4)
fs, fe = 0.2, 1.1
rng = np.random.default_rng(7)
out = []
for n in map(int, sys.argv[2:]):
    a = rng.uniform(-1, 1, n).astype(f)
    b = rng.uniform(-1, 1, n).astype(f)
    c = rng.uniform(-1, 1, 2 * n).astype(f)
    ramp = (np.float64(f(fs)) + np.arange(n) * ((np.float64(f(fe)) - np.float64(f(fs))) / max(n, 1)))
    peak = np.abs(a).max() if n else f(0)
    level = max(a.max(), f(0)) if n else f(0)
    out += [a, b, c, a * g, a * g, b + a, b + a * g, np.array([peak], f), np.array([level], f),
            a * gl, a * gr, a * gl, b * gr, a * ll + b * rl, b * rr + a * lr,
            c[0::2], c[1::2], (a * ramp).astype(f), (a * ramp).astype(f)]
open(sys.argv[1], 'wb').write(b''.join(x.astype('<f4').tobytes() for x in out))
)PY";

// One count's share of the script's output, with the fields in file order. It holds 18 * n + 2
// floats: c takes 2 * n, meter and signedMaximum one each, the other vectors n each. A kernel
// added to the script needs its field and its take() at the same place in this order.
struct Reference {
    std::vector<float> a, b, c, scale, scaleCopy, mix, scaleMix;
    float meter = 0, signedMaximum = 0;
    std::vector<float> monoLeft, monoRight, stereoLeft, stereoRight, crossLeft, crossRight;
    std::vector<float> first, second, fade, fadeCopy;
};

// Runs the numpy script once for the whole of kCounts and cuts the one file of raw floats it
// writes into a Reference per count. The file has no headers or lengths, so the cutting rests on
// the script and the take() calls agreeing on order and sizes.
std::vector<Reference> ComputeReferences()
{
    lwtest::ScratchDir scratch;
    const auto script = scratch / "reference.py";
    const auto data = scratch / "reference.f32";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the interpreter opens the script.
    std::ofstream(script) << kReferenceScript;
    // Debian's own interpreter, which python3-numpy serves.
    std::string command = "/usr/bin/python3 '" + script.string() + "' '" + data.string() + "'";
    for (UInt32 n : kCounts)
        command += " " + std::to_string(n);
    // The samples come back through the data file, so what the command prints is dropped here.
    lwtest::commandOutput(command);
    std::ifstream in(data, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function named raw.
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<float> all = lwtest::samplesOf<float>(raw);
    size_t at = 0;
    // Hands out the next n floats and moves on, so the order of the calls is the file format. It
    // does not check that n floats are left.
    auto take = [&](size_t n) {
        std::vector<float> v(all.begin() + at, all.begin() + at + n);
        at += n;
        return v;
    };
    std::vector<Reference> references;
    for (UInt32 n : kCounts) {
        Reference r;
        // The comma operator runs its operands from left to right, which the file order depends
        // on. Passing the same take() calls as arguments of one function would leave their order
        // open.
        r.a = take(n), r.b = take(n), r.c = take(2 * n);
        r.scale = take(n), r.scaleCopy = take(n), r.mix = take(n), r.scaleMix = take(n);
        r.meter = take(1)[0];
        r.signedMaximum = take(1)[0];
        r.monoLeft = take(n), r.monoRight = take(n), r.stereoLeft = take(n);
        r.stereoRight = take(n), r.crossLeft = take(n), r.crossRight = take(n);
        r.first = take(n), r.second = take(n), r.fade = take(n), r.fadeCopy = take(n);
        references.push_back(std::move(r));
    }
    // Leftover samples mean that the script writes more than this loop reads. This is an EXPECT
    // because the ASSERT macros return without a value, which a function returning a vector can't
    // do.
    EXPECT_EQ(at, all.size());
    return references;
}

// A 16-byte-aligned buffer, or one shifted by one sample, filled with a copy of values and with
// guard samples after it that must stay untouched.
class Buffer
{
public:
    // The 12 spare floats cover the shift to the start, at most 3 for alignment and 1 for
    // misalignment, and leave at least 8 guards behind the values. The offset fits the address of
    // this object's own storage, so hand a Buffer on by reference: a copy would have its storage
    // elsewhere and could lose the alignment.
    Buffer(const std::vector<float>& values, bool misaligned)
        : m_storage(values.size() + 12, kGuard)
        , m_size(values.size())
    {
        auto address = reinterpret_cast<std::uintptr_t>(m_storage.data());
        // The bytes up to the next 16-byte boundary, turned into floats. Storage at 8 mod 16 gives
        // (16 - 8) % 16 = 8 bytes, so 2 floats, or 3 when misaligned. The outer % 16 turns the 16
        // of an already aligned address into 0.
        m_offset = ((16 - address % 16) % 16) / sizeof(float) + (misaligned ? 1 : 0);
        std::copy(values.begin(), values.end(), data());
        for (size_t i = m_offset + m_size; i < m_storage.size(); ++i)
            m_storage[i] = kGuard;
    }
    float* data() { return m_storage.data() + m_offset; }
    std::vector<float> values() const
    {
        return { m_storage.begin() + m_offset, m_storage.begin() + m_offset + m_size };
    }
    // Looks at the floats behind the values, at least 8 of them, up to the end of the storage. An
    // exact comparison is right because an untouched guard keeps its bits.
    bool guardsIntact() const
    {
        for (size_t i = m_offset + m_size; i < m_storage.size(); ++i)
            if (m_storage[i] != kGuard)
                return false;
        return true;
    }

private:
    // Far outside the range of the samples and gains the tests use, so a stray result is not taken
    // for a guard.
    static constexpr float kGuard = 12345.0f;
    std::vector<float> m_storage;
    size_t m_size;
    size_t m_offset = 0;
};

// Compares a kernel's output with its reference, then checks the guards. The ASSERT macros leave
// this function alone: the first wrong sample ends the comparison and skips the guard check, but
// the calling test goes on to its next kernel. The count and alignment in a failure message come
// from the caller's SCOPED_TRACE.
void ExpectNear(
    const char* kernel, const Buffer& actual, const std::vector<float>& expected, float tolerance = 1e-6f)
{
    const std::vector<float> values = actual.values();
    ASSERT_EQ(values.size(), expected.size()) << kernel;
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR(values[i], expected[i], tolerance)
            << kernel << " sample " << i << " of " << values.size();
    EXPECT_TRUE(actual.guardsIntact()) << kernel << " wrote past its count";
}

// Runs each TEST_P below once per kernel table; the tables are listed at INSTANTIATE_TEST_SUITE_P.
// The parameter is the table's address, which also serves as its identity when SetUp decides
// whether this processor can run it. The SIMD and scalar tables have no such condition.
class EachTable : public testing::TestWithParam<const VectorKernelTable*>
{
protected:
    void SetUp() override
    {
        if (GetParam() == &gAVX2VectorKernels && !ProcessorHasAVX2())
            LW_DESIGN_SKIP() << "this processor has no AVX2";
        if (GetParam() == &gAVX512VectorKernels && !(ProcessorHasAVX2() && ProcessorHasAVX512()))
            LW_DESIGN_SKIP() << "this processor has no AVX-512";
    }
};

TEST_P(EachTable, MatchesNumpyForEveryCountAndAlignment)
{
    // Static, so the script runs on first use and the other tables tested in the same process
    // share the result.
    static const std::vector<Reference> references = ComputeReferences();
    ASSERT_EQ(references.size(), std::size(kCounts));
    const VectorKernelTable& k = *GetParam();
    // Googletest allows one stderr capture at a time, so each CaptureStderr needs its
    // GetCapturedStderr before the next. The text is thrown away at the end of this test.
    testing::internal::CaptureStderr(); // misalignment reports are tested on their own
    for (const Reference& r : references) {
        const UInt32 n = static_cast<UInt32>(r.a.size());
        for (bool misaligned : { false, true }) {
            SCOPED_TRACE(testing::Message() << n << " samples, misaligned " << misaligned);
            const std::vector<float> zeros(n, 0.0f);
            Buffer a(r.a, misaligned), b(r.b, misaligned), c(r.c, misaligned);
            // The two output buffers are reused by the kernels below, so each result has to be
            // checked before the next kernel overwrites it.
            Buffer out1(zeros, misaligned), out2(zeros, misaligned);

            // Kernels that work in place or add to their destination get a fresh copy, because a,
            // b and c must still hold the reference inputs for the calls that follow.
            Buffer scaled(r.a, misaligned);
            k.VectorScale(scaled.data(), n, kGain);
            ExpectNear("VectorScale", scaled, r.scale);
            k.VectorScaleCopy(a.data(), out1.data(), n, kGain);
            ExpectNear("VectorScaleCopy", out1, r.scaleCopy);
            Buffer mixed(r.b, misaligned);
            k.VectorMix(a.data(), mixed.data(), n);
            ExpectNear("VectorMix", mixed, r.mix);
            Buffer scaleMixed(r.b, misaligned);
            k.VectorScaleMix(a.data(), scaleMixed.data(), n, kGain);
            ExpectNear("VectorScaleMix", scaleMixed, r.scaleMix);
            // Exact, unlike the other comparisons: the answer is one of the samples, or its
            // absolute value, or 0, so no rounding enters.
            EXPECT_EQ(k.VectorMeter(a.data(), n), r.meter);
            EXPECT_EQ(k.VectorSignedMaximum(a.data(), n), r.signedMaximum);

            k.VectorMonoToStereoPan(a.data(), out1.data(), out2.data(), n, kLeft, kRight);
            ExpectNear("VectorMonoToStereoPan left", out1, r.monoLeft);
            ExpectNear("VectorMonoToStereoPan right", out2, r.monoRight);
            k.VectorStereoToStereoPan(a.data(), b.data(), out1.data(), out2.data(), n, kLeft, kRight);
            ExpectNear("VectorStereoToStereoPan left", out1, r.stereoLeft);
            ExpectNear("VectorStereoToStereoPan right", out2, r.stereoRight);
            k.VectorStereoToStereoCrossPan(
                a.data(), b.data(), out1.data(), out2.data(), n, kLL, kRR, kLR, kRL);
            ExpectNear("VectorStereoToStereoCrossPan left", out1, r.crossLeft);
            ExpectNear("VectorStereoToStereoCrossPan right", out2, r.crossRight);
            k.VectorDeInterleave2(c.data(), out1.data(), out2.data(), n);
            ExpectNear("VectorDeInterleave2 first", out1, r.first);
            ExpectNear("VectorDeInterleave2 second", out2, r.second);

            Buffer faded(r.a, misaligned);
            k.VectorLinearFade(faded.data(), n, kFadeStart, kFadeEnd);
            // The script works the ramp out in double precision and rounds just the finished
            // product, so a ramp kept in floats can drift a little from it. The wider tolerance
            // leaves room for that.
            ExpectNear("VectorLinearFade", faded, r.fade, 2e-5f);
            k.VectorLinearFadeCopy(a.data(), out1.data(), n, kFadeStart, kFadeEnd);
            ExpectNear("VectorLinearFadeCopy", out1, r.fadeCopy, 2e-5f);
            EXPECT_EQ(a.values(), r.a) << "a source was written";
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST_P(EachTable, MatrixMixesMatchPlainSums)
{
    struct Case {
        UInt32 inputs, outputs, count, offset; // offset in samples from a 32-byte boundary
    };
    // Six by six on a slice and on odd counts around the vector widths; fewer inputs; more
    // inputs than one pass takes; no inputs (silence); nothing to do.
    const Case cases[] = { { 6, 6, 512, 0 }, { 6, 6, 37, 1 }, { 6, 6, 15, 3 }, { 6, 6, 7, 0 }, { 1, 6, 9, 2 },
        { 2, 6, 64, 5 }, { 11, 2, 33, 0 }, { 0, 3, 5, 0 }, { 6, 6, 0, 0 } };
    const VectorKernelTable& k = *GetParam();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    constexpr float kGuard = 12345.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.inputs << " x " << c.outputs << ", " << c.count << " samples at +" << c.offset);
        // The stride also moves the channels against each other. With 37 samples it is 53, so at
        // offset 1 the first channel starts at float 1 and the second at 54, which is 6 past a
        // 32-byte boundary. With 512 samples and offset 0 all channels are aligned.
        const UInt32 stride = c.count + 16; // room for a guard after every channel
        alignas(32) static float pool[32 * 600];
        // The largest case, 12 channels of 512 samples, takes 12 * 528 = 6336 of the 19200 floats.
        // A new case that doesn't fit stops here before anything is written.
        ASSERT_LE((c.inputs + c.outputs) * stride + c.offset, std::size(pool));
        std::vector<const float*> in(c.inputs);
        std::vector<float*> out(c.outputs);
        for (UInt32 r = 0; r < c.inputs; ++r) {
            float* channel = pool + c.offset + r * stride;
            std::generate(channel, channel + c.count, [&] { return uniform(random); });
            in[r] = channel;
        }
        for (UInt32 o = 0; o < c.outputs; ++o) {
            out[o] = pool + c.offset + (c.inputs + o) * stride;
            // The samples themselves are filled too, not just the guard behind them. A kernel that
            // added to its outputs instead of overwriting them would carry 12345 into the result,
            // and with no inputs the outputs must still become 0.
            std::fill(out[o], out[o] + stride, kGuard);
        }
        std::vector<float> start(c.inputs * c.outputs), end(start.size());
        std::generate(start.begin(), start.end(), [&] { return uniform(random); });
        std::generate(end.begin(), end.end(), [&] { return uniform(random); });
        // The copy also takes in the floats before the first channel and the gaps between the
        // input channels, so a write to those is found as well.
        const std::vector<float> inputsBefore(pool, pool + c.offset + c.inputs * stride);

        for (bool ramp : { false, true }) {
            SCOPED_TRACE(ramp ? "ramp" : "steady");
            if (ramp)
                k.VectorMatrixFadeMix(
                    in.data(), c.inputs, out.data(), c.outputs, c.count, start.data(), end.data());
            else
                k.VectorMatrixMix(in.data(), c.inputs, out.data(), c.outputs, c.count, start.data());
            for (UInt32 o = 0; o < c.outputs; ++o) {
                for (UInt32 i = 0; i < c.count; ++i) {
                    double expected = 0;
                    for (UInt32 r = 0; r < c.inputs; ++r) {
                        // The gain matrix has one row per input: the gain from input r to output o
                        // is at r * outputs + o. With 6 outputs, input 2 to output 1 is at 13.
                        const double from = start[r * c.outputs + o], to = end[r * c.outputs + o];
                        // As in the fades, the ramp stops one step short of its end: from 0 to 1
                        // over 64 samples the last gain is 63/64. The division can't meet a count
                        // of 0, because then this loop doesn't run.
                        const double gain = ramp ? from + i * (to - from) / c.count : from;
                        expected += in[r][i] * gain;
                    }
                    ASSERT_NEAR(out[o][i], expected, 2e-5) << "output " << o << " sample " << i;
                }
                // With a count of 0 this is the first sample of the output, so the case with
                // nothing to do also proves that nothing was written.
                EXPECT_EQ(out[o][c.count], kGuard) << "output " << o << " written past its count";
            }
            EXPECT_TRUE(std::equal(inputsBefore.begin(), inputsBefore.end(), pool)) << "an input was written";
        }
    }
}

TEST_P(EachTable, MatrixMixLeavesOutZeroGainsAndSilencesUnreachedOutputs)
{
    // Input 1 carries NaN and infinity; its gain reaches output 1 only. Output 2 has no gain at
    // all and starts out full of junk.
    constexpr UInt32 kCount = 21;
    // Multiplying either of these by 0 gives NaN, not 0. A kernel therefore has to leave out an
    // input whose gain is 0 instead of multiplying it and adding the product.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> in0(kCount, 0.5f), in1(kCount, nan), in2(kCount, -1.0f);
    in1[3] = inf;
    const float* in[] = { in0.data(), in1.data(), in2.data() };
    // Rows: inputs; columns: outputs 0, 1, 2.
    const float gains[] = { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.25f, 0.0f, 0.0f };
    const VectorKernelTable& k = *GetParam();
    for (bool ramp : { false, true }) {
        SCOPED_TRACE(ramp ? "ramp" : "steady");
        std::vector<float> out0(kCount, 7.0f), out1(kCount, 7.0f), out2(kCount, 7.0f);
        float* out[] = { out0.data(), out1.data(), out2.data() };
        // The same matrix as start and end makes a ramp that stands still, so both kernels must
        // give the same answers.
        if (ramp)
            k.VectorMatrixFadeMix(in, 3, out, 3, kCount, gains, gains);
        else
            k.VectorMatrixMix(in, 3, out, 3, kCount, gains);
        for (UInt32 i = 0; i < kCount; ++i) {
            // 0.5 * 1 from input 0 plus -1 * 0.25 from input 2. All the terms are exact in binary,
            // so the comparison can be exact.
            ASSERT_EQ(out0[i], 0.25f) << i;
            ASSERT_FALSE(std::isfinite(out1[i])) << i; // the gain of 1 hands on NaN and infinity
            ASSERT_EQ(out2[i], 0.0f) << i;
        }
    }
}

// The per-sample form: each product rounded to a float, then the sum; a missing gain is 1 and a
// missing second source adds nothing.
float GainSumOf(float first, const float* firstGain, const float* second, const float* secondGain)
{
    // The volatile makes the compiler store the product as a float. Without it the multiplication
    // could be fused with the addition below and rounded once instead of twice, and the exact
    // comparisons with the kernels would fail.
    const volatile float a = firstGain ? first * *firstGain : first;
    if (!second)
        return a;
    const volatile float b = secondGain ? *second * *secondGain : *second;
    return a + b;
}

TEST_P(EachTable, GainSumGivesThePerSampleForm)
{
    struct Case {
        bool firstGains, second, secondGains;
        int over; // 0: a buffer of its own, 1: over the first source, 2: over the second
    };
    // Both sources faded (a crossfade), one faded and one as it is, plain sums, one source scaled,
    // into a buffer of its own or over a source.
    const Case cases[] = { { true, true, true, 0 }, { true, true, true, 1 }, { true, true, true, 2 },
        { true, true, false, 1 }, { false, true, true, 1 }, { false, true, false, 2 },
        { true, false, false, 0 }, { true, false, false, 1 }, { false, false, false, 0 } };
    const VectorKernelTable& k = *GetParam();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    constexpr float kGuard = 12345.0f;
    for (const Case& c : cases) {
        for (UInt32 n : kCounts) {
            for (UInt32 offset : { 0u, 1u, 3u }) { // samples from a 32-byte boundary
                SCOPED_TRACE(testing::Message()
                    << "gains " << c.firstGains << c.secondGains << ", second " << c.second << ", over "
                    << c.over << ", " << n << " samples at +" << offset);
                // The pool holds five rows of this length: first source, its gains, second source,
                // its gains, and a destination of its own. Each row has 16 spare floats for the
                // guards, and a count that is no multiple of 8 puts the rows at different
                // alignments.
                const UInt32 stride = n + 16;
                alignas(32) static float pool[5 * (1031 + 16) + 8];
                // Refilled for each run, because the run before left guards in the pool and may
                // have written over a source.
                std::generate(std::begin(pool), std::end(pool), [&] { return uniform(random); });
                float* first = pool + offset;
                const float* firstGains = c.firstGains ? first + stride : nullptr;
                float* second = c.second ? first + 2 * stride : nullptr;
                const float* secondGains = c.secondGains ? first + 3 * stride : nullptr;
                // A case that writes over the second source must also have one, or the destination
                // would be null.
                float* destination = c.over == 1 ? first : c.over == 2 ? second : first + 4 * stride;
                // Worked out before the kernel runs, since the destination may be one of the
                // sources and its inputs are gone afterwards.
                std::vector<float> expected(n);
                for (UInt32 i = 0; i < n; ++i)
                    expected[i] = GainSumOf(first[i], firstGains ? firstGains + i : nullptr,
                        second ? second + i : nullptr, secondGains ? secondGains + i : nullptr);
                std::fill(destination + n, destination + stride, kGuard);
                k.VectorGainSum(first, firstGains, second, secondGains, destination, n);
                // Exact equality, not nearness: each table must round exactly as GainSumOf does.
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), destination));
                EXPECT_EQ(destination[n], kGuard) << "written past its count";
            }
        }
    }
}

// A curve's gain in its per-sample form: both products rounded, then summed in order.
float CurveGainOf(const FrameGains& gains, UInt32 i)
{
    // constant + cosScale * cos + sinScale * sin, added from the left with each step rounded to a
    // float. For a constant of 0.25, scales 0.5 and -0.5 and curve values 0.5 and 1 it is 0.25 +
    // 0.25 - 0.5 = 0. Adding the two products first could round differently.
    volatile float byCos = gains.cosScale * gains.curveCos[i];
    volatile float bySin = gains.sinScale * gains.curveSin[i];
    volatile float sum = gains.constant + byCos;
    return sum + bySin;
}

// A deinterleave with a gain per frame is a deinterleave followed by a gain sum, per sample: the
// first source stored, the second added to it; and the pass over both sources at once gives the
// very same samples, a curve's gains computed in it exactly as VectorFrameGains stores them. Every
// kind of gains on either source (none, stored, a curve), at any alignment of any buffer.
TEST_P(EachTable, DeInterleaveGainsGiveThePerSampleForm)
{
    const VectorKernelTable& k = *GetParam();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    constexpr float kGuard = 12345.0f;
    enum Kind { kNone, kStored, kCurve };
    for (int mode = 0; mode < 9; ++mode) {
        // The nine modes are the pairs of three kinds, written as a two-digit number in base 3.
        // Mode 5 gives source 0 kind 5 % 3 = 2, a curve, and source 1 kind 5 / 3 = 1, stored
        // gains.
        const Kind kinds[2] = { Kind(mode % 3), Kind(mode / 3) };
        for (UInt32 n : kCounts) {
            for (UInt32 offset : { 0u, 1u, 3u, 5u }) {
                SCOPED_TRACE(testing::Message()
                    << "gain kinds " << kinds[0] << kinds[1] << ", " << n << " frames at +" << offset);
                const UInt32 stride = 2 * n + 16;
                alignas(32) static float pool[12 * (2 * 1031 + 16) + 8];
                std::generate(std::begin(pool), std::end(pool), [&] { return uniform(random); });
                // Starts each row one float further from a 32-byte boundary than a plain offset
                // would, wrapping after 7, so neighbouring buffers don't share an alignment. The
                // shift fits in the 16 spare floats of the stride. Rows 0 and 1 are the sources, 2
                // and 3 stored gains, 4 and 5 the outputs, 6 to 9 the curves.
                const auto at = [&](UInt32 row) { return pool + row * stride + (offset + row) % 8; };
                const float* sources[2] = { at(0), at(1) };
                FrameGains gains[2];
                std::vector<float> stored[2];
                for (int s = 0; s < 2; ++s) {
                    // A source of kind kNone leaves its FrameGains as constructed, and
                    // VectorFrameGains is expected to store a gain of 1 for it.
                    if (kinds[s] == kStored)
                        gains[s].perFrame = at(2 + s);
                    if (kinds[s] == kCurve) {
                        gains[s].curveCos = at(6 + 2 * s);
                        gains[s].curveSin = at(7 + 2 * s);
                        gains[s].constant = uniform(random);
                        gains[s].cosScale = uniform(random);
                        gains[s].sinScale = uniform(random);
                    }
                    // Every gain as its per-sample form, and as VectorFrameGains stores it.
                    std::vector<float> expected(n + 1, kGuard);
                    for (UInt32 i = 0; i < n; ++i)
                        expected[i] = kinds[s] == kNone ? 1.0f
                            : kinds[s] == kStored       ? gains[s].perFrame[i]
                                                        : CurveGainOf(gains[s], i);
                    // One element longer than the count and ending in a guard, like the expected
                    // vector, so the comparison below also shows that slot n was not written.
                    stored[s].assign(n + 1, kGuard);
                    k.VectorFrameGains(gains[s], stored[s].data(), n);
                    ASSERT_EQ(stored[s], expected) << "the gains of source " << s;
                }
                float* first = at(4);
                float* second = at(5);
                std::vector<float> expectFirst(n + 1, kGuard), expectSecond(n + 1, kGuard);
                for (UInt32 i = 0; i < n; ++i)
                    for (int s = 0; s < 2; ++s) {
                        // The stored gains were compared with their per-sample form just above, so
                        // they can stand in for stored gains and curves alike. Null means no
                        // multiplication at all.
                        const float* g = kinds[s] == kNone ? nullptr : &stored[s][i];
                        const float l = sources[s][2 * i], r = sources[s][2 * i + 1];
                        // Source 0 sets the sum and source 1 is added to it, so s has to run in
                        // this order. Left samples 0.5 and 1 with gains 0.5 and 0.25 make 0.25
                        // first and then 0.25 + 0.25 = 0.5.
                        expectFirst[i] = s ? GainSumOf(expectFirst[i], nullptr, &l, g)
                                           : GainSumOf(l, g, nullptr, nullptr);
                        expectSecond[i] = s ? GainSumOf(expectSecond[i], nullptr, &r, g)
                                            : GainSumOf(r, g, nullptr, nullptr);
                    }
                first[n] = second[n] = kGuard;
                const float* perFrame[2] = { kinds[0] == kNone ? nullptr : stored[0].data(),
                    kinds[1] == kNone ? nullptr : stored[1].data() };
                // The last argument chooses between storing (false) and adding (true). The storing
                // call has to come first, since it overwrites the random samples that the pool put
                // into the outputs.
                k.VectorDeInterleaveGain2(sources[0], perFrame[0], first, second, n, false);
                k.VectorDeInterleaveGain2(sources[1], perFrame[1], first, second, n, true);
                ASSERT_TRUE(std::equal(expectFirst.begin(), expectFirst.end(), first))
                    << "stored, then added";
                ASSERT_TRUE(std::equal(expectSecond.begin(), expectSecond.end(), second))
                    << "stored, then added";
                // Wipes out the result of the two calls, which is the same as the one expected
                // next; otherwise a single pass that wrote nothing would pass too. The guards at
                // index n are still in place.
                std::fill_n(first, n, kGuard);
                std::fill_n(second, n, kGuard);
                k.VectorDeInterleaveGainSum2(sources[0], gains[0], sources[1], gains[1], first, second, n);
                ASSERT_TRUE(std::equal(expectFirst.begin(), expectFirst.end(), first)) << "in one pass";
                ASSERT_TRUE(std::equal(expectSecond.begin(), expectSecond.end(), second)) << "in one pass";
            }
        }
    }
}

// A gain chain in its per-sample form: each product rounded to a float before the next, then the
// sum.
float GainChainOf(float source, const float* factors, UInt32 factorCount, const float* addend)
{
    // Volatile, so that each product is stored as a float before the next factor: ((source * f0) *
    // f1) * f2. Multiplying the factors together first, or fusing the last product with the
    // addend, could change the last bit.
    volatile float product = source;
    for (UInt32 k = 0; k < factorCount; ++k)
        product = product * factors[k];
    // Without an addend the product is returned as it is, not added to 0: -0 + 0 is +0, and the
    // test below compares bits.
    return addend ? *addend + product : float(product);
}

// Every number of factors, with and without an addend, into a buffer of its own or over the source
// or the addend (a strip's samples mixed in where they lie), at any alignment. Factors that are 1,
// -0 and 0 keep their exact products; a NaN passes.
TEST_P(EachTable, GainChainMixGivesThePerSampleForm)
{
    const VectorKernelTable& k = *GetParam();
    std::mt19937 random(13);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    constexpr float kGuard = 12345.0f;
    const float factorSets[][kMaxGainChainFactors]
        = { { 0.7f, 0.3f, 1.7f }, { 1.0f, -0.0f, 0.9f }, { 0.0f, 0.5f, 0.25f }, { 3.1e-3f, 1.3e-3f, 0.6f } };
    for (const auto& factors : factorSets) {
        for (UInt32 factorCount = 0; factorCount <= kMaxGainChainFactors; ++factorCount) {
            for (int over : { 0, 1, 2 }) { // a buffer of its own, over the source, over the addend
                for (bool add : { true, false }) {
                    // Writing over the addend makes no sense without one; the destination would be
                    // null.
                    if (over == 2 && !add)
                        continue;
                    for (UInt32 n : kCounts) {
                        for (UInt32 offset : { 0u, 1u, 5u }) { // samples from a 64-byte boundary
                            SCOPED_TRACE(testing::Message()
                                << factorCount << " factors from " << factors[0] << ", add " << add
                                << ", over " << over << ", " << n << " samples at +" << offset);
                            const UInt32 stride = n + 16;
                            alignas(64) static float pool[3 * (1031 + 16) + 16];
                            std::generate(std::begin(pool), std::end(pool), [&] { return uniform(random); });
                            float* source = pool + offset;
                            float* addend = add ? source + stride : nullptr;
                            // Set before the expected values are worked out, so the NaN runs
                            // through GainChainOf as well.
                            if (n > 3)
                                source[3] = std::numeric_limits<float>::quiet_NaN();
                            float* destination = over == 1 ? source
                                : over == 2                ? addend
                                                           : source + 2 * stride;
                            std::vector<float> expected(n);
                            for (UInt32 i = 0; i < n; ++i)
                                expected[i] = GainChainOf(
                                    source[i], factors, factorCount, addend ? addend + i : nullptr);
                            std::fill(destination + n, destination + stride, kGuard);
                            k.VectorGainChainMix(source, factors, factorCount, addend, destination, n);
                            // Compared as bits, because == would call the expected NaN unequal to
                            // itself and would accept +0 where -0 is due.
                            for (UInt32 i = 0; i < n; ++i)
                                ASSERT_EQ(
                                    std::bit_cast<UInt32>(destination[i]), std::bit_cast<UInt32>(expected[i]))
                                    << "sample " << i;
                            EXPECT_EQ(destination[n], kGuard) << "written past its count";
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VectorKernels, EachTable,
    testing::Values(&gAVX512VectorKernels, &gAVX2VectorKernels, &gSIMDVectorKernels, &gScalarVectorKernels),
    [](const auto& info) {
        // Googletest allows only letters, digits and underscores in these names, so AVX512 is
        // written here without the hyphen that wideTables() uses.
        return info.param == &gAVX512VectorKernels ? "AVX512"
            : info.param == &gAVX2VectorKernels    ? "AVX2"
            : info.param == &gSIMDVectorKernels    ? "SIMD"
                                                   : "Scalar";
    });

// One spike among small samples, at every position of a buffer longer than two blocks of the
// widest table: each lane, accumulator and the rest after the blocks must be able to hold it,
// and none may take up a NaN.
TEST_P(EachTable, MetersFindASpikeAtEveryPosition)
{
    const VectorKernelTable& k = *GetParam();
    constexpr UInt32 kCount = 83;
    for (bool misaligned : { false, true }) {
        for (UInt32 at = 0; at < kCount; ++at) {
            SCOPED_TRACE(testing::Message() << "spike at " << at << ", misaligned " << misaligned);
            std::vector<float> values(kCount);
            // The background lies between -0.25, as at index 4, and 0.125, as at index 9. A spike
            // of -0.75 therefore decides the meter, while the signed maximum stays at 0.125; both
            // extremes occur several times, so the spike can't remove the last of them.
            for (UInt32 i = 0; i < kCount; ++i)
                values[i] = (i % 2 ? 0.125f : -0.25f) * float(i % 5) / 4.0f;
            values[at] = -0.75f;
            Buffer negative(values, misaligned);
            testing::internal::CaptureStderr();
            EXPECT_EQ(k.VectorMeter(negative.data(), kCount), 0.75f);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(k.VectorSignedMaximum(negative.data(), kCount), 0.125f);
            values[at] = 0.5f;
            Buffer positive(values, misaligned);
            EXPECT_EQ(k.VectorSignedMaximum(positive.data(), kCount), 0.5f);
            // A NaN sample is never the answer, wherever it sits.
            values[at] = std::numeric_limits<float>::quiet_NaN();
            // The real peak sits right after the NaN, and for the last position it wraps round to
            // index 0. A running maximum that took up the NaN, or was reset by it, would be caught
            // here.
            values[(at + 1) % kCount] = -0.75f;
            Buffer withNaN(values, misaligned);
            testing::internal::CaptureStderr();
            EXPECT_EQ(k.VectorMeter(withNaN.data(), kCount), 0.75f);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(k.VectorSignedMaximum(withNaN.data(), kCount), 0.125f);
        }
    }
}

// Channel counts around the four- and eight-channel groups, frame counts around the four- and
// eight-frame blocks, at odd offsets; samples the meter must leave out (at or above the ceiling, NaN,
// infinity) and denormals it must keep, scattered where each lane and the rest after the blocks meet them.
TEST_P(EachTable, InterleaveMeterGivesThePlainInterleaveAndEachChannelsLevel)
{
    const VectorKernelTable& k = *GetParam();
    constexpr float kCeiling = 2048.0f;
    // 2047.9999f is stored as the largest float below 2048, so it still counts, while 2048 itself
    // does not. The two tiny values are denormals: flushed to zero they would give a peak of 0.
    const float special[] = { 2048.0f, -2048.0f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 2047.9999f, -1e-40f,
        1e-45f, -0.0f };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (UInt32 channels : { 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 16u, 17u, 30u }) {
        for (UInt32 frames : { 0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 16u, 23u, 256u }) {
            for (UInt32 offset : { 0u, 1u }) {
                SCOPED_TRACE(testing::Message()
                    << channels << " channels, " << frames << " frames, offset " << offset);
                std::vector<std::vector<float>> storage(channels, std::vector<float>(frames + offset));
                std::vector<const float*> pointers;
                for (UInt32 c = 0; c < channels; ++c) {
                    for (float& v : storage[c])
                        v = uniform(random) * float(c + 1);
                    // Keeps the remainders below from dividing by 0. With 8 frames, channel 2 gets
                    // infinity at 10 % 8 = 2 and -1e-40 at 7 % 8 = 7. Where both places coincide
                    // the second value wins: with one frame, channel 3 holds just 1e-45 and its
                    // level must be that denormal.
                    if (frames > 0) {
                        storage[c][offset + (c * 5) % frames] = special[c % std::size(special)];
                        storage[c][offset + (c * 3 + 1) % frames] = special[(c + 4) % std::size(special)];
                    }
                    pointers.push_back(storage[c].data() + offset);
                }
                std::vector<float> expected(std::size_t(channels) * frames), expectedPeaks(channels, 0.0f);
                for (UInt32 c = 0; c < channels; ++c)
                    for (UInt32 i = 0; i < frames; ++i) {
                        const float v = pointers[c][i];
                        // Frame by frame, with the channels side by side: of 3 channels, channel 1
                        // of frame 2 lands at 2 * 3 + 1 = 7.
                        expected[std::size_t(i) * channels + c] = v;
                        // Comparisons with NaN are false, so a NaN drops out here without a test
                        // of its own. A channel with no sample that counts keeps the level 0.
                        if (std::fabs(v) < kCeiling && std::fabs(v) > expectedPeaks[c])
                            expectedPeaks[c] = std::fabs(v);
                    }
                // The peaks start at -1, which is no possible level, so the kernel has to write
                // each channel's peak even when there are no frames.
                std::vector<float> out(expected.size() + offset, 99.0f), peaks(channels, -1.0f);
                k.VectorInterleaveMeter(
                    pointers.data(), channels, frames, kCeiling, out.data() + offset, peaks.data());
                // Compared as bytes, because NaN, -0 and the samples over the ceiling are left out
                // of the levels only and must arrive in the output unchanged.
                EXPECT_TRUE(expected.empty()
                    || std::memcmp(out.data() + offset, expected.data(), expected.size() * sizeof(float))
                        == 0);
                for (UInt32 c = 0; c < channels; ++c)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(peaks[c]),
                        std::bit_cast<std::uint32_t>(expectedPeaks[c]))
                        << "channel " << c;
                std::vector<float> alone(channels, -1.0f);
                // With a null output the kernel just measures, and the levels must be the same as
                // before.
                k.VectorInterleaveMeter(pointers.data(), channels, frames, kCeiling, nullptr, alone.data());
                EXPECT_EQ(alone, peaks);
            }
        }
    }
}

TEST_P(EachTable, PinnedCases)
{
    const VectorKernelTable& k = *GetParam();
    alignas(16) float meter[] = { -0.5f, 0.25f };
    EXPECT_EQ(k.VectorMeter(meter, 0), 0.0f);
    EXPECT_EQ(k.VectorMeter(meter, 2), 0.5f);
    EXPECT_EQ(k.VectorSignedMaximum(meter, 0), 0.0f);
    EXPECT_EQ(k.VectorSignedMaximum(meter, 1), 0.0f); // only negative samples: never below 0
    EXPECT_EQ(k.VectorSignedMaximum(meter, 2), 0.25f);

    alignas(16) float ones[] = { 1, 1, 1, 1 };
    k.VectorLinearFade(ones, 4, 0.0f, 1.0f); // one step short of the end gain
    EXPECT_EQ(std::vector<float>(ones, ones + 4), (std::vector<float> { 0.0f, 0.25f, 0.5f, 0.75f }));

    alignas(16) float interleaved[] = { 1, 2, 3, 4, 5, 6 };
    float first[3], second[3];
    k.VectorDeInterleave2(interleaved, first, second, 3);
    EXPECT_EQ(std::vector<float>(first, first + 3), (std::vector<float> { 1, 3, 5 }));
    EXPECT_EQ(std::vector<float>(second, second + 3), (std::vector<float> { 2, 4, 6 }));

    alignas(16) float left[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    alignas(16) float right[8] = { -1, -2, -3, -4, -5, -6, -7, -8 };
    alignas(16) float outLeft[8], outRight[8];
    // Direct gains of 1 and cross gains of 0 hand both sides through, and the samples must come
    // out bit for bit.
    k.VectorStereoToStereoCrossPan(left, right, outLeft, outRight, 8, 1, 1, 0, 0);
    EXPECT_EQ(0, std::memcmp(left, outLeft, sizeof left));
    EXPECT_EQ(0, std::memcmp(right, outRight, sizeof right));

    // Fades of 20 samples from an address 8 mod 16: the lead-in, blocks and rest form one ramp.
    alignas(16) float storage[24];
    // Two floats, or 8 bytes, past the boundary, so two samples come before the first aligned one.
    // The step is 2 / 20 = 0.1 throughout, also where the lead-in meets the blocks, and the last
    // gain is 1.9.
    float* shifted = storage + 2;
    for (float& s : storage)
        s = 1.0f;
    k.VectorLinearFade(shifted, 20, 0.0f, 2.0f);
    for (int i = 0; i < 20; ++i)
        EXPECT_NEAR(shifted[i], i * 0.1f, 1e-6f) << i;
    // Index 22 is 2 + 20, the first sample behind the faded ones.
    EXPECT_EQ(storage[22], 1.0f);
}

TEST(VectorKernels, TableFollowsTheSSE3BitThenAVX2ThenAVX512)
{
    struct Case {
        OSErr status;
        SInt32 features;
        bool wide;
        bool wider;
        const VectorKernelTable* expected;
    };
    // Only bit 0 of the features counts: ~1 has all the others set and still gives the scalar
    // table. A status other than noErr makes the features worthless, so it gives the scalar table
    // whatever else is true.
    const Case cases[] = { { noErr, 1, false, false, &gSIMDVectorKernels },
        { noErr, ~1, false, false, &gScalarVectorKernels }, { -5551, 1, false, false, &gScalarVectorKernels },
        { noErr, 1, true, false, &gAVX2VectorKernels }, { noErr, ~1, true, false, &gScalarVectorKernels },
        { -5551, 1, true, false, &gScalarVectorKernels }, { noErr, 1, true, true, &gAVX512VectorKernels },
        // The AVX-512 table keeps AVX2 entries: without AVX2 it is not chosen.
        { noErr, 1, false, true, &gSIMDVectorKernels }, { noErr, ~1, true, true, &gScalarVectorKernels },
        { -5551, 1, true, true, &gScalarVectorKernels } };
    for (const Case& c : cases)
        EXPECT_EQ(SelectVectorKernels(c.status, c.features, c.wide, c.wider), c.expected)
            << c.status << " " << c.features << " " << c.wide << " " << c.wider;
    // Asks the compiler's own processor check and compares it with the library's answers, then
    // with the table picked for this process. The conditional at the end tests the widest set
    // first, since a processor with AVX-512 would also satisfy the AVX2 branch.
    const bool wide = __builtin_cpu_supports("avx2");
    const bool wider = wide && __builtin_cpu_supports("avx512f");
    EXPECT_EQ(ProcessorHasAVX2(), wide);
    EXPECT_EQ(ProcessorHasAVX512() && wide, wider);
    EXPECT_EQ(gVectorKernels,
        !__builtin_cpu_supports("sse3") ? &gScalarVectorKernels
            : wider                     ? &gAVX512VectorKernels
            : wide                      ? &gAVX2VectorKernels
                                        : &gSIMDVectorKernels);
}

TEST(VectorKernels, TwoBufferEntriesGiveEachBufferExactlyWhatTheOneBufferEntryGives)
{
    testing::internal::CaptureStderr(); // misaligned buffers go the one-buffer way, which reports them
    for (UInt32 n : kCounts) {
        std::vector<float> a(n), b(n);
        for (UInt32 i = 0; i < n; ++i) {
            // One buffer is positive and the other negative, so swapped or doubly processed
            // buffers can't pass unnoticed.
            a[i] = 0.5f + 0.013f * float(i % 97);
            b[i] = -0.25f - 0.007f * float(i % 89);
        }
        for (bool misalignFirst : { false, true }) {
            for (bool misalignSecond : { false, true }) {
                SCOPED_TRACE(
                    testing::Message() << n << " samples, misaligned " << misalignFirst << misalignSecond);
                Buffer fadeA(a, misalignFirst), fadeB(b, misalignSecond);
                Buffer oneA(a, misalignFirst), oneB(b, misalignSecond);
                // The one-buffer calls run on copies with the same misalignment as their partners
                // here, since alignment decides which path a kernel takes. The results must then
                // be equal, not just near.
                VectorLinearFade2(fadeA.data(), fadeB.data(), n, kFadeStart, kFadeEnd);
                VectorLinearFade(oneA.data(), n, kFadeStart, kFadeEnd);
                VectorLinearFade(oneB.data(), n, kFadeStart, kFadeEnd);
                EXPECT_EQ(fadeA.values(), oneA.values());
                EXPECT_EQ(fadeB.values(), oneB.values());

                Buffer scaleA(a, misalignFirst), scaleB(b, misalignSecond);
                Buffer singleA(a, misalignFirst), singleB(b, misalignSecond);
                VectorScale2(scaleA.data(), scaleB.data(), n, kGain);
                VectorScale(singleA.data(), n, kGain);
                VectorScale(singleB.data(), n, kGain);
                EXPECT_EQ(scaleA.values(), singleA.values());
                EXPECT_EQ(scaleB.values(), singleB.values());
                EXPECT_TRUE(fadeA.guardsIntact() && fadeB.guardsIntact() && scaleA.guardsIntact()
                    && scaleB.guardsIntact());
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

// The 256- and 512-bit gains, pans and sums give the 128-bit kernels' samples bit for bit, at
// every count and alignment (the numpy references pin those): a product fused into its sum, or a
// ramp's gains in another order, would move the mix of the engine by its processor.
TEST(VectorKernels, WideTablesGiveTheSamplesOfThe128BitTable)
{
    const VectorKernelTable& narrow = gSIMDVectorKernels;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    testing::internal::CaptureStderr(); // misaligned buffers are reported by both, and go the scalar way
    for (const auto& wide : wideTables()) {
        if (!wide.runs)
            continue;
        const VectorKernelTable& k = *wide.table;
        for (UInt32 n : kCounts) {
            std::vector<float> a(n), b(n), m(n);
            std::generate(a.begin(), a.end(), [&] { return uniform(random); });
            std::generate(b.begin(), b.end(), [&] { return uniform(random); });
            std::generate(m.begin(), m.end(), [&] { return uniform(random); });
            for (bool misaligned : { false, true }) {
                SCOPED_TRACE(
                    testing::Message() << wide.name << ", " << n << " samples, misaligned " << misaligned);
                // Each kernel into two pairs of outputs, the wide table's and the narrow one's.
                const auto same = [&](const char* kernel, auto run) {
                    // Both tables start from identical copies at the same alignment. The outputs
                    // begin with the samples of m instead of zeros, because VectorMix and
                    // VectorScaleMix add to what is there.
                    Buffer wideA(a, misaligned), wideB(b, misaligned), wideOut1(m, misaligned),
                        wideOut2(m, misaligned);
                    Buffer narrowA(a, misaligned), narrowB(b, misaligned), narrowOut1(m, misaligned),
                        narrowOut2(m, misaligned);
                    run(k, wideA.data(), wideB.data(), wideOut1.data(), wideOut2.data());
                    run(narrow, narrowA.data(), narrowB.data(), narrowOut1.data(), narrowOut2.data());
                    // The inputs are compared as well as the outputs: for the calls that work in
                    // place they hold the result, and for the others they show that both tables
                    // left them alike.
                    EXPECT_EQ(wideA.values(), narrowA.values()) << kernel;
                    EXPECT_EQ(wideB.values(), narrowB.values()) << kernel;
                    EXPECT_EQ(wideOut1.values(), narrowOut1.values()) << kernel;
                    EXPECT_EQ(wideOut2.values(), narrowOut2.values()) << kernel;
                    EXPECT_TRUE(wideOut1.guardsIntact() && wideOut2.guardsIntact() && wideA.guardsIntact()
                        && wideB.guardsIntact())
                        << kernel;
                };
                using T = const VectorKernelTable&;
                same("VectorScale",
                    [&](T t, float* x, float*, float*, float*) { t.VectorScale(x, n, kGain); });
                same("VectorScaleCopy",
                    [&](T t, float* x, float*, float* o, float*) { t.VectorScaleCopy(x, o, n, kGain); });
                same("VectorMix", [&](T t, float* x, float*, float* o, float*) { t.VectorMix(x, o, n); });
                same("VectorScaleMix",
                    [&](T t, float* x, float*, float* o, float*) { t.VectorScaleMix(x, o, n, kGain); });
                same("VectorMonoToStereoPan", [&](T t, float* x, float*, float* o1, float* o2) {
                    t.VectorMonoToStereoPan(x, o1, o2, n, kLeft, kRight);
                });
                same("VectorStereoToStereoPan", [&](T t, float* x, float* y, float* o1, float* o2) {
                    t.VectorStereoToStereoPan(x, y, o1, o2, n, kLeft, kRight);
                });
                same("VectorStereoToStereoPan in place", [&](T t, float* x, float* y, float*, float*) {
                    t.VectorStereoToStereoPan(x, y, x, y, n, kLeft, kRight);
                });
                same("VectorStereoToStereoCrossPan", [&](T t, float* x, float* y, float* o1, float* o2) {
                    t.VectorStereoToStereoCrossPan(x, y, o1, o2, n, kLL, kRR, kLR, kRL);
                });
                // Here each output is also an input. Both new samples depend on both old ones, so
                // a kernel has to load left and right before it stores either.
                same("VectorStereoToStereoCrossPan in place", [&](T t, float* x, float* y, float*, float*) {
                    t.VectorStereoToStereoCrossPan(x, y, x, y, n, kLL, kRR, kLR, kRL);
                });
                same("VectorLinearFadeCopy", [&](T t, float* x, float*, float* o, float*) {
                    t.VectorLinearFadeCopy(x, o, n, kFadeStart, kFadeEnd);
                });
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(VectorKernels, PlainEntriesGoThroughTheSelectedTable)
{
    alignas(16) float source[20], destination[20];
    for (int i = 0; i < 20; ++i)
        source[i] = float(i), destination[i] = 1.0f;
    VectorMix(source, destination, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(destination[i], 1.0f + float(i));
}

} // namespace

// The 256-bit and 512-bit deinterleaves against the 128-bit one, whose results the numpy
// references pin: the same samples for counts around every block size, with each buffer at every
// float offset from a 64-byte boundary, nothing written outside the count, and nothing said about alignment
// (the stretch ops split a source at any frame on the render thread).
namespace
{

constexpr float kDeInterleaveGuard = 12345.0f;
constexpr size_t kSlack = 16; // floats: every offset within 64 bytes

// n floats at offset floats past a 64-byte boundary, guards all around.
class OffsetBuffer
{
public:
    // The offset must stay below kSlack. Storage at 48 mod 64 needs 16 bytes, so 4 floats, to
    // reach the boundary, and an offset of 5 makes that 9. At most 15 + 15 = 30 of the 32 spare
    // floats lie in front, which leaves at least 2 guards behind the values.
    OffsetBuffer(size_t n, size_t offset)
        : m_storage(n + 2 * kSlack, kDeInterleaveGuard)
        , m_size(n)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(m_storage.data());
        m_offset = (64 - address % 64) % 64 / sizeof(float) + offset;
    }
    float* data() { return m_storage.data() + m_offset; }
    std::vector<float> values() const
    {
        return { m_storage.begin() + m_offset, m_storage.begin() + m_offset + m_size };
    }
    size_t guards() const
    {
        // Counts over the whole storage, so it covers both sides of the values at once. After a
        // full write it is exactly 2 * kSlack: a stray write lowers it, and a sample left
        // unwritten raises it.
        return size_t(std::count(m_storage.begin(), m_storage.end(), kDeInterleaveGuard));
    }

private:
    std::vector<float> m_storage;
    size_t m_size;
    size_t m_offset = 0;
};

void ExpectSameDeInterleave(
    const VectorKernelTable& wide, UInt32 n, size_t inOffset, size_t firstOffset, size_t secondOffset)
{
    OffsetBuffer source(2 * n, inOffset);
    // The values are all different, so a sample in the wrong place shows, and they stay far below
    // the guard value, which guards() relies on.
    for (UInt32 i = 0; i < 2 * n; ++i)
        source.data()[i] = float(i) * 0.5f - 7.0f;
    OffsetBuffer wideFirst(n, firstOffset), wideSecond(n, secondOffset);
    OffsetBuffer narrowFirst(n, firstOffset), narrowSecond(n, secondOffset);
    wide.VectorDeInterleave2(source.data(), wideFirst.data(), wideSecond.data(), n);
    gSIMDVectorKernels.VectorDeInterleave2(source.data(), narrowFirst.data(), narrowSecond.data(), n);
    ASSERT_EQ(wideFirst.values(), narrowFirst.values());
    ASSERT_EQ(wideSecond.values(), narrowSecond.values());
    // Checks the narrow result against the source itself, so that two tables making the same
    // mistake with the second channel would not pass by agreeing.
    for (UInt32 i = 0; i < n; ++i)
        ASSERT_EQ(narrowSecond.data()[i], source.data()[2 * i + 1]) << i;
    // Every float outside the count keeps its guard.
    EXPECT_EQ(wideFirst.guards(), 2 * kSlack);
    EXPECT_EQ(wideSecond.guards(), 2 * kSlack);
}

} // namespace

TEST(VectorKernels, WideDeInterleaveMatchesTheNarrowOneAtEveryCountAndAlignment)
{
    const UInt32 counts[] = { 0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 63,
        64, 65, 511, 512, 513 };
    bool ranOne = false;
    testing::internal::CaptureStderr();
    for (const auto& wide : wideTables()) {
        if (!wide.runs)
            continue;
        ranOne = true;
        for (UInt32 n : counts) {
            // A failed ASSERT in ExpectSameDeInterleave leaves only that function. Testing
            // HasFatalFailure here stops the loops, so one broken kernel doesn't repeat its
            // failure for hundreds of offsets.
            for (size_t inOffset = 0; inOffset < kSlack && !HasFatalFailure(); ++inOffset) {
                // Each first offset is paired with itself and with (3 * offset + 1) % 16, which is
                // always a different one. Offset 5, for example, goes with 5 and with 16 % 16 = 0.
                for (size_t firstOffset = 0; firstOffset < kSlack && !HasFatalFailure(); ++firstOffset) {
                    // The second output at another offset than the first, and at the same.
                    for (size_t secondOffset : { firstOffset, (firstOffset * 3 + 1) % kSlack }) {
                        SCOPED_TRACE(testing::Message()
                            << wide.name << ", " << n << " frames, offsets " << inOffset << "/" << firstOffset
                            << "/" << secondOffset);
                        ExpectSameDeInterleave(*wide.table, n, inOffset, firstOffset, secondOffset);
                    }
                }
            }
        }
    }
    // Here the captured text is checked, not dropped: the wide deinterleaves and the 128-bit one
    // they are compared with must all stay silent at any alignment.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Without this, a processor that runs neither table would report a pass although nothing was
    // compared.
    if (!ranOne)
        LW_DESIGN_SKIP() << "this processor has neither AVX2 nor AVX-512";
}
