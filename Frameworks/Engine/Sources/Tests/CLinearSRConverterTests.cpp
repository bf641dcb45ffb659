/*
 * Runs a stateful linear-interpolation rate converter over ramp input, where the left sample at
 * any frame equals its frame number, so an interpolated result reads directly as a fractional
 * input position. The converter keeps a running output position from which its input position
 * follows. The tests ask it how much input a request needs, pass a buffer whose first frame is the
 * one at inputPosition(), then check the samples and how far the positions moved.
 */
#include "CLinearSRConverter.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using loop::CLinearSRConverter;

// Stereo input whose frame f holds (f, 100 + f).
std::vector<float> rampStereo(int frames)
{
    std::vector<float> samples(2 * std::size_t(frames));
    for (int f = 0; f < frames; ++f) {
        samples[2 * f] = float(f);
        samples[2 * f + 1] = 100.0f + float(f);
    }
    return samples;
}

// The step between output frames is inputRate / outputRate. For 44100 to 58800 it is 0.75, so
// output frame 2 reads position 1.5, the mean of input frames 1 and 2.
TEST(CLinearSRConverterTests, ConvertsByLinearInterpolation)
{
    struct Case {
        const char* name;
        double inputRate, outputRate;
        int outputFrames;
        std::vector<float> expectedLeft; // right is 100 more
    };
    const Case cases[] = {
        { "halving takes every other frame", 48000, 24000, 2, { 0, 2 } },
        { "doubling puts means between frames", 44100, 88200, 4, { 0, 0.5f, 1, 1.5f } },
        { "equal rates copy", 44100, 44100, 3, { 0, 1, 2 } },
        { "three quarters", 44100, 58800, 3, { 0, 0.75f, 1.5f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLinearSRConverter converter(c.inputRate, c.outputRate);
        const auto input = rampStereo(8);
        // The ramp never yields -1, so a frame left unwritten fails the comparison.
        std::vector<float> output(2 * std::size_t(c.outputFrames), -1.0f);
        ASSERT_EQ(converter.convert(2, input.data(), 8, output.data(), c.outputFrames), c.outputFrames);
        for (int i = 0; i < c.outputFrames; ++i) {
            EXPECT_FLOAT_EQ(output[2 * i], c.expectedLeft[i]) << i;
            EXPECT_FLOAT_EQ(output[2 * i + 1], 100.0f + c.expectedLeft[i]) << i;
        }
        EXPECT_EQ(converter.outputPosition(), std::uint64_t(c.outputFrames));
    }
}

TEST(CLinearSRConverterTests, ShortInputStopsEarlyAndAdvancesByWhatWasMade)
{
    CLinearSRConverter converter(48000, 24000);
    EXPECT_EQ(converter.inputFramesNeeded(4), 8u); // frames 0 … 6 and the one after 6
    const auto input = rampStereo(5);
    std::vector<float> output(8, -1.0f);
    // Output frames 0 and 1 read input 0–1 and 2–3; frame 2 would need input 5.
    EXPECT_EQ(converter.convert(2, input.data(), 5, output.data(), 4), 2);
    EXPECT_EQ(converter.outputPosition(), 2u);
    // Two frames made at a step of 2 consume four input frames, although five were supplied. The
    // caller must pass frame 4 again.
    EXPECT_EQ(converter.inputPosition(), 4u);
    EXPECT_EQ(output[4], -1.0f) << "nothing written past what was made";
    // The next call starts at input frame 4.
    const auto next = rampStereo(8);
    // Eight floats into a stereo buffer is frame 4, which leaves four frames to read.
    EXPECT_EQ(converter.convert(2, next.data() + 8, 4, output.data(), 1), 1);
    EXPECT_FLOAT_EQ(output[0], 4.0f);
    EXPECT_EQ(converter.convert(2, input.data(), 0, output.data(), 0), 0);
    EXPECT_EQ(converter.convert(2, input.data(), 0, output.data(), -3), 0);
    EXPECT_EQ(converter.outputPosition(), 3u);
}

TEST(CLinearSRConverterTests, InputRangesCoverEveryFrameTheOutputReads)
{
    // start and count describe a range of output frames, the expected values the input range it
    // reads.
    struct Case {
        double inputRate, outputRate;
        std::uint64_t start, count, expectedStart, expectedCount;
    };
    const Case cases[] = {
        { 44100, 44100, 10, 10, 10, 11 }, { 48000, 24000, 10, 10, 20, 20 }, // 20 … 38 and the frame after
        { 24000, 48000, 10, 10, 5, 6 }, { 44100, 44100, 0, 0, 0, 0 }, // empty range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputRate << " -> " << c.outputRate << " at " << c.start);
        CLinearSRConverter converter(c.inputRate, c.outputRate);
        // inputRangeFor rewrites both arguments in place, so it works on copies. At 24000 to
        // 48000, outputs 10 … 19 read positions 5 … 9.5, which takes input frames 5 … 10, six in
        // all.
        std::uint64_t start = c.start, count = c.count;
        EXPECT_EQ(converter.inputRangeFor(start, count), c.expectedCount);
        EXPECT_EQ(start, c.expectedStart);
        EXPECT_EQ(count, c.expectedCount);
    }
    CLinearSRConverter converter(44100, 44100);
    EXPECT_EQ(converter.inputFramesNeeded(0), 0u);
}

TEST(CLinearSRConverterTests, PositionsBeyondThirtyOneBitsConvertAsNearTheStart)
{
    // Past 2^31 frames (13.5 hours at 44.1 kHz) a 32-bit index would turn negative.
    const auto input = rampStereo(8);
    for (double outputRate : { 88200.0, 44100.0, 22050.0 }) {
        SCOPED_TRACE(outputRate);
        CLinearSRConverter early(44100, outputRate), late(44100, outputRate);
        early.setOutputPosition(4);
        // At these ratios 2^32 output frames span a whole number of input frames, so both
        // converters have the same fraction and must give identical samples. The low 32 bits also
        // match, so a truncated position would show only in the outputPosition() check below.
        late.setOutputPosition((std::uint64_t(1) << 32) + 4);
        std::vector<float> a(6), b(6);
        const std::int32_t needed = std::int32_t(early.inputFramesNeeded(3));
        EXPECT_EQ(late.inputFramesNeeded(3), std::uint32_t(needed));
        EXPECT_EQ(early.convert(2, input.data(), needed, a.data(), 3), 3);
        EXPECT_EQ(late.convert(2, input.data(), needed, b.data(), 3), 3);
        EXPECT_EQ(a, b);
        EXPECT_EQ(late.outputPosition(), (std::uint64_t(1) << 32) + 7);
    }
    CLinearSRConverter converter(44100, 88200);
    converter.setOutputPosition((std::uint64_t(1) << 31) + 5);
    // Half of 2^31 + 5 is 2^30 + 2.5, and the position reported is the whole part.
    EXPECT_EQ(converter.inputPosition(), (std::uint64_t(1) << 30) + 2);
    std::vector<float> out(2);
    EXPECT_EQ(converter.convert(2, input.data(), 2, out.data(), 1), 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f); // as at output position 5: halfway between frames 2 and 3
}

TEST(CLinearSRConverterTests, FirstFrameOfACallNeverReadsBeforeItsInput)
{
    // Rates whose ratio has no exact binary form; every call starts at inputPosition().
    CLinearSRConverter converter(48000, 44100);
    const auto input = rampStereo(1200);
    std::vector<float> output(2 * 512);
    // Opened after both vectors are allocated, so that the final count covers only the conversion
    // loop.
    lwtest::AllocationScope scope;
    // Counted apart from the converter, so that drift in its own position would show.
    std::uint64_t expectedFrame = 0;
    for (int call = 0; call < 200; ++call) {
        const std::uint64_t first = converter.inputPosition();
        const auto needed = std::int32_t(converter.inputFramesNeeded(511));
        ASSERT_LE(needed, 1200);
        // Each call gets the same ramp, rebased so that its frame 0 is input frame `first`.
        ASSERT_EQ(converter.convert(2, input.data(), needed, output.data(), 511), 511);
        // Subtracting in double keeps the fraction: by the last calls positions exceed 100000,
        // where float spacing is coarser than the 1e-3 tolerance. On the second call 511 * 48000 /
        // 44100 is about 556.19, so with first at 556 the output should be about 0.19.
        const float expected = float(double(expectedFrame) * 48000 / 44100 - double(first));
        EXPECT_NEAR(output[0], expected, 1e-3) << "call " << call;
        expectedFrame += 511;
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
