// Sample-format conversion at equal rates: exact round trips, channel maps, properties, statuses.

#include <AudioToolbox/AudioConverter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Every descriptor here treats a packet as a single frame, so the packet and frame sizes match.
// With the non-interleaved flag those sizes cover one channel, because each buffer then carries
// one channel: three channels of 3-byte samples give 9 bytes interleaved but 3 planar.
AudioStreamBasicDescription pcm(
    UInt32 channels, UInt32 bits, UInt32 bytesPerSample, UInt32 flags, Float64 rate = 44100.0)
{
    // The zero start also clears the reserved field, which matters because PropertyErrors compares
    // a whole descriptor with memcmp.
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket
        = (flags & kAudioFormatFlagIsNonInterleaved) ? bytesPerSample : bytesPerSample * channels;
    return f;
}

// A sample's width and its container are kept apart because they can differ: 24 bits may sit in 4
// bytes and 12 bits in 2. Where they do, kHigh decides which end of the container holds the value.
struct FormatCase {
    const char* name;
    UInt32 bits;
    UInt32 bytesPerSample;
    UInt32 flags; // without the interleaving flag
};

constexpr UInt32 kSigned = kAudioFormatFlagIsSignedInteger;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kFloat = kAudioFormatFlagIsFloat;
constexpr UInt32 kPacked = kAudioFormatFlagIsPacked;
constexpr UInt32 kHigh = kAudioFormatFlagIsAlignedHigh;

// Several tests below pick entries by position (2, 3, 5, 6, 7, 12 and 15), so a new format belongs
// at the end; inserting one earlier would silently change what those tests cover. The names become
// test name suffixes, so they must be unique and contain no spaces or punctuation.
const FormatCase kFormats[] = {
    { "U8", 8, 1, kPacked },
    { "S8", 8, 1, kSigned | kPacked },
    { "S16LE", 16, 2, kSigned | kPacked },
    { "S16BE", 16, 2, kSigned | kPacked | kBig },
    { "U16LE", 16, 2, kPacked },
    { "S24LE", 24, 3, kSigned | kPacked },
    { "S24BE", 24, 3, kSigned | kPacked | kBig },
    { "S24In32High", 24, 4, kSigned | kHigh },
    { "S12In16BEHigh", 12, 2, kSigned | kHigh | kBig },
    { "S24In32Low", 24, 4, kSigned },
    { "S32LE", 32, 4, kSigned | kPacked },
    { "S32BE", 32, 4, kSigned | kPacked | kBig },
    { "F32LE", 32, 4, kFloat | kPacked },
    { "F32BE", 32, 4, kFloat | kPacked | kBig },
    { "F64LE", 64, 8, kFloat | kPacked },
    { "F64BE", 64, 8, kFloat | kPacked | kBig },
};

// Writes one sample the way the format stores it; integers are given as signed values.
void storeSample(const FormatCase& f, uint8_t* p, int64_t intValue, double floatValue)
{
    uint64_t raw;
    // Floats are taken by bit pattern through memcpy, and intValue is ignored for them; the
    // integer branch in turn ignores floatValue.
    if (f.flags & kFloat) {
        if (f.bits == 32) {
            float v = float(floatValue);
            uint32_t r;
            std::memcpy(&r, &v, 4);
            raw = r;
        } else
            std::memcpy(&raw, &floatValue, 8);
    } else {
        // Half of the range, which is also the offset of the unsigned formats: for U8 it is 128,
        // so -128 is stored as 0, 0 as 128 and 127 as 255.
        const int64_t half = int64_t(1) << (f.bits - 1);
        raw = (f.flags & kSigned) ? uint64_t(intValue) : uint64_t(intValue + half);
        // Drops the sign bits above the sample width. The 64-bit case is split off because
        // shifting a 64-bit value by 64 is undefined.
        raw &= (f.bits == 64 ? ~0ULL : ((1ULL << f.bits) - 1));
        // A wider container is filled in one of two ways. High alignment shifts the value up and
        // leaves zeros below, so -1 in S12In16BEHigh becomes 0xFFF0. Low alignment repeats the
        // sign above the value, so -1 in S24In32Low becomes 0xFFFFFFFF. The round trip compares
        // these padding bits too.
        if (f.flags & kHigh)
            raw <<= (f.bytesPerSample * 8 - f.bits);
        else if ((f.flags & kSigned) && intValue < 0 && f.bytesPerSample * 8 > f.bits)
            raw |= ~((1ULL << f.bits) - 1);
    }
    // Bytes are picked out by shifting, so the result does not depend on the byte order of the
    // host. For a 3-byte big-endian sample the shifts are 16, 8 and 0. Bits above the container
    // are never emitted.
    for (UInt32 i = 0; i < f.bytesPerSample; ++i) {
        const UInt32 shift = (f.flags & kBig) ? (f.bytesPerSample - 1 - i) * 8 : i * 8;
        p[i] = uint8_t(raw >> shift);
    }
}

// The float format that holds every sample of `f` exactly.
AudioStreamBasicDescription exactFloatFor(const FormatCase& f, UInt32 channels, bool nonInterleaved)
{
    // A 32-bit float has a 24-bit significand, so integers of up to 24 bits fit in it without
    // loss; 32-bit integers and 64-bit floats need a double.
    const bool wide = (f.flags & kFloat) ? f.bits == 64 : f.bits > 24;
    return pcm(channels, wide ? 64 : 32, wide ? 8 : 4,
        kFloat | kPacked | (nonInterleaved ? UInt32(kAudioFormatFlagIsNonInterleaved) : 0u));
}

// The read position of one pass over some input. feedInterleaved moves data and framesLeft
// forward, so a second pass needs a new Source.
struct Source {
    const uint8_t* data;
    UInt32 bytesPerFrame;
    UInt32 framesLeft;
    UInt32 channels;
    UInt32 maxPerCall;
};

// Hands the converter a pointer straight into the source memory, without copying, so that memory
// has to outlive the fill. When no frames are left it reports zero packets with noErr, which is
// how the input procedure signals the end of input.
OSStatus feedInterleaved(
    AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**, void* user)
{
    auto* s = static_cast<Source*>(user);
    // The smallest of what is asked for, what is left and the cap. With 10 frames left and a cap
    // of 4, requests of 4 or more are answered with 4, 4, 2 and then 0.
    const UInt32 n = std::min({ *packets, s->framesLeft, s->maxPerCall });
    list->mBuffers[0].mData = const_cast<uint8_t*>(s->data);
    list->mBuffers[0].mDataByteSize = n * s->bytesPerFrame;
    list->mBuffers[0].mNumberChannels = s->channels;
    // Advances only after the old position has been stored in the list above.
    s->data += n * s->bytesPerFrame;
    s->framesLeft -= n;
    *packets = n;
    return noErr;
}

class FormatRoundTrip : public testing::TestWithParam<FormatCase>
{
};

// Builds random samples in the format together with the float values they stand for, converts to
// float and checks each value, then converts back and compares the bytes. The middle check is
// needed because two mistakes that cancel out would still pass a comparison of the bytes alone.
TEST_P(FormatRoundTrip, EveryFormatRoundTripsBitExactlyThroughFloat)
{
    const FormatCase& f = GetParam();
    constexpr UInt32 kChannels = 3, kFrames = 1500;
    // Seeding from the format gives each one its own data that is the same on every run, so a
    // failure can be repeated.
    std::mt19937_64 rng(f.bits * 131 + f.flags);
    std::vector<uint8_t> original(size_t(kFrames) * kChannels * f.bytesPerSample);
    std::vector<double> expected(size_t(kFrames) * kChannels);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (f.flags & kFloat) {
            // The range goes past full scale on purpose: a conversion from float to float must not
            // clip.
            double v = std::uniform_real_distribution<double>(-1.5, 1.5)(rng);
            // Rounds to float before the value is recorded, so that the expected number is the one
            // actually stored.
            if (f.bits == 32)
                v = double(float(v));
            storeSample(f, &original[i * f.bytesPerSample], 0, v);
            expected[i] = v;
        } else {
            const int64_t half = int64_t(1) << (f.bits - 1);
            int64_t v = std::uniform_int_distribution<int64_t>(-half, half - 1)(rng);
            // Random draws would rarely hit the ends of the range, so the first two samples are
            // forced to them; for 16 bits these are -32768 and 32767.
            if (i < 2)
                v = i == 0 ? -half : half - 1; // both extremes
            storeSample(f, &original[i * f.bytesPerSample], v, 0);
            // Full scale is a power of two, so the division is exact and can be compared without a
            // tolerance: -32768 gives -1.0 and 16384 gives 0.5.
            expected[i] = double(v) / double(half);
        }
    }

    for (bool nonInterleavedFloat : { false, true }) {
        SCOPED_TRACE(nonInterleavedFloat ? "planar float" : "interleaved float");
        const AudioStreamBasicDescription fmt = pcm(kChannels, f.bits, f.bytesPerSample, f.flags);
        const AudioStreamBasicDescription flt = exactFloatFor(f, kChannels, nonInterleavedFloat);
        AudioConverterRef toFloat = nullptr, back = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&fmt, &flt, &toFloat));
        ASSERT_EQ(noErr, AudioConverterNew(&flt, &fmt, &back));

        // Forward through the pull interface, in uneven pieces.
        const UInt32 bytesPerSample = flt.mBitsPerChannel / 8;
        // In the planar case this one block holds the channels one after another, kFrames samples
        // each; otherwise it holds whole frames.
        std::vector<uint8_t> floats(size_t(kFrames) * kChannels * bytesPerSample);
        // AudioBufferList declares room for a single buffer, so a list of three needs storage
        // sized for it.
        std::vector<uint8_t> listStorage(AudioBufferListByteSize(kChannels));
        auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
        // The procedure gives at most 77 frames a call while the fills ask for up to 400. Since 5
        // × 77 is 385, the first full fill needs at least six calls, and joins between input
        // pieces fall inside the output.
        Source src { original.data(), fmt.mBytesPerFrame, kFrames, kChannels, 77 };
        UInt32 done = 0;
        while (done < kFrames) {
            // Goes in as the number of frames wanted and comes back as the number delivered. The
            // 1500 frames split into three requests of 400 and one of 300 if each fill is
            // complete.
            UInt32 n = std::min<UInt32>(400, kFrames - done);
            // The list is set up again for each fill, since a fill writes the delivered byte
            // counts into it and the destination moves on by the frames already done.
            if (nonInterleavedFloat) {
                list->mNumberBuffers = kChannels;
                for (UInt32 c = 0; c < kChannels; ++c)
                    list->mBuffers[c] = { 1, n * bytesPerSample,
                        floats.data() + (size_t(c) * kFrames + done) * bytesPerSample };
            } else {
                list->mNumberBuffers = 1;
                list->mBuffers[0] = { kChannels, n * flt.mBytesPerFrame,
                    floats.data() + size_t(done) * flt.mBytesPerFrame };
            }
            ASSERT_EQ(
                noErr, AudioConverterFillComplexBuffer(toFloat, feedInterleaved, &src, &n, list, nullptr));
            // A fill that delivered nothing would leave done unchanged and the loop would never
            // end.
            ASSERT_GT(n, 0u);
            done += n;
        }
        for (UInt32 i = 0; i < kFrames; ++i)
            for (UInt32 c = 0; c < kChannels; ++c) {
                // Follows the two layouts of the block: frame 2 of channel 1 is at 1 × 1500 + 2 =
                // 1502 when planar and at 2 × 3 + 1 = 7 when interleaved.
                const size_t at = nonInterleavedFloat ? size_t(c) * kFrames + i : size_t(i) * kChannels + c;
                double got;
                // Widening a float to double loses nothing, so both widths can be compared exactly
                // against the same expected values.
                if (bytesPerSample == 8)
                    std::memcpy(&got, &floats[at * 8], 8);
                else {
                    float g;
                    std::memcpy(&g, &floats[at * 4], 4);
                    got = g;
                }
                ASSERT_EQ(expected[size_t(i) * kChannels + c], got) << "frame " << i << " channel " << c;
            }

        // And back, all at once.
        std::vector<uint8_t> restored(original.size(), 0xAA);
        for (UInt32 c = 0; c < (nonInterleavedFloat ? kChannels : 1u); ++c) {
            list->mNumberBuffers = nonInterleavedFloat ? kChannels : 1;
        }
        // The same list now describes input. It has to point at the start of each plane again,
        // because the last fill left it at the final piece.
        if (nonInterleavedFloat) {
            for (UInt32 c = 0; c < kChannels; ++c)
                list->mBuffers[c]
                    = { 1, kFrames * bytesPerSample, floats.data() + size_t(c) * kFrames * bytesPerSample };
        } else {
            list->mBuffers[0] = { kChannels, UInt32(floats.size()), floats.data() };
        }
        // The integer side is interleaved, so a list with its single built-in buffer is enough.
        AudioBufferList outList { 1, { { kChannels, UInt32(restored.size()), restored.data() } } };
        ASSERT_EQ(noErr, AudioConverterConvertComplexBuffer(back, kFrames, list, &outList));
        EXPECT_EQ(original, restored);
        AudioConverterDispose(toFloat);
        AudioConverterDispose(back);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip, testing::ValuesIn(kFormats),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Uses inputs whose right answers are known by hand: overshoot both ways, exact full scale, ties
// between two steps, and NaN.
TEST(AudioConverterFormats, FloatToIntegerRoundsHalfToEvenAndClips)
{
    const AudioStreamBasicDescription flt = pcm(1, 32, 4, kFloat | kPacked);
    const FormatCase targets[] = { { "S16LE", 16, 2, kSigned | kPacked },
        { "S16BE", 16, 2, kSigned | kPacked | kBig }, { "S24BE", 24, 3, kSigned | kPacked | kBig } };
    for (const FormatCase& target : targets) {
        SCOPED_TRACE(target.name);
        const AudioStreamBasicDescription to = pcm(1, target.bits, target.bytesPerSample, target.flags);
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&flt, &to, &c));
        const int64_t half = int64_t(1) << (target.bits - 1);
        // The size of one integer step as a float, 1/32768 for 16 bits. As a power of two it keeps
        // products such as 1.5 × step exact, so the ties below really are ties.
        const float step = 1.0f / float(half);
        // Both 1.5 and 2.5 steps go to 2, and -0.5 goes to 0, where rounding away from zero would
        // give 2, 3 and -1. 1.0 scales to half, one more than the largest value, and so clips to
        // half - 1, while -1.0 is representable as it is.
        const float in[] = { 2.0f, -2.0f, 1.0f, -1.0f, 1.5f * step, 2.5f * step, -0.5f * step, NAN, 0.0f };
        const int64_t expected[] = { half - 1, -half, half - 1, -half, 2, 2, 0, -half, 0 };
        constexpr int kCount = sizeof in / sizeof in[0];
        std::vector<uint8_t> out(kCount * target.bytesPerSample);
        // In: the room in the output buffer. Out: the bytes written.
        UInt32 size = UInt32(out.size());
        ASSERT_EQ(noErr, AudioConverterConvertBuffer(c, sizeof in, in, &size, out.data()));
        EXPECT_EQ(size, out.size());
        for (int i = 0; i < kCount; ++i) {
            uint64_t raw = 0;
            for (UInt32 b = 0; b < target.bytesPerSample; ++b) {
                // Reads the most significant byte first whatever the stored order, so the bytes 34
                // 12 of a little-endian sample give 0x1234.
                const UInt32 at = (target.flags & kBig) ? b : target.bytesPerSample - 1 - b;
                raw = (raw << 8) | out[size_t(i) * target.bytesPerSample + at];
            }
            // Flipping the sign bit and subtracting its weight extends the sign without depending
            // on the width: for 16 bits, 0xFFFE becomes 0x7FFE, and less 0x8000 that is -2.
            const int64_t value = (int64_t(raw) ^ half) - half; // sign-extended
            EXPECT_EQ(expected[i], value) << i;
        }
        AudioConverterDispose(c);
    }
}

// Interleaved float to packed integers of as many channels, as a recorder writes its files:
// every sample rounded half to even and clipped (NaN to the bottom), whatever the alignment of
// either side, the last sample included, and nothing written past it; a channel map that moves
// channels still moves them, and one that puts them back keeps them in place again.
TEST(AudioConverterFormats, InterleavedFloatToPackedIntegersKeepsEverySample)
{
    constexpr UInt32 kChannels = 3;
    constexpr UInt32 kFrames = 37; // not a whole number of any batch
    std::mt19937 random(7);
    // Reaches beyond full scale so that some of the random samples have to clip.
    std::uniform_real_distribution<float> spread(-1.25f, 1.25f);
    std::vector<float> samples(size_t(kChannels) * kFrames);
    for (float& x : samples)
        x = spread(random);
    const float specials[] = { NAN, INFINITY, -INFINITY, -0.0f, 1e-40f, 1.0f, -1.0f };
    // A spacing of five shares no factor with the three channels, so the special values fall on
    // all of them: indexes 0, 5 and 10 belong to channels 0, 2 and 1.
    for (size_t i = 0; i < std::size(specials); ++i)
        samples[i * 5] = specials[i];
    for (const FormatCase& target : { kFormats[2], kFormats[3], kFormats[5], kFormats[6] }) {
        SCOPED_TRACE(target.name);
        const int64_t half = int64_t(1) << (target.bits - 1);
        const AudioStreamBasicDescription from = pcm(kChannels, 32, 4, kFloat | kPacked);
        const AudioStreamBasicDescription to
            = pcm(kChannels, target.bits, target.bytesPerSample, target.flags);
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&from, &to, &c));
        // The reference result, worked out in double, where a float times a power of two is exact
        // and nearbyint therefore sees the true ties. It rounds half to even under the default
        // rounding mode. NaN is taken out first because clamp would let it through and converting
        // it to an integer is undefined. Samples are captured by reference, so the later changes
        // to the last one are seen.
        const auto expected = [&](size_t i) {
            const double x = double(samples[i]) * double(half);
            return std::isnan(x) ? -half
                                 : int64_t(std::nearbyint(std::clamp(x, double(-half), double(half - 1))));
        };
        // The first `frames` frames, both sides one byte off alignment, with marked bytes around
        // the output.
        const auto convert = [&](UInt32 frames) {
            const size_t count = size_t(frames) * kChannels;
            std::vector<uint8_t> in(count * 4 + 1);
            std::memcpy(in.data() + 1, samples.data(), count * 4);
            const size_t bytes = count * target.bytesPerSample;
            // One marked byte goes before the output and four after it; the size passed to the
            // converter counts none of them.
            std::vector<uint8_t> out(bytes + 5, 0xAA);
            UInt32 size = UInt32(bytes);
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // cannot be used in a lambda that returns one.
            EXPECT_EQ(noErr,
                AudioConverterConvertBuffer(c, UInt32(count * 4), in.data() + 1, &size, out.data() + 1));
            EXPECT_EQ(bytes, size);
            EXPECT_EQ(0xAA, out[0]);
            for (size_t b = bytes + 1; b < out.size(); ++b)
                EXPECT_EQ(0xAA, out[b]) << "written past the end at " << b;
            std::vector<int64_t> values(count);
            for (size_t i = 0; i < count; ++i) {
                uint64_t raw = 0;
                for (UInt32 b = 0; b < target.bytesPerSample; ++b) {
                    const UInt32 at = (target.flags & kBig) ? b : target.bytesPerSample - 1 - b;
                    raw = (raw << 8) | out[1 + i * target.bytesPerSample + at];
                }
                values[i] = (int64_t(raw) ^ half) - half;
            }
            return values;
        };
        // A map has one entry per output channel, naming the input channel it takes. Under rotate,
        // output 0 takes input 1, output 1 takes input 2 and output 2 takes input 0.
        const SInt32 identity[kChannels] = { 0, 1, 2 };
        const SInt32 rotate[kChannels] = { 1, 2, 0 };
        // The last sample, which is stored apart, on half steps either way; a sample count that
        // is a multiple of four and one that is not.
        for (const float last : { 0.5f, 1.5f, -2.5f }) {
            SCOPED_TRACE(last);
            // Puts the last sample at exactly this many integer steps; 0.5, 1.5 and -2.5 must come
            // out as 0, 2 and -2. It is only converted in the 37-frame runs (111 samples), as the
            // 36-frame runs (108 samples) stop before its frame.
            samples.back() = last / float(half);
            for (const SInt32* map : { identity, rotate, identity })
                for (const UInt32 frames : { kFrames, kFrames - 1 }) {
                    // The size is taken from identity because map is a pointer here and its own
                    // sizeof would be that of the pointer.
                    ASSERT_EQ(
                        noErr, AudioConverterSetProperty(c, kAudioConverterChannelMap, sizeof identity, map));
                    const std::vector<int64_t> values = convert(frames);
                    for (size_t i = 0; i < values.size(); ++i) {
                        // Start of the frame plus the mapped channel. With rotate, output sample 4
                        // is channel 1 of frame 1, so it comes from 3 + 2 = 5.
                        const size_t source = i - i % kChannels + size_t(map[i % kChannels]);
                        ASSERT_EQ(expected(source), values[i])
                            << "sample " << i << " of " << frames << " frames, from " << samples[source];
                    }
                }
        }
        AudioConverterDispose(c);
    }
}

TEST(AudioConverterFormats, ChannelMapPicksSourcesAndSilencesMinusOne)
{
    const AudioStreamBasicDescription in = pcm(3, 32, 4, kFloat | kPacked);
    const AudioStreamBasicDescription out = pcm(4, 32, 4, kFloat | kPacked);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
    // Output 0 takes input 2, output 1 is silent, and outputs 2 and 3 share input 0.
    const SInt32 map[4] = { 2, -1, 0, 0 };
    // Twelve bytes hold three entries, one too few for the four output channels.
    EXPECT_EQ(OSStatus(kAudioConverterErr_BadPropertySizeError),
        AudioConverterSetProperty(c, kAudioConverterChannelMap, 12, map));
    // The inputs are numbered 0 to 2, so 3 names a channel that does not exist.
    const SInt32 bad[4] = { 3, 0, 0, 0 };
    EXPECT_EQ(paramErr, AudioConverterSetProperty(c, kAudioConverterChannelMap, sizeof bad, bad));
    // Set after both refusals, which also shows that a rejected map does not stop a good one from
    // being accepted.
    ASSERT_EQ(noErr, AudioConverterSetProperty(c, kAudioConverterChannelMap, sizeof map, map));
    const float src[2 * 3] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    float dst[2 * 4];
    UInt32 size = sizeof dst;
    ASSERT_EQ(noErr, AudioConverterConvertBuffer(c, sizeof src, src, &size, dst));
    // The first frame 0.1, 0.2, 0.3 becomes 0.3, 0, 0.1, 0.1. The values are only moved between
    // equal sample formats, so they are compared exactly.
    const float expected[8] = { 0.3f, 0.0f, 0.1f, 0.1f, 0.6f, 0.0f, 0.4f, 0.4f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], dst[i]) << i;
    SInt32 readBack[4] = {};
    UInt32 readSize = sizeof readBack;
    ASSERT_EQ(noErr, AudioConverterGetProperty(c, kAudioConverterChannelMap, &readSize, readBack));
    EXPECT_EQ(0, std::memcmp(map, readBack, sizeof map));
    AudioConverterDispose(c);
}

// Between equal interleaved formats the bytes come through as they are, however the input is cut;
// a channel map that moves channels still moves them, and one that puts them back copies again.
TEST(AudioConverterFormats, EqualFormatsCopyUnlessTheChannelMapMovesChannels)
{
    for (const FormatCase& f : { kFormats[5], kFormats[7], kFormats[12], kFormats[15] }) {
        SCOPED_TRACE(f.name);
        const AudioStreamBasicDescription fmt = pcm(2, f.bits, f.bytesPerSample, f.flags);
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&fmt, &fmt, &c));
        constexpr UInt32 kFrames = 300;
        std::vector<uint8_t> original(size_t(kFrames) * fmt.mBytesPerFrame);
        for (UInt32 i = 0; i < 2 * kFrames; ++i) { // left and right differ in every frame
            // Left samples are zero or negative and right ones are above 1000, so a swap or a slip
            // by one sample shows up at once. The same value divided by 4096 stays inside full
            // scale for the float formats.
            const int64_t value = i % 2 ? 1000 + int64_t(i) : -int64_t(i);
            storeSample(f, &original[size_t(i) * f.bytesPerSample], value, double(value) / 4096.0);
        }
        // Each run starts a new Source, as the previous one has been used up, and converts with
        // whatever map is set on the converter at that moment. The 300 frames arrive in pieces of
        // at most 77.
        auto run = [&] {
            std::vector<uint8_t> out(original.size(), 0xAA);
            Source src { original.data(), fmt.mBytesPerFrame, kFrames, 2, 77 };
            AudioBufferList list { 1, { { 2, UInt32(out.size()), out.data() } } };
            UInt32 frames = kFrames;
            EXPECT_EQ(
                noErr, AudioConverterFillComplexBuffer(c, feedInterleaved, &src, &frames, &list, nullptr));
            EXPECT_EQ(kFrames, frames);
            EXPECT_EQ(out.size(), list.mBuffers[0].mDataByteSize);
            return out;
        };
        EXPECT_EQ(original, run());
        const SInt32 swap[2] = { 1, 0 };
        ASSERT_EQ(noErr, AudioConverterSetProperty(c, kAudioConverterChannelMap, sizeof swap, swap));
        const std::vector<uint8_t> swapped = run();
        // With the swap in force, slot k of a frame must hold the bytes of slot 1 - k of the same
        // frame in the original.
        for (UInt32 i = 0; i < kFrames; ++i)
            for (UInt32 k = 0; k < 2; ++k)
                ASSERT_EQ(0,
                    std::memcmp(&swapped[(size_t(i) * 2 + k) * f.bytesPerSample],
                        &original[(size_t(i) * 2 + 1 - k) * f.bytesPerSample], f.bytesPerSample))
                    << "frame " << i << " channel " << k;
        // A map stays in force until it is replaced, so the straight order has to be set
        // explicitly.
        const SInt32 same[2] = { 0, 1 };
        ASSERT_EQ(noErr, AudioConverterSetProperty(c, kAudioConverterChannelMap, sizeof same, same));
        EXPECT_EQ(original, run());
        AudioConverterDispose(c);
    }
}

// Planar float, as a file writer is handed it, to packed integers and to interleaved float:
// every sample rounded half to even and clipped (NaN to the bottom), a batch's worth and a part
// batch, channels moved or silenced by the map, nothing written past the end.
TEST(AudioConverterFormats, PlanarFloatEncodesEverySampleInPlaceOfTheMap)
{
    constexpr UInt32 kChannels = 3;
    constexpr UInt32 kFrames = 300; // a whole batch and a part one
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-1.25f, 1.25f);
    std::vector<float> planes[kChannels];
    for (auto& plane : planes) {
        plane.resize(kFrames);
        for (float& x : plane)
            x = spread(random);
    }
    // The last entry is half a step at 16 bits, a tie that must go to 0, but at 24 bits it is
    // exactly 128.
    const float specials[] = { NAN, INFINITY, -INFINITY, -0.0f, 1e-40f, 1.0f, -1.0f, 0.5f / 32768 };
    // Counts back from the final frame in steps of seven, taking the planes in turn: NaN goes to
    // plane 0 at frame 299 and the last value to plane 1 at frame 250. They are thus met near the
    // end of the long run, and the 5-frame run does not reach them.
    for (size_t i = 0; i < std::size(specials); ++i)
        planes[i % kChannels][kFrames - 1 - i * 7] = specials[i];
    const AudioStreamBasicDescription from
        = pcm(kChannels, 32, 4, kFloat | kPacked | kAudioFormatFlagIsNonInterleaved);
    std::vector<uint8_t> storage(AudioBufferListByteSize(kChannels));
    auto* inList = reinterpret_cast<AudioBufferList*>(storage.data());
    inList->mNumberBuffers = kChannels;
    for (UInt32 k = 0; k < kChannels; ++k)
        inList->mBuffers[k] = { 1, kFrames * 4, planes[k].data() };
    const SInt32 identity[kChannels] = { 0, 1, 2 };
    // Output 0 comes from plane 2, output 1 is silent and output 2 comes from plane 0, leaving
    // plane 1 unread.
    const SInt32 moved[kChannels] = { 2, -1, 0 };
    for (const FormatCase& target : { kFormats[2], kFormats[3], kFormats[5], kFormats[6], kFormats[12] }) {
        SCOPED_TRACE(target.name);
        const AudioStreamBasicDescription to
            = pcm(kChannels, target.bits, target.bytesPerSample, target.flags);
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&from, &to, &c));
        // The input list goes on describing 300 frames for the short run as well; the frame count
        // passed to the call is what limits it to 5.
        for (const SInt32* map : { identity, moved })
            for (const UInt32 frames : { kFrames, 5u }) {
                ASSERT_EQ(
                    noErr, AudioConverterSetProperty(c, kAudioConverterChannelMap, sizeof identity, map));
                const size_t bytes = size_t(frames) * to.mBytesPerFrame;
                std::vector<uint8_t> out(bytes + 4, 0xAA);
                AudioBufferList outList { 1, { { kChannels, UInt32(bytes), out.data() } } };
                ASSERT_EQ(noErr, AudioConverterConvertComplexBuffer(c, frames, inList, &outList));
                for (size_t b = bytes; b < out.size(); ++b)
                    ASSERT_EQ(0xAA, out[b]) << "written past the end at " << b;
                for (UInt32 i = 0; i < frames; ++i)
                    for (UInt32 k = 0; k < kChannels; ++k) {
                        // The test for a negative entry must come first, since -1 would otherwise
                        // index before the first plane.
                        const float x = map[k] < 0 ? 0.0f : planes[map[k]][i];
                        std::vector<uint8_t> want(target.bytesPerSample);
                        // Quantises in double as the interleaved test does. For the F32LE target
                        // storeSample ignores this integer and stores x itself, so float output is
                        // expected unrounded and unclipped.
                        const int64_t half = int64_t(1) << (target.bits - 1);
                        const double scaled = double(x) * double(half);
                        const int64_t value = std::isnan(scaled)
                            ? -half
                            : int64_t(std::nearbyint(std::clamp(scaled, double(-half), double(half - 1))));
                        storeSample(target, want.data(), value, x);
                        // Comparing bytes rather than numbers lets NaN be checked, which is
                        // unequal to itself, and tells -0.0 from 0.0.
                        ASSERT_EQ(0,
                            std::memcmp(want.data(),
                                &out[(size_t(i) * kChannels + k) * target.bytesPerSample],
                                target.bytesPerSample))
                            << "frame " << i << " channel " << k << " from " << x;
                    }
            }
        AudioConverterDispose(c);
    }
}

// No map is set here, so this pins down the default for one input channel and two outputs: both
// receive the same signal.
TEST(AudioConverterFormats, MonoSourceFeedsEveryOutputChannelByDefault)
{
    const AudioStreamBasicDescription in = pcm(1, 16, 2, kSigned | kPacked);
    const AudioStreamBasicDescription out
        = pcm(2, 32, 4, kFloat | kPacked | kAudioFormatFlagIsNonInterleaved);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
    const int16_t src[3] = { 16384, -16384, 0 };
    float left[3], right[3];
    std::vector<uint8_t> storage(AudioBufferListByteSize(2));
    auto* outList = reinterpret_cast<AudioBufferList*>(storage.data());
    // Planar output takes one single-channel buffer per channel, each with room for the three
    // samples.
    outList->mNumberBuffers = 2;
    outList->mBuffers[0] = { 1, sizeof left, left };
    outList->mBuffers[1] = { 1, sizeof right, right };
    AudioBufferList inList { 1, { { 1, sizeof src, const_cast<int16_t*>(src) } } };
    ASSERT_EQ(noErr, AudioConverterConvertComplexBuffer(c, 3, &inList, outList));
    for (int i = 0; i < 3; ++i) {
        // Dividing by 32768 is exact in float, so 16384 must give exactly 0.5.
        EXPECT_EQ(float(src[i]) / 32768.0f, left[i]);
        EXPECT_EQ(left[i], right[i]);
    }
    AudioConverterDispose(c);
}

// Each case spoils one aspect of a working format, and the result is tried first as the input and
// then as the output, so that both sides are checked.
TEST(AudioConverterFormats, UnsupportedFormatsAreRefused)
{
    AudioStreamBasicDescription good = pcm(2, 16, 2, kSigned | kPacked);
    struct Case {
        const char* what;
        AudioStreamBasicDescription format;
    };
    std::vector<Case> cases;
    // Edits a fresh copy of the good format, so changes do not build up from case to case.
    auto add = [&](const char* what, auto edit) {
        AudioStreamBasicDescription f = good;
        edit(f);
        cases.push_back({ what, f });
    };
    add("compressed", [](auto& f) { f.mFormatID = kAudioFormatMPEG4AAC; });
    // The frame size is raised to match, 65 × 2 = 130, so that the channel count alone is the
    // reason for the refusal.
    add("65 channels", [](auto& f) {
        f.mChannelsPerFrame = 65;
        f.mBytesPerFrame = f.mBytesPerPacket = 130;
    });
    add("no channels", [](auto& f) { f.mChannelsPerFrame = 0; });
    // The packed flag is still set, which contradicts 12 bits in a 2-byte container; the accepted
    // S12In16BEHigh entry does not carry that flag.
    add("12 bits", [](auto& f) { f.mBitsPerChannel = 12; });
    // Three bytes for each of two channels makes the sizes agree, leaving the float width as the
    // problem.
    add("24-bit float", [](auto& f) {
        f.mFormatFlags = kFloat;
        f.mBitsPerChannel = 24;
        f.mBytesPerFrame = f.mBytesPerPacket = 6;
    });
    add("frame size not a multiple of the channels",
        [](auto& f) { f.mBytesPerFrame = f.mBytesPerPacket = 5; });
    add("zero rate", [](auto& f) { f.mSampleRate = 0; });
    // NaN needs its own case because every ordered comparison with it is false, so a check like
    // rate <= 0 would let it pass.
    add("NaN rate", [](auto& f) { f.mSampleRate = NAN; });
    add("packet of two frames", [](auto& f) { f.mFramesPerPacket = 2; });
    for (const Case& k : cases) {
        // Starts out non-null so that the check for nullptr proves the failed call wrote to it.
        AudioConverterRef c = reinterpret_cast<AudioConverterRef>(1);
        EXPECT_EQ(OSStatus(kAudioConverterErr_FormatNotSupported), AudioConverterNew(&k.format, &good, &c))
            << k.what;
        EXPECT_EQ(nullptr, c) << k.what;
        EXPECT_EQ(OSStatus(kAudioConverterErr_FormatNotSupported), AudioConverterNew(&good, &k.format, &c))
            << k.what;
    }
}

TEST(AudioConverterFormats, PropertyErrors)
{
    const AudioStreamBasicDescription f = pcm(2, 16, 2, kSigned | kPacked);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&f, &f, &c));
    UInt32 value = 0, size = sizeof value;
    EXPECT_EQ(OSStatus(kAudioConverterErr_PropertyNotSupported),
        AudioConverterGetProperty(c, 'zzzz', &size, &value));
    UInt16 small = 0;
    // Two bytes are too few for the 32-bit prime method, whether it is read or written.
    size = sizeof small;
    EXPECT_EQ(OSStatus(kAudioConverterErr_BadPropertySizeError),
        AudioConverterGetProperty(c, kAudioConverterPrimeMethod, &size, &small));
    EXPECT_EQ(OSStatus(kAudioConverterErr_BadPropertySizeError),
        AudioConverterSetProperty(c, kAudioConverterPrimeMethod, 2, &small));
    // The prime methods are numbered 0 to 2, so 3 has the right size but not a valid value.
    value = 3;
    EXPECT_EQ(paramErr, AudioConverterSetProperty(c, kAudioConverterPrimeMethod, 4, &value));
    AudioStreamBasicDescription got {};
    size = sizeof got;
    ASSERT_EQ(
        noErr, AudioConverterGetProperty(c, kAudioConverterCurrentOutputStreamDescription, &size, &got));
    EXPECT_EQ(0, std::memcmp(&got, &f, sizeof f));
    // Sizes of equal-rate buffers: bytes per frame times frames.
    value = 400;
    // The value is used both ways: the output size in bytes goes in and the input size comes back.
    // Both sides have 4-byte frames, so 400 bytes are 100 frames and the answer is 400 again.
    size = sizeof value;
    ASSERT_EQ(
        noErr, AudioConverterGetProperty(c, kAudioConverterPropertyCalculateInputBufferSize, &size, &value));
    EXPECT_EQ(400u, value);
    // An output buffer smaller than the request is refused rather than overrun.
    int16_t out[4];
    // Four 16-bit values hold two stereo frames, 8 bytes, while the three frames requested need
    // 12.
    AudioBufferList list { 1, { { 2, sizeof out, out } } };
    UInt32 frames = 3;
    // An empty source: if the procedure were called it would report the end of input.
    Source src { nullptr, 4, 0, 2, 1 };
    EXPECT_EQ(OSStatus(kAudioConverterErr_InvalidOutputSize),
        AudioConverterFillComplexBuffer(c, feedInterleaved, &src, &frames, &list, nullptr));
    AudioConverterDispose(c);
}

// Fails in two ways, by a status on the first call and by an exception on later ones. The counter
// behind user belongs to the test and carries over from one fill to the next.
OSStatus failing(
    AudioConverterRef, UInt32* packets, AudioBufferList*, AudioStreamPacketDescription**, void* user)
{
    auto* calls = static_cast<int*>(user);
    ++*calls;
    *packets = 0;
    if (*calls == 1)
        return -1234;
    throw std::runtime_error("input failed");
}

TEST(AudioConverterFormats, InputProcedureStatusAndExceptionPassThrough)
{
    const AudioStreamBasicDescription f = pcm(1, 32, 4, kFloat | kPacked);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&f, &f, &c));
    float out[16];
    AudioBufferList list { 1, { { 1, sizeof out, out } } };
    int calls = 0;
    UInt32 frames = 16;
    // The status must come back unchanged. This also requires the converter to stop after the
    // first failure, because a second call within the same fill would throw.
    EXPECT_EQ(-1234, AudioConverterFillComplexBuffer(c, failing, &calls, &frames, &list, nullptr));
    EXPECT_EQ(0u, frames);
    // Both the frame count and the buffer size are rewritten by a fill, so they are restored
    // before each new attempt.
    frames = 16;
    list.mBuffers[0].mDataByteSize = sizeof out;
    EXPECT_THROW(
        AudioConverterFillComplexBuffer(c, failing, &calls, &frames, &list, nullptr), std::runtime_error);
    // Still usable afterwards.
    const float src[16] = { 0.25f };
    // All 16 frames are available in one call; only the first sample is nonzero, and it is the one
    // checked below.
    Source s { reinterpret_cast<const uint8_t*>(src), 4, 16, 1, 16 };
    frames = 16;
    list.mBuffers[0].mDataByteSize = sizeof out;
    EXPECT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedInterleaved, &s, &frames, &list, nullptr));
    EXPECT_EQ(16u, frames);
    EXPECT_EQ(0.25f, out[0]);
    AudioConverterDispose(c);
}

TEST(AudioConverterFormats, EndOfInputGivesShortThenEmptyFills)
{
    const AudioStreamBasicDescription f = pcm(2, 16, 2, kSigned | kPacked);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&f, &f, &c));
    std::vector<int16_t> src(2 * 10, 7);
    // Ten stereo frames of 4 bytes, at most 4 a call, for a request of 16: the input runs out
    // partway through the first fill.
    Source s { reinterpret_cast<const uint8_t*>(src.data()), 4, 10, 2, 4 };
    int16_t out[2 * 16];
    AudioBufferList list { 1, { { 2, sizeof out, out } } };
    UInt32 frames = 16;
    ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedInterleaved, &s, &frames, &list, nullptr));
    // Running out is not an error: the call succeeds and reports the 10 frames it got, with the
    // buffer size cut to 10 × 4 = 40 bytes.
    EXPECT_EQ(10u, frames);
    EXPECT_EQ(40u, list.mBuffers[0].mDataByteSize);
    // Without this the buffer would still claim 40 bytes, less than the 64 that 16 frames need,
    // and the request would be refused for its size.
    list.mBuffers[0].mDataByteSize = sizeof out;
    frames = 16;
    ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedInterleaved, &s, &frames, &list, nullptr));
    // Zero frames together with noErr is how a caller can tell that the stream has ended.
    EXPECT_EQ(0u, frames);
    AudioConverterDispose(c);
}

} // namespace
