// Stream descriptions for linear PCM from plain values, and the formats that cannot be described.

#include "MixerAPI.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Checks what QZStreamFormatBuildDescription writes for linear PCM and when it refuses. One table
// sets inputs beside the flags and frame size they must produce; a second lists sample kinds and
// widths that must fail and leave the description unchanged. Both tests fill the description with
// a byte pattern first, so a field that is skipped, or touched on refusal, shows up.
struct Case {
    UInt32 channels;
    Float64 rate;
    UInt32 sampleType;
    bool bigEndian;
    bool interleaved;
    UInt16 bits;
    UInt32 flags;
    UInt32 bytesPerFrame;
};

} // namespace

TEST(StreamFormatDescription, DescribesEachSampleKind)
{
    // Bytes per frame is channels * bits / 8 when interleaved: 2 * 24 / 8 = 6 and 6 * 64 / 8 = 48.
    // The first row is not interleaved, so a frame covers one channel, 32 / 8 = 4, and flag 0x20
    // is set.
    const Case cases[] = {
        { 2, 44100.0, kQZSamplesAreFloat, false, false, 32, 0x29, 4 }, // the engine's own format
        { 2, 44100.0, kQZSamplesAreSignedInteger, true, true, 16, 0xE, 4 }, // 16-bit AIFF samples
        { 2, 48000.0, kQZSamplesAreSignedInteger, false, true, 24, 0xC, 6 },
        { 2, 44100.0, 7, false, true, 8, 0x8, 2 }, // unsigned 8-bit
        { 6, 96000.0, kQZSamplesAreFloat, false, true, 64, 0x9, 48 },
        { 0, 0.0, kQZSamplesAreSignedInteger, false, true, 0, 0xC, 0 }, // nothing else is checked
    };
    for (const Case& c : cases) {
        AudioStreamBasicDescription d;
        std::memset(&d, 0xA5, sizeof d);
        ASSERT_EQ(0,
            QZStreamFormatBuildDescription(
                c.channels, c.rate, c.sampleType, c.bigEndian, c.interleaved, c.bits, &d));
        EXPECT_EQ(c.rate, d.mSampleRate);
        EXPECT_EQ(UInt32(kAudioFormatLinearPCM), d.mFormatID);
        EXPECT_EQ(c.flags, d.mFormatFlags) << c.channels << " " << c.bits;
        EXPECT_EQ(c.bytesPerFrame, d.mBytesPerFrame);
        EXPECT_EQ(c.bytesPerFrame, d.mBytesPerPacket);
        EXPECT_EQ(1u, d.mFramesPerPacket);
        EXPECT_EQ(c.channels, d.mChannelsPerFrame);
        EXPECT_EQ(UInt32(c.bits), d.mBitsPerChannel);
        EXPECT_EQ(0u, d.mReserved);
    }
}

TEST(StreamFormatDescription, RefusedFormatsLeaveTheDescriptionUntouched)
{
    struct Refused {
        UInt32 sampleType;
        UInt16 bits;
    };
    const Refused cases[]
        = { { kQZSamplesAreFloat, 24 }, { kQZSamplesAreSignedInteger, 12 }, { kQZSamplesAreFloat, 16 } };
    for (const Refused& c : cases) {
        AudioStreamBasicDescription d;
        std::memset(&d, 0xA5, sizeof d);
        AudioStreamBasicDescription before = d;
        // Refusal depends on type and width together: 24 bits pass as signed integer in the table
        // above, yet fail as float.
        EXPECT_EQ(-10868, QZStreamFormatBuildDescription(1, 44100.0, c.sampleType, false, true, c.bits, &d));
        EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
    }
    EXPECT_EQ(-50, QZStreamFormatBuildDescription(2, 44100.0, kQZSamplesAreFloat, false, true, 32, nullptr));
}
