// Samples per video frame: the NTSC cycles, plain rates, negative frames and the way back from a
// sample to its frame, checked against exact rational arithmetic.

#include "ZRKNAudioUtility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// lengths holds the expected sample counts of consecutive frames from firstFrame on, so a row can
// begin in mid-cycle or below zero.
struct LengthCase {
    std::int32_t framebase;
    bool ntsc;
    double rate;
    std::int32_t firstFrame;
    std::vector<std::uint32_t> lengths;
};

// NTSC frames have whole lengths that average out to a fractional one. At 30 and 48000 a frame
// lasts 48000 * 1001 / 30000 = 1601.6 samples, so 1602, 1601, 1602, 1601, 1602 add up to 8008 over
// five frames and the sixth begins the cycle again.
TEST(SamplesPerFrame, FrameLengthsFollowTheCycleOrTheRate)
{
    const LengthCase cases[] = {
        { 30, true, 48000, 0, { 1602, 1601, 1602, 1601, 1602, 1602 } },
        { 24, true, 48000, 0, { 2002, 2002, 2002 } },
        { 30, true, 44100, 22, { 1471, 1471, 1472 } },
        { 30, true, 32000, 0, { 1068, 1067, 1068 } },
        { 25, false, 48000, 0, { 1920, 1920 } },
        { 30, false, 44100, 7, { 1470, 1470 } },
        { 30, true, 48000, -2, { 1601, 1602 } },
    };
    for (const LengthCase& c : cases) {
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // The index is made signed first; added as size_t, it would turn a firstFrame of -2
            // into a huge unsigned number.
            const auto frame = c.firstFrame + std::int32_t(i);
            EXPECT_EQ(
                ZRKNAudioUtility::audioSamplesPerVideoFrame(frame, c.framebase, c.ntsc, c.rate), c.lengths[i])
                << c.framebase << (c.ntsc ? " NTSC at " : " at ") << c.rate << ", frame " << frame;
        }
    }
}

// A negative frame starts at the negated start of its positive twin: frame 6 starts at 8008 + 1602
// = 9610, so frame -6 starts at -9610.
TEST(SamplesPerFrame, FirstSamplesOfFramesMirrorBelowZero)
{
    struct Case {
        std::int32_t frame;
        double first;
    } const cases[]
        = { { 0, 0 }, { 1, 1602 }, { 5, 8008 }, { 7, 11211 }, { -1, -1602 }, { -5, -8008 }, { -6, -9610 } };
    for (const Case& c : cases)
        EXPECT_EQ(ZRKNAudioUtility::soundSampleFromFrame(c.frame, 30, true, 48000), c.first) << c.frame;
}

// The answer is the longest frame of the cycle, not the rounded average: 44100 at 30 NTSC averages
// 1471.47 samples, yet some frames take 1472.
TEST(SamplesPerFrame, LargestFrame)
{
    struct Case {
        double rate;
        std::int32_t framebase;
        bool ntsc;
        std::uint32_t largest;
    } const cases[] = {
        { 48000, 30, true, 1602 },
        { 48000, 24, true, 2002 },
        { 44100, 30, true, 1472 },
        { 48000, 25, false, 1920 },
        { 96000, 30, true, 3204 },
        { 44100, 30, false, 1470 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZRKNAudioUtility::maxAudioSamplesPerVideoFrameForAudioRate(c.rate, c.framebase, c.ntsc),
            c.largest)
            << c.rate << " " << c.framebase;
}

// The remainder is the sample's offset into the frame found: with 1920 a frame, sample 1921 is
// offset 1 in frame 1. The 44100 row passes a whole cycle of 100 frames, 147147 samples, and one
// frame of 1472.
TEST(SamplesPerFrame, SampleToFrameAndRemainder)
{
    struct Case {
        double sample;
        double rate;
        std::int32_t framebase;
        bool ntsc;
        std::int32_t frame;
        double remainder;
    } const cases[] = {
        { 8008, 48000, 30, true, 5, 0 },
        { 1601, 48000, 30, true, 0, 1601 },
        { 1602, 48000, 30, true, 1, 0 },
        { 147147 + 1472, 44100, 30, true, 101, 0 },
        { 1921, 48000, 25, false, 1, 1 },
    };
    for (const Case& c : cases) {
        // No row expects -1, so a call that leaves the remainder unwritten fails.
        double remainder = -1;
        EXPECT_EQ(ZRKNAudioUtility::soundFrameFromSample(c.sample, c.rate, c.framebase, c.ntsc, &remainder),
            c.frame)
            << c.sample;
        EXPECT_NEAR(remainder, c.remainder, 1e-9) << c.sample;
    }
    EXPECT_EQ(ZRKNAudioUtility::soundFrameFromSample(100, 48000, 0, false), 0)
        << "a frame base of 0 answers a limit";
}

// With a fifth argument the first is a count of frames, and the result is the length of that many
// frames ending just before the phase frame. Phase 0 reaches below zero: frames -2 and -1 give
// 1601 + 1602.
TEST(SamplesPerFrame, PhaseFrameSpansEndAtThePhase)
{
    // Two frames ending at frame 5 cover frames 3 and 4: 8008 - 4805.
    EXPECT_EQ(ZRKNAudioUtility::soundSampleFromFrame(2, 30, true, 48000, 5), 3203);
    EXPECT_EQ(ZRKNAudioUtility::soundSampleFromFrame(1, 30, true, 48000, 2), 1601);
    EXPECT_EQ(ZRKNAudioUtility::soundSampleFromFrame(2, 30, true, 48000, 0), 3203);
    EXPECT_EQ(ZRKNAudioUtility::soundSampleFromFrame(0, 30, true, 48000, 5), 0);
}

// Exact: frame f of an NTSC rate starts at f * rate * 1001 / (framebase * 1000) samples.
TEST(SamplesPerFrame, CyclesStayWithinASampleAndAHalfOfExactTime)
{
    struct Case {
        std::int32_t framebase;
        std::int64_t rate;
        // Frames until the exact start is a whole sample again: 15 at 32000, as 15 * 32000 * 1001
        // / 30000 = 16016.
        std::int32_t cycleFrames;
    } const cases[] = { { 24, 48000, 1 }, { 30, 48000, 5 }, { 30, 32000, 15 }, { 30, 44100, 100 } };
    for (const Case& c : cases) {
        const std::int64_t den = std::int64_t(c.framebase) * 1000;
        for (std::int32_t f = -10000; f <= 10000; ++f) {
            const double first = ZRKNAudioUtility::soundSampleFromFrame(f, c.framebase, true, double(c.rate));
            const auto scaled = std::int64_t(first) * den;
            const std::int64_t exact = std::int64_t(f) * c.rate * 1001;
            // Both sides are scaled by den and doubled, so the limit of 1.5 samples is checked in
            // integers.
            ASSERT_LE(std::llabs(scaled - exact) * 2, 3 * den) << c.rate << " frame " << f;
            if (f % c.cycleFrames == 0) {
                ASSERT_EQ(scaled, exact) << c.rate << " frame " << f;
            }
        }
    }
}

TEST(SamplesPerFrame, RatesWithoutACycleRoundEachFrame)
{
    for (std::int32_t f = -10000; f <= 10000; ++f) {
        const double first = ZRKNAudioUtility::soundSampleFromFrame(f, 30, true, 96000);
        // 96000 * 1001 / 30000 = 3203.2 per frame: never halfway, so rounding is plain.
        const std::int64_t num = std::int64_t(f) * 96000 * 1001;
        const std::int64_t den = 30000;
        // Rounds the magnitude to the nearest sample, and the sign is put back afterwards: frame 3
        // is 9609.6, so 9610, and frame -3 is -9610.
        const std::int64_t magnitude = (std::llabs(num) * 2 + den) / (2 * den);
        ASSERT_EQ(std::int64_t(first), num < 0 ? -magnitude : magnitude) << f;
        const std::uint32_t length = ZRKNAudioUtility::audioSamplesPerVideoFrame(f, 30, true, 96000);
        ASSERT_TRUE(length == 3203 || length == 3204) << f;
    }
}

TEST(SamplesPerFrame, EveryFrameStartMapsBackToItsFrame)
{
    struct Case {
        std::int32_t framebase;
        double rate;
    } const cases[] = { { 24, 48000 }, { 30, 48000 }, { 30, 32000 }, { 30, 44100 } };
    for (const Case& c : cases) {
        // 250 frames take in two full runs of even the longest cycle, 100 frames at 44100.
        for (std::int32_t f = 0; f < 250; ++f) {
            const double first = ZRKNAudioUtility::soundSampleFromFrame(f, c.framebase, true, c.rate);
            double remainder = -1;
            ASSERT_EQ(ZRKNAudioUtility::soundFrameFromSample(first, c.rate, c.framebase, true, &remainder), f)
                << c.rate << " frame " << f;
            ASSERT_EQ(remainder, 0);
            // The sample just before a start belongs to the previous frame; frame 0 is left out
            // because that sample would be negative.
            if (f > 0) {
                ASSERT_EQ(
                    ZRKNAudioUtility::soundFrameFromSample(first - 1, c.rate, c.framebase, true), f - 1);
            }
        }
    }
}

} // namespace
