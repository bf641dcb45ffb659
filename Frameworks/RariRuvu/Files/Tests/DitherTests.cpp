// Dither: set-up, quantisation to the word length, the filter sets by rate, repeatable noise, and
// where modes 1 to 3 put their noise in the spectrum, against the flat dither of sox.

#include "AllocationCounter.h"
#include "CPOWrDither.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using loop::CPOWrDither;

namespace
{

// Samples that reach both ends of the 32-bit range and everything between.
std::vector<SInt32> testSignal(std::size_t count)
{
    // The fixed seed makes the samples the same in every run, so outputs computed from separate
    // calls can be compared exactly.
    std::mt19937 random(7);
    std::vector<SInt32> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<SInt32>(random());
    // The first three samples are overwritten with both extremes and zero, so count must be at
    // least 3. The eight-bit test relies on the maximum being at index 0 and the minimum at index
    // 1.
    samples[0] = INT32_MAX;
    samples[1] = INT32_MIN;
    samples[2] = 0;
    return samples;
}

// Runs the whole input through a fresh instance in a single call, so the result depends on the
// arguments alone and can serve as a reference for other ways of calling process.
std::vector<UInt32> dithered(
    UInt32 seed, UInt32 bits, UInt32 mode, SInt32 rate, const std::vector<SInt32>& in)
{
    CPOWrDither dither(seed);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so needs a
    // function returning void.
    EXPECT_EQ(dither.setup(bits, mode, rate), CPOWrDither::kSetupOK);
    std::vector<UInt32> out(in.size());
    dither.process(in.data(), out.data(), SInt32(in.size()));
    return out;
}

} // namespace

TEST(Dither, SetupAnswersTheFirstCheckThatFailsAndChangesNothingThen)
{
    struct Case {
        UInt32 bits, mode;
        SInt32 rate;
        UInt32 status;
    };
    // Each limit is tried from both sides: 7 and 25 bits are refused, 8 and 24 accepted; modes 0
    // and 7 refused, 1 and 6 accepted; 43999 and 98001 Hz refused, 44000 and 98000 accepted. Rows
    // with several bad values fix the order of the checks: 7 bits with mode 0 at 1 Hz answers 1,
    // not 2 or 3.
    const Case cases[] = {
        { 7, 1, 48000, 1 },
        { 25, 1, 48000, 1 },
        { 7, 0, 1, 1 }, // the word length is checked first
        { 16, 0, 48000, 2 },
        { 16, 7, 48000, 2 },
        { 16, 7, 1, 2 }, // then the mode
        { 16, 1, 43999, 3 },
        { 16, 1, 98001, 3 },
        { 24, 6, 98000, 0 },
        { 8, 1, 44000, 0 },
        { 16, 2, 44100, 0 },
    };
    for (const Case& c : cases) {
        CPOWrDither dither(11);
        EXPECT_EQ(dither.setup(c.bits, c.mode, c.rate), c.status)
            << c.bits << " bits, mode " << c.mode << ", " << c.rate;
        if (c.status != CPOWrDither::kSetupOK) {
            // Each case has a new instance, so these are the values from construction. A refused
            // set-up must leave them alone: an all-ones mask clears no bits and a half of 0 adds
            // nothing.
            EXPECT_EQ(dither.mask(), 0xFFFFFFFFu);
            EXPECT_EQ(dither.half(), 0);
        }
    }
}

TEST(Dither, SixteenBitOutputHasItsLowHalfClearInEveryFixedPointMode)
{
    const std::vector<SInt32> in = testSignal(20000);
    for (UInt32 mode : { 1u, 2u, 3u }) {
        for (SInt32 rate : { 44100, 96000 }) {
            CPOWrDither dither(13);
            ASSERT_EQ(dither.setup(16, mode, rate), CPOWrDither::kSetupOK);
            // Keeping 16 of 32 bits makes one output step 2^16 = 65536. Half a step is 32768, and
            // the mask clears the 16 bits below the step.
            EXPECT_EQ(dither.half(), 32768);
            EXPECT_EQ(dither.mask(), 0xFFFF0000u);
            std::vector<UInt32> out(in.size());
            dither.process(in.data(), out.data(), SInt32(in.size()));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i] & 0xFFFFu, 0u) << "mode " << mode << " at " << rate << ", sample " << i;
        }
    }
}

TEST(Dither, FullScaleInputStaysAtTheTopInsteadOfWrapping)
{
    // Constant full scale leaves no headroom: noise added upwards would overflow 32 bits and
    // change the sign unless the sum is limited.
    const std::vector<SInt32> positive(4096, INT32_MAX);
    const std::vector<SInt32> negative(4096, INT32_MIN);
    for (UInt32 mode : { 1u, 2u, 3u }) {
        const std::vector<UInt32> top = dithered(17, 16, mode, 44100, positive);
        const std::vector<UInt32> bottom = dithered(17, 16, mode, 44100, negative);
        // The bounds below would also accept an output that stays a little under full scale
        // throughout, so at least one sample must reach 0x7FFF0000, the highest 16-bit value.
        bool reachedTop = false;
        for (std::size_t i = 0; i < top.size(); ++i) {
            // Dither may take a step or two off, never wrap round to the bottom.
            ASSERT_GE(SInt32(top[i]), SInt32(0x7FF00000)) << "mode " << mode << ", sample " << i;
            // 0x80100000 is 16 steps of 65536 above the lowest value. A sample that wrapped would
            // be large and positive and fail here.
            ASSERT_LE(SInt32(bottom[i]), SInt32(0x80100000)) << "mode " << mode << ", sample " << i;
            reachedTop = reachedTop || top[i] == 0x7FFF0000u;
        }
        EXPECT_TRUE(reachedTop) << "mode " << mode;
    }
}

TEST(Dither, RateChoosesTheFilterSetAbove59999Hz)
{
    struct Case {
        UInt32 mode;
        SInt32 rate;
        SInt32 order;
        SInt32 first, last; // the first and last coefficients used (b0, b1 in mode 1)
    };
    // Each mode is set up one hertz apart on both sides of the limit. In modes 2 and 3 the higher
    // rate halves the order, from 4 to 2 and from 8 to 4.
    const Case cases[] = {
        { 2, 60000, 2, 554319214, 119453777 },
        { 2, 59999, 4, 389231409, 16106127 },
        { 3, 60000, 4, 764630340, 55131273 },
        { 3, 59999, 8, 591293245, 31604785 },
        { 1, 60000, 0, 1199369615, 296889613 },
        { 1, 59999, 0, 840012386, 391969452 },
    };
    for (const Case& c : cases) {
        CPOWrDither dither(19);
        ASSERT_EQ(dither.setup(16, c.mode, c.rate), CPOWrDither::kSetupOK);
        // A filter of order n uses coefficients 0 to n, so its last one is at index n. Mode 1
        // reports order 0 yet uses two values, hence the fixed index 1.
        const int lastIndex = c.mode == 1 ? 1 : c.order;
        EXPECT_EQ(dither.order(), c.order) << "mode " << c.mode << " at " << c.rate;
        EXPECT_EQ(dither.shapingCoefficients()[0], c.first) << "mode " << c.mode << " at " << c.rate;
        EXPECT_EQ(dither.shapingCoefficients()[lastIndex], c.last) << "mode " << c.mode << " at " << c.rate;
        // There are nine places, enough for order 8. Those past the last used one must be 0; for
        // mode 3 at 59999 Hz none are left and the loop does nothing.
        for (int k = lastIndex + 1; k < 9; ++k)
            EXPECT_EQ(dither.shapingCoefficients()[k], 0)
                << "mode " << c.mode << " at " << c.rate << ", h" << k;
    }
}

TEST(Dither, FloatingPointModesQuantiseToEightBitsAtAnyWordLength)
{
    const std::vector<SInt32> in = testSignal(10000);
    for (UInt32 mode : { 4u, 5u, 6u }) {
        for (UInt32 bits : { 8u, 16u, 24u }) {
            // The word length must have no effect here: even with 24 bits asked for, the low 24
            // bits of each sample come out clear.
            const std::vector<UInt32> out = dithered(23, bits, mode, 48000, in);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i] & 0xFFFFFFu, 0u) << "mode " << mode << ", " << bits << " bits, sample " << i;
            // The top byte follows the input: full scale stays within a step of the ends.
            EXPECT_GE(SInt32(out[0]) >> 24, 126) << "mode " << mode;
            // Sample 1 was INT32_MIN. Shifting right by 24 leaves the signed top byte, which is
            // -128 at the bottom, so -127 allows one step.
            EXPECT_LE(SInt32(out[1]) >> 24, -127) << "mode " << mode;
        }
    }
}

TEST(Dither, OneSeedGivesOneOutputAndInstancesAreIndependent)
{
    const std::vector<SInt32> in = testSignal(5000);
    for (UInt32 mode = 1; mode <= 6; ++mode) {
        // A second instance working in between must not change the first one's noise.
        CPOWrDither first(29), second(29), other(31);
        ASSERT_EQ(first.setup(16, mode, 44100), CPOWrDither::kSetupOK);
        ASSERT_EQ(second.setup(16, mode, 44100), CPOWrDither::kSetupOK);
        ASSERT_EQ(other.setup(16, mode, 44100), CPOWrDither::kSetupOK);
        std::vector<UInt32> a(in.size()), b(in.size()), c(in.size());
        // One instance gets 2000 and then 3000 samples, the other all 5000 at once. Equal outputs
        // show that the state carries over between calls and that block sizes do not matter.
        first.process(in.data(), a.data(), 2000);
        other.process(in.data(), c.data(), SInt32(in.size()));
        first.process(in.data() + 2000, a.data() + 2000, SInt32(in.size()) - 2000);
        second.process(in.data(), b.data(), SInt32(in.size()));
        EXPECT_EQ(a, b) << "mode " << mode;
        // A different seed must give a different output, or the equality above would also hold for
        // a dither without any noise.
        EXPECT_NE(a, c) << "mode " << mode;
    }
}

TEST(Dither, ProcessWorksInPlaceAllocatesNothingAndIgnoresEmptyCounts)
{
    const std::vector<SInt32> in = testSignal(1000);
    for (UInt32 mode = 1; mode <= 6; ++mode) {
        const std::vector<UInt32> expected = dithered(37, 12, mode, 96000, in);
        CPOWrDither dither(37);
        ASSERT_EQ(dither.setup(12, mode, 96000), CPOWrDither::kSetupOK);
        std::vector<SInt32> buffer = in;
        std::vector<UInt32> untouched(4, 0xABCDEF01u);
        // Opened only after the vectors and the set-up, so that just the three process calls are
        // counted.
        lwtest::AllocationScope scope;
        // The empty calls come before the real one on purpose: if they drew any noise, the
        // in-place result would no longer match the expected output.
        dither.process(buffer.data(), untouched.data(), 0);
        dither.process(buffer.data(), untouched.data(), -5);
        dither.process(buffer.data(), reinterpret_cast<UInt32*>(buffer.data()), SInt32(buffer.size()));
        // The count is read first, because the checks after it build vectors, which allocate while
        // the scope is still open.
        EXPECT_EQ(scope.count(), 0u) << "mode " << mode;
        EXPECT_EQ(untouched, std::vector<UInt32>(4, 0xABCDEF01u)) << "mode " << mode;
        // Copying the signed samples into unsigned ones keeps their bit patterns, as the
        // conversion is modulo 2^32.
        EXPECT_EQ(std::vector<UInt32>(buffer.begin(), buffer.end()), expected) << "mode " << mode;
    }
}

namespace
{

// Fractions of the noise energy (output minus input) below 4 kHz and above 8 kHz, from averaged
// Hann-windowed spectra of the raw files.
const char* kBandScript = R"(
import sys
import numpy as np
rate = 44100
reference = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64) / 2.0**31
for path in sys.argv[2:]:
    out = np.fromfile(path, dtype='<i2').astype(np.float64) / 2.0**15
    noise = out - reference[:len(out)]
    size = 4096
    window = np.hanning(size)
    spectrum = np.zeros(size // 2 + 1)
    for start in range(0, len(noise) - size + 1, size // 2):
        spectrum += np.abs(np.fft.rfft(noise[start:start + size] * window)) ** 2
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    total = spectrum.sum()
    print(spectrum[freqs < 4000].sum() / total, spectrum[freqs > 8000].sum() / total)
)";

double rmsLevel(const std::string& path)
{
    // sox writes its statistics to standard error, so that is redirected into the captured output.
    const std::string stats = lwtest::commandOutput("sox '" + path + "' -n stats 2>&1");
    std::istringstream lines(stats);
    for (std::string line; std::getline(lines, line);) {
        // The label is 10 characters long; std::stod skips the spaces after it and reads the first
        // number.
        if (line.rfind("RMS lev dB", 0) == 0)
            return std::stod(line.substr(10));
    }
    ADD_FAILURE() << stats;
    return 0;
}

} // namespace

TEST(Dither, ShapedModesMoveTheNoiseAbove8kHzWhereFlatDitherSpreadsIt)
{
    lwtest::ScratchDir scratch;
    const std::string in = (scratch / "sine.wav").string();
    const std::string inRaw = (scratch / "sine.raw").string();
    lwtest::commandOutput(
        "sox -n -r 44100 -c 1 -b 32 -e signed-integer '" + in + "' synth 4 sine 1000 vol -60dB");
    lwtest::commandOutput("sox '" + in + "' -t s32 -L '" + inRaw + "'");
    const auto samples = lwtest::soxSamples<SInt32>(in, "s32");
    ASSERT_EQ(samples.size(), 4u * 44100u);

    std::vector<std::string> outputs;
    for (UInt32 mode : { 1u, 2u, 3u }) {
        const std::vector<UInt32> out = dithered(11, 16, mode, 44100, samples);
        const std::string raw32 = (scratch / ("mode" + std::to_string(mode) + ".s32")).string();
        const std::string wav = (scratch / ("mode" + std::to_string(mode) + ".wav")).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before sox reads it.
        std::ofstream(raw32, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * 4));
        // The low halves are 0: the 16-bit file holds the dithered samples exactly (-D: no dither of sox's
        // own).
        lwtest::commandOutput(
            "sox -t s32 -r 44100 -c 1 -L '" + raw32 + "' -D -b 16 -e signed-integer '" + wav + "'");
        outputs.push_back(wav);
    }
    const std::string flat = (scratch / "flat.wav").string();
    lwtest::commandOutput("sox '" + in + "' -b 16 '" + flat + "' dither");
    outputs.push_back(flat);

    std::string rawOutputs;
    for (const std::string& wav : outputs) {
        const std::string raw = wav + ".s16";
        lwtest::commandOutput("sox '" + wav + "' -t s16 -L '" + raw + "'");
        rawOutputs += " '" + raw + "'";
    }
    const std::string script = (scratch / "bands.py").string();
    std::ofstream(script) << kBandScript;
    // The script prints one line of two fractions for each path, in the order given, so reading
    // them in step with outputs pairs them correctly.
    std::istringstream bands(
        lwtest::commandOutput("/usr/bin/python3 '" + script + "' '" + inRaw + "'" + rawOutputs));

    const double inputLevel = rmsLevel(in);
    // The RMS level of a sine is 3.01 dB below its peak, so a peak of -60 dB gives about -63 dB.
    EXPECT_NEAR(inputLevel, -63.0, 0.1);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // A fraction is never negative, so a value of -1 left by missing script output fails the
        // check above 8 kHz.
        double below4k = -1, above8k = -1;
        bands >> below4k >> above8k;
        // Modes 1 to 3 were added to outputs first and the flat file last.
        const bool shaped = i < 3;
        SCOPED_TRACE(outputs[i]);
        std::cout << outputs[i].substr(outputs[i].rfind('/') + 1) << ": " << below4k
                  << " of the noise below 4 kHz, " << above8k << " above 8 kHz\n";
        if (shaped) {
            EXPECT_GT(above8k, 0.95);
            EXPECT_LT(below4k, 0.02);
        } else {
            // Noise spread evenly up to 22050 Hz has 14050 / 22050 = 0.64 of its energy above 8
            // kHz and 4000 / 22050 = 0.18 below 4 kHz; both lie within these tolerances.
            EXPECT_NEAR(above8k, 2.0 / 3.0, 0.08);
            EXPECT_NEAR(below4k, 1.0 / 6.0, 0.05);
        }
        // The sine keeps its level: the added noise lies far below it.
        EXPECT_NEAR(rmsLevel(outputs[i]), inputLevel, 0.5);
    }
}
