// The sound of DV frames: sample counts, packs, sample placement and the 12-bit mapping, on frames
// made in the test.

#include "DVFrameAccess.h"
#include "DVTestFrames.h"
#include "ToolOutput.h"
#include "ZRKNDVFrameMinder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Builds small DV frames in memory, runs the sound functions on them and compares the raw bytes or
// counts with values worked out by hand. Most tests follow one path: frameOf makes a blank frame,
// DVFrameInfoInit describes it, and a writer or reader then works on the buffer through that
// description, so the vector must outlive the info. A sequence is 12000 bytes in 80-byte blocks:
// six leading blocks, then one audio block at every sixteenth place. Audio block 3 therefore
// starts at (6 + 48) * 80 = 4320.
constexpr std::uint32_t kAudioBlock3 = (6 + 16 * 3) * 80;

TEST(DVPacking, TwelveBitMappingAtTheEdgesOfItsSegments)
{
    // The pairs sit on both sides of the places where the slope changes. Up to 511 a value passes
    // unchanged; 1024 gives (1024 >> 2) + 512 = 768. The negative side is shifted by one, since
    // the right shift rounds down: -1025 >> 2 is -257, and less 512 that makes -769.
    const std::pair<std::int16_t, std::int16_t> cases[]
        = { { 0, 0 }, { 511, 511 }, { 512, 512 }, { 1023, 767 }, { 1024, 768 }, { 32767, 2047 },
              { -512, -512 }, { -513, -513 }, { -1024, -768 }, { -1025, -769 }, { -32768, -2048 } };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DVAudio16To12Bit(in), out) << in;

    std::uint8_t packed[3];
    DVPack12BitPair(-32768, 32767, packed);
    // -2048 cannot be written: it becomes -2047 (0x801).
    EXPECT_EQ(packed[0], 0x80);
    // The first two bytes hold the upper eight bits of each word and the third holds both low
    // nibbles, the first sample's on top: 0x801 and 0x7FF become 80, 7F and 1F.
    EXPECT_EQ(packed[1], 0x7F);
    EXPECT_EQ(packed[2], 0x1F);
}

TEST(DVPacking, TwelveBitMappingOfEveryInputAgreesWithAnOutsideTable)
{
    // The script is handed to the shell between single quotes, so it must not contain one itself.
    // Python's >> rounds down for negative numbers, which the mapping relies on.
    const std::string python = R"(
import sys
segments = [(512, 1023, 1, 256), (1024, 2047, 2, 512), (2048, 4095, 3, 768), (4096, 8191, 4, 1024),
            (8192, 16383, 5, 1280), (16384, 32767, 6, 1536)]
def compand(x):
    if -512 <= x <= 511:
        return x
    for low, high, shift, base in segments:
        if low <= x <= high:
            return (x >> shift) + base
        if -high - 1 <= x <= -low - 1:
            return (x >> shift) - base
sys.stdout.write(" ".join(str(compand(x)) for x in range(-32768, 32768)))
)";
    std::istringstream expected(lwtest::commandOutput("python3 -c '" + python + "'"));
    int mismatches = 0;
    // The counter is an int because a 16-bit one could never reach 32768 and the loop would not
    // end.
    for (int x = -32768; x < 32768; ++x) {
        // If the script prints too few words, want stays 0 and the remaining inputs show up as
        // mismatches. Only the first four are reported one by one.
        int want = 0;
        expected >> want;
        if (DVAudio16To12Bit(std::int16_t(x)) != want && ++mismatches < 5)
            ADD_FAILURE() << x << " gives " << DVAudio16To12Bit(std::int16_t(x)) << ", not " << want;
    }
    EXPECT_TRUE(expected.good() || expected.eof());
    EXPECT_EQ(mismatches, 0);
}

TEST(DVPacking, SamplesPerFrameFollowTheCycles)
{
    struct Case {
        std::int32_t rate;
        bool is525;
        std::uint32_t frames;
        std::uint32_t total; // over the cycle
        std::vector<std::uint32_t> first;
    };
    // At 30000/1001 frames a second, 48 kHz gives 1601.6 samples a frame, so whole counts fit only
    // over five frames: 1600 + 4 * 1602 = 8008. The 625-line rates divide evenly by 25, so their
    // cycle is a single frame.
    const Case cases[] = {
        { kDVRate48k, true, 5, 8008, { 1600, 1602, 1602, 1602, 1602, 1600 } },
        { kDVRate32k, true, 15, 16016, { 1066, 1068, 1068, 1068, 1068, 1068, 1068, 1066, 1068 } },
        { kDVRate44k, true, 100, 147147, { 1472, 1471, 1472 } },
        { kDVRate48k, false, 1, 1920, { 1920, 1920 } },
        { kDVRate44k, false, 1, 1764, { 1764 } },
        { kDVRate32k, false, 1, 1280, { 1280 } },
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, c.is525);
        const DVFrameInfo info = DVFrameInfoInit(frame.data(), std::uint32_t(frame.size()));
        // The position is both input and output: each call reads the place in the cycle and moves
        // it on. It must be kept from frame to frame and start at 0 for a new stream.
        std::uint16_t position = 0;
        std::vector<std::uint32_t> seen;
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            seen.push_back(DVAudioSamplesForFrame(info, c.rate, &position));
            total += seen.back();
        }
        EXPECT_EQ(total, c.total) << c.rate;
        EXPECT_EQ(position, 0) << "the cycle comes round";
        // The expected list may run past one cycle, so the index wraps: the sixth entry for 48 kHz
        // is compared with frame 0 again.
        for (std::size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(seen[i % seen.size()], c.first[i]) << c.rate << " frame " << i;
    }
    // The odd ones out of the 44.1 kHz cycle.
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, true);
    const DVFrameInfo info = DVFrameInfoInit(frame.data(), std::uint32_t(frame.size()));
    // Strict alternation of 1472 and 1471 would give 147150 over 100 frames, three more than
    // 147147. These three even positions take 1471 instead and remove the surplus.
    for (std::uint16_t at : { 22, 46, 70 }) {
        std::uint16_t position = at;
        EXPECT_EQ(DVAudioSamplesForFrame(info, kDVRate44k, &position), 1471u) << at;
    }
    // For an unknown code the answer is 90 / 30 = 3 and the position stays where it was, so a bad
    // rate does not disturb a running cycle.
    std::uint16_t untouched = 3;
    EXPECT_EQ(DVAudioSamplesForFrame(info, 90, &untouched), 3u) << "an unreasonable code answers code / 30";
    EXPECT_EQ(untouched, 3);
}

TEST(DVPacking, LargestFrameSizes)
{
    // These are upper limits for sizing buffers, above the usual counts: 1643 against 1602 for the
    // largest 525-line rate. An unknown code gives 0.
    const std::uint32_t want525[] = { 1116, 1515, 1643 }, want625[] = { 1327, 1805, 1959 };
    for (std::int32_t rate = 0; rate < 3; ++rate) {
        EXPECT_EQ(DVMaxAudioSamplesPerFrame(rate, true), want525[rate]);
        EXPECT_EQ(DVMaxAudioSamplesPerFrame(rate, false), want625[rate]);
    }
    EXPECT_EQ(DVMaxAudioSamplesPerFrame(7, true), 0u);
}

TEST(DVPacking, PacksOfANtsc48kFrame)
{
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, true);
    const DVFrameInfo info = DVFrameInfoInit(frame.data(), std::uint32_t(frame.size()));
    DVWriteAAUXPacks(info, kDVRate48k, 16, 2, 1602);
    for (std::uint32_t i = 0; i < 10; ++i) {
        // Even sequences carry the source pack in audio block 3 and odd ones in block 0, with the
        // control pack one block later. The extra 3 skips the block's identification bytes.
        const std::uint8_t* source = &frame[i * kDVSequenceBytes + (6 + 16 * (i % 2 ? 0 : 3)) * 80 + 3];
        const std::uint8_t* control = &frame[i * kDVSequenceBytes + (6 + 16 * (i % 2 ? 1 : 4)) * 80 + 3];
        // The count is stored as the excess over the smallest frame allowed for the rate: 1602 -
        // 1580 = 22. The third byte becomes 1 from sequence 5 on, where the second channel lies.
        EXPECT_EQ(std::vector<int>(source, source + 5),
            (std::vector<int> { 0x50, 22 | 0x40, i >= 5 ? 1 : 0, 0xC0, 0xC0 }))
            << "sequence " << i;
        EXPECT_EQ(
            std::vector<int>(control, control + 5), (std::vector<int> { 0x51, 0x03, 0xCF, 0xA0, 0xFF }));
    }
    // The starting values of -1 make it visible whether the reader really wrote its outputs.
    std::int32_t rate = -1, bits = -1, channels = -1;
    std::uint32_t samples = 0;
    EXPECT_EQ(DVReadAudioInfo(info, &rate, &bits, &channels, &samples), 1);
    EXPECT_EQ(rate, kDVRate48k);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(samples, 1602u);

    std::vector<std::uint8_t> pal50 = frameOf(kDVFormatDVCPRO50, false);
    const DVFrameInfo palInfo = DVFrameInfoInit(pal50.data(), std::uint32_t(pal50.size()));
    ASSERT_EQ(palInfo.format, kDVFormatDVCPRO50);
    DVWriteAAUXPacks(palInfo, kDVRate32k, 12, 4, 1280);
    const std::uint8_t* source = &pal50[kAudioBlock3 + 3];
    // Here the smallest frame is 1264 samples, so 1280 is stored as 16. The last byte holds the
    // frequency code from bit 3 up, 2 for 32 kHz, and 1 in the low bits for 12-bit sound.
    EXPECT_EQ(std::vector<int>(source, source + 5),
        (std::vector<int> { 0x50, 16 | 0x40, 0x30, 0xE2, 0xC0 | 2 << 3 | 1 }));
    const std::uint8_t* control = &pal50[(6 + 16 * 4) * 80 + 3];
    EXPECT_EQ(std::vector<int>(control, control + 5), (std::vector<int> { 0x51, 0x3C, 0xCF, 0xE4, 0xFF }));
    EXPECT_EQ(DVReadAudioInfo(palInfo, &rate, &bits, &channels, &samples), 1);
    EXPECT_EQ(rate, kDVRate32k);
    EXPECT_EQ(bits, 12);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(samples, 1280u);
}

TEST(DVPacking, ReadingAFrameWithoutASourcePackLeavesTheOutputs)
{
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, true);
    const DVFrameInfo info = DVFrameInfoInit(frame.data(), std::uint32_t(frame.size()));
    std::int32_t rate = -1, bits = -1, channels = -1;
    std::uint32_t samples = 7;
    // A result of 1 does not prove that a pack was found: a blank frame also gives 1 and leaves
    // the outputs alone. Callers have to set them beforehand.
    EXPECT_EQ(DVReadAudioInfo(info, &rate, &bits, &channels, &samples), 1);
    EXPECT_EQ(rate, -1);
    EXPECT_EQ(samples, 7u);
    frame[kAudioBlock3 + 3] = 0x50;
    frame[kAudioBlock3 + 7] = 0xC0 | 5 << 3; // no such frequency
    EXPECT_EQ(DVReadAudioInfo(info, &rate, &bits, &channels, &samples), 0);
    // The buffer still holds the bad pack at byte 4323, but the stated length of 100 ends before
    // it. The answer is 1 and not 0, so the length decides what is read.
    const DVFrameInfo tiny = DVFrameInfoInit(frame.data(), 100);
    EXPECT_EQ(DVReadAudioInfo(tiny, &rate, &bits, &channels, &samples), 1);
    EXPECT_EQ(rate, -1);
}

TEST(DVPacking, MostNegativeSampleIsWrittenAsTheNearestValidWord)
{
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, true);
    const DVFrameInfo info = DVFrameInfoInit(frame.data(), std::uint32_t(frame.size()));
    const std::int16_t block[] = { -32768, 0x1234 };
    DVWriteAudioSamples(info, block, 1, 16, 2, 1);
    // Sample 0 lies in sequence 0, audio block 0, byte 8; its second channel five sequences on.
    const std::uint32_t at = 6 * 80 + 8;
    // In 16-bit DV sound 0x8000 marks an error, so -32768 goes out as 0x8001, high byte first.
    // Byte 8 follows three identification bytes and a five-byte pack.
    EXPECT_EQ(frame[at], 0x80);
    EXPECT_EQ(frame[at + 1], 0x01);
    EXPECT_EQ(frame[at + 60000], 0x12);
    EXPECT_EQ(frame[at + 60001], 0x34);
}

TEST(DVPacking, DropFrameCountsBecomeNonDropCounts)
{
    // Two numbers are dropped each minute except every tenth. 1802, the first number of minute
    // one, loses 2; 18000, ten full minutes, loses 9 * 2 = 18.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = { { 0, 0 }, { 1798, 1798 }, { 1799, 1798 },
        { 1800, 1798 }, { 1802, 1800 }, { 3599, 3596 }, { 17982, 17964 }, { 18000, 17982 } };
    for (const auto& [dropFrame, nonDrop] : cases)
        EXPECT_EQ(ZRKNDVFrameMinder::SubtractDropFrameAdjustment(dropFrame), nonDrop) << dropFrame;
}

} // namespace
