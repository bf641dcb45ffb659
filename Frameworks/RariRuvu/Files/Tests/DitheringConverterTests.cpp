// The dithering converter: every channel dithered by its own dither between two conversions,
// channel counts beyond eight, blocks carried on, its limits and its real-time promise.

#include "AllocationCounter.h"
#include "CDitheringConverter.h"
#include "CPOWrDither.h"
#include "RurizeTestSupport.h"

#include "MixerAPI.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

// The rate is fixed at 44100 and must agree with the one in ditheredChannel, because the dither
// picks its filters by rate.
AudioStreamBasicDescription format(UInt32 channels, UInt32 sampleType, UInt16 bits)
{
    AudioStreamBasicDescription description {};
    EXPECT_EQ(
        QZStreamFormatBuildDescription(channels, 44100, sampleType, false, true, bits, &description), noErr);
    return description;
}

// Float samples on the 16-bit grid, so that the 32-bit integers between the conversions are exact.
std::vector<float> floatInput(UInt32 channels, UInt32 frames)
{
    // Seeding with the channel count gives each layout its own input, the same in every run.
    std::mt19937 random(channels);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<float> in(std::size_t(channels) * frames);
    for (float& s : in)
        s = float(sample(random)) / 32768.0f;
    return in;
}

// What dither `seed` in mode 2 makes of channel c, read back as 16-bit samples.
std::vector<SInt16> ditheredChannel(const std::vector<float>& in, UInt32 channels, UInt32 c, UInt32 seed)
{
    const std::size_t frames = in.size() / channels;
    std::vector<SInt32> column(frames);
    // Picks channel c out of the interleaved frames and scales by 2^31. A sample of n / 32768
    // becomes n * 65536, so -1.0 gives exactly -2147483648 and the largest, 32767 / 32768, gives
    // 2147418112, which still fits.
    for (std::size_t f = 0; f < frames; ++f)
        column[f] = SInt32(std::lrint(double(in[f * channels + c]) * 2147483648.0));
    loop::CPOWrDither dither(seed);
    EXPECT_EQ(dither.setup(16, 2, 44100), loop::CPOWrDither::kSetupOK);
    std::vector<UInt32> out(frames);
    dither.process(column.data(), out.data(), SInt32(frames));
    std::vector<SInt16> result(frames);
    // At 16 bits the low half is clear, so the shift loses nothing: 0xFFFF0000 is -65536 and
    // becomes -1.
    for (std::size_t f = 0; f < frames; ++f)
        result[f] = SInt16(SInt32(out[f]) >> 16);
    return result;
}

} // namespace

TEST(DitheringConverter, DithersEveryChannelWithItsOwnPrimeSeededDither)
{
    // Channels from the ninth on take the primes after the first eight.
    const UInt32 seeds[] = { 11, 13, 17, 19, 23, 29, 31, 37, 41, 43 };
    const UInt32 frames = 3000;
    // Eight channels use up the first eight seeds; ten go beyond them.
    for (UInt32 channels : { 2u, 8u, 10u }) {
        const std::vector<float> in = floatInput(channels, frames);
        loop::CDitheringConverter converter(format(channels, kQZSamplesAreFloat, 32),
            format(channels, kQZSamplesAreSignedInteger, 16), 16, 2, 2048);
        // Two blocks: the dithers carry their state from one to the next.
        std::vector<SInt16> out(std::size_t(channels) * frames);
        converter.convert(in.data(), out.data(), 2048);
        // The converter takes at most 2048 frames a call, so the remaining 952 go in a second one.
        // Offsets count samples, not frames, hence the factor of channels.
        converter.convert(in.data() + std::size_t(channels) * 2048, out.data() + std::size_t(channels) * 2048,
            frames - 2048);
        for (UInt32 c = 0; c < channels; ++c) {
            // The reference dithers the channel in one call, so equality also shows that the split
            // into blocks leaves no trace. Channel 0 is compared with seed 11, channel 9 with 43.
            const std::vector<SInt16> expected = ditheredChannel(in, channels, c, seeds[c]);
            std::vector<SInt16> channel(frames);
            for (UInt32 f = 0; f < frames; ++f)
                channel[f] = out[std::size_t(f) * channels + c];
            EXPECT_EQ(channel, expected) << channels << " channels, channel " << c;
        }
    }
}

TEST(DitheringConverter, ConvertAllocatesNothing)
{
    const std::vector<float> in = floatInput(2, 1024);
    std::vector<SInt16> out(2 * 1024);
    loop::CDitheringConverter converter(
        format(2, kQZSamplesAreFloat, 32), format(2, kQZSamplesAreSignedInteger, 16), 16, 3, 1024);
    // A first conversion outside the scope keeps anything allocated on first use out of the count.
    converter.convert(in.data(), out.data(), 1024);
    lwtest::AllocationScope scope;
    converter.convert(in.data(), out.data(), 1024);
    // A block much shorter than the limit must not allocate either.
    converter.convert(in.data(), out.data(), 17);
    EXPECT_EQ(scope.count(), 0u);
}

TEST(DitheringConverter, RefusesWhatItCannotDo)
{
    const std::vector<float> in = floatInput(2, 1025);
    // One frame more than the converter's limit of 1024. The fill value shows afterwards that the
    // refused call wrote nothing.
    std::vector<SInt16> out(2 * 1025, 0x1234);
    loop::CDitheringConverter converter(
        format(2, kQZSamplesAreFloat, 32), format(2, kQZSamplesAreSignedInteger, 16), 16, 2, 1024);
    lwtest::expectFailure(
        [&] { converter.convert(in.data(), out.data(), 1025); }, 1, "Too many frames requested.");
    EXPECT_EQ(out, std::vector<SInt16>(2 * 1025, 0x1234));

    AudioStreamBasicDescription compressed = format(2, kQZSamplesAreSignedInteger, 16);
    // With another format ID the description no longer means linear PCM, though its other fields
    // still do.
    compressed.mFormatID = 'aac ';
    for (bool inputSide : { true, false }) {
        // The constructor itself must throw, whichever side has the compressed format. Type and
        // message are fixed, while any nonzero error code is accepted.
        const rurize::CException e = lwtest::caught([&] {
            const AudioStreamBasicDescription pcm = format(2, kQZSamplesAreFloat, 32);
            loop::CDitheringConverter(
                inputSide ? compressed : pcm, inputSide ? pcm : compressed, 16, 2, 1024);
        });
        EXPECT_EQ(e.getType(), 1);
        EXPECT_NE(e.getError(), 0);
        EXPECT_STREQ(e.getMessage(), "error: Could not create audio converter.");
    }
}
