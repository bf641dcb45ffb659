// Sample-rate conversion: quality against the reference resampler, priming, sizes, and no
// allocation once the converter has been filled at its largest size.

#include <AudioToolbox/AudioConverter.h>

#include "AllocationCounter.h"
#include "TestScratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace
{

AudioStreamBasicDescription floatFormat(Float64 rate, UInt32 channels, bool nonInterleaved = false)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked
        | (nonInterleaved ? UInt32(kAudioFormatFlagIsNonInterleaved) : 0u);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = nonInterleaved ? 4 : 4 * channels;
    return f;
}

// Feeds a mono float signal in pieces of at most `piece` frames, up to `limit` frames; the data
// given stays put.
struct MonoSource {
    const std::vector<float>* samples;
    size_t position = 0;
    UInt32 piece = 1000;
    UInt32 largestRequest = 0;
    size_t limit = SIZE_MAX;
};

OSStatus feedMono(
    AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**, void* user)
{
    auto* s = static_cast<MonoSource*>(user);
    s->largestRequest = std::max(s->largestRequest, *packets);
    const size_t left = std::min(s->samples->size(), s->limit) - s->position;
    const UInt32 n = UInt32(std::min<size_t>({ *packets, left, s->piece }));
    list->mBuffers[0].mData = const_cast<float*>(s->samples->data() + s->position);
    list->mBuffers[0].mDataByteSize = n * 4;
    s->position += n;
    *packets = n;
    return noErr;
}

std::vector<float> convertAll(Float64 fromRate, Float64 toRate, const std::vector<float>& input,
    UInt32 quality, UInt32 outputPiece = 512)
{
    const AudioStreamBasicDescription in = floatFormat(fromRate, 1), out = floatFormat(toRate, 1);
    AudioConverterRef c = nullptr;
    EXPECT_EQ(noErr, AudioConverterNew(&in, &out, &c));
    EXPECT_EQ(noErr,
        AudioConverterSetProperty(c, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality));
    MonoSource src { &input, 0, 700 };
    std::vector<float> result;
    std::vector<float> chunk(outputPiece);
    for (;;) {
        AudioBufferList list { 1, { { 1, outputPiece * 4, chunk.data() } } };
        UInt32 frames = outputPiece;
        EXPECT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &src, &frames, &list, nullptr));
        if (frames == 0)
            break;
        result.insert(result.end(), chunk.begin(), chunk.begin() + frames);
    }
    AudioConverterDispose(c);
    return result;
}

std::vector<float> sine(Float64 rate, double hz, size_t frames, double amplitude = 0.5)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return s;
}

TEST(AudioConverterRates, SineSurvivesRoundTripAt100DecibelsSignalToNoise)
{
    const std::vector<float> original = sine(44100.0, 1000.0, 44100 * 2);
    const std::vector<float> up = convertAll(44100.0, 48000.0, original, kAudioConverterQuality_Max);
    // Output is time-aligned with the input and as long as the input's duration.
    EXPECT_NEAR(double(up.size()), original.size() * 48000.0 / 44100.0, 1.0);
    const std::vector<float> back = convertAll(48000.0, 44100.0, up, kAudioConverterQuality_Max);
    ASSERT_NEAR(double(back.size()), double(original.size()), 1.0);
    // The abrupt start and end of the tone ring through the filters: judge the steady part.
    double signal = 0, noise = 0;
    for (size_t i = 4410; i + 4410 < original.size(); ++i) {
        signal += double(original[i]) * original[i];
        noise += (double(back[i]) - original[i]) * (double(back[i]) - original[i]);
    }
    const double snr = 10.0 * std::log10(signal / noise);
    EXPECT_GE(snr, 100.0);
}

// The signal is taken as preceded by silence: sox is given a second of it first, and its output
// for that second is cut, so that the comparison starts with the signal's first frame.
TEST(AudioConverterRates, MatchesReferenceResamplerWithinOneTenThousandth)
{
    if (std::system("sox --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    lwtest::ScratchDir dir;
    const std::vector<float> original = sine(44100.0, 1000.0, 44100);
    const std::string inPath = (dir / "in.raw").string(), outPath = (dir / "out.raw").string();
    {
        std::ofstream f(inPath, std::ios::binary);
        f.write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size() * 4));
    }
    const std::string command = "sox -D -t raw -r 44100 -e floating-point -b 32 -c 1 -L '" + inPath
        + "' -t raw -e floating-point -b 32 -L '" + outPath + "' pad 1 rate -v 48000 trim 48000s";
    ASSERT_EQ(0, std::system(command.c_str()));
    std::ifstream f(outPath, std::ios::binary | std::ios::ate);
    std::vector<float> reference(size_t(f.tellg()) / 4);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * 4));

    const std::vector<float> ours = convertAll(44100.0, 48000.0, original, kAudioConverterQuality_Max);
    ASSERT_NEAR(double(ours.size()), double(reference.size()), 2.0);
    const size_t n = std::min(ours.size(), reference.size());
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(double(ours[i]) - reference[i]));
    EXPECT_LE(worst, 1e-4);
}

// Once filled at its largest request, a converter allocates and frees nothing more: not over
// seconds of fills of every size, nor when reset between them, nor when its input ends and it
// gives the filter's last frames and starts again. The resampler's own buffers are sized while
// the converter is made.
TEST(AudioConverterRates, RefillingAtTheLargestSizeAllocatesNothing)
{
    struct Case {
        Float64 from, to;
        UInt32 quality;
        UInt32 bits; // 64: the converter works in double precision
    };
    const Case cases[] = {
        { 44100.0, 48000.0, kAudioConverterQuality_Medium, 32 },
        { 48000.0, 44100.0, kAudioConverterQuality_Max, 64 },
        { 22050.0, 48000.0, kAudioConverterQuality_Max, 32 },
        { 8000.0, 48000.0, kAudioConverterQuality_Medium, 32 },
        { 96000.0, 44100.0, kAudioConverterQuality_Min, 64 },
        { 44100.0, 44101.0, kAudioConverterQuality_Medium, 32 }, // rates that meet once a second
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.from << " to " << k.to << " quality " << k.quality);
        AudioStreamBasicDescription in = floatFormat(k.from, 2, true), out = floatFormat(k.to, 2, true);
        in.mBitsPerChannel = out.mBitsPerChannel = k.bits;
        in.mBytesPerFrame = in.mBytesPerPacket = out.mBytesPerFrame = out.mBytesPerPacket = k.bits / 8;
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
        ASSERT_EQ(noErr,
            AudioConverterSetProperty(
                c, kAudioConverterSampleRateConverterQuality, sizeof k.quality, &k.quality));
        // An endless source: the same 4096 frames of noise again and again.
        std::vector<double> noise(4096);
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = double(int(i * 7919 % 2001) - 1000) / 2000.0;
        std::vector<float> noiseF(noise.begin(), noise.end());
        struct Endless {
            const void* data;
            UInt32 bytesPerFrame;
            bool ended = false;
        } src { k.bits == 64 ? static_cast<const void*>(noise.data()) : noiseF.data(), k.bits / 8 };
        auto feed = [](AudioConverterRef, UInt32* packets, AudioBufferList* list,
                        AudioStreamPacketDescription**, void* user) -> OSStatus {
            auto* s = static_cast<Endless*>(user);
            *packets = s->ended ? 0 : std::min<UInt32>(*packets, 4096);
            for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
                list->mBuffers[b] = { 1, *packets * s->bytesPerFrame, const_cast<void*>(s->data) };
            return noErr;
        };
        std::vector<double> outL(1024), outR(1024);
        alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        auto fill = [&](UInt32 frames) {
            list->mNumberBuffers = 2;
            list->mBuffers[0] = { 1, frames * (k.bits / 8), outL.data() };
            list->mBuffers[1] = { 1, frames * (k.bits / 8), outR.data() };
            UInt32 n = frames;
            EXPECT_EQ(noErr, AudioConverterFillComplexBuffer(c, feed, &src, &n, list, nullptr));
            EXPECT_TRUE(frames == n || src.ended);
            return n;
        };
        fill(1024); // the largest request: buffers are sized here
        lwtest::AllocationScope scope;
        UInt64 made = 0;
        for (UInt32 i = 0; made < UInt64(4 * k.to); ++i) {
            const UInt32 frames = 1 + (i * 2654435761u) % 1024;
            fill(frames);
            made += frames;
            if (i % 300 == 299) {
                EXPECT_EQ(noErr, AudioConverterReset(c));
            }
        }
        src.ended = true;
        for (int i = 0; i < 100 && fill(1024) != 0; ++i) { }
        EXPECT_EQ(fill(1024), 0u);
        EXPECT_EQ(noErr, AudioConverterReset(c));
        src.ended = false;
        fill(1024);
        EXPECT_EQ(0u, scope.count());
        EXPECT_EQ(0u, scope.frees());
        AudioConverterDispose(c);
    }
}

// Reading a whole file into memory is one fill of its length: the converter's own buffers stay
// a small piece of that, with or without a change of rate or format, and every frame arrives.
TEST(AudioConverterRates, OneLongFillStagesAPieceAtATime)
{
    struct Case {
        Float64 to;
        bool integerOutput;
    };
    const Case cases[] = { { 44100.0, true }, { 48000.0, false } };
    const UInt32 length = 1u << 20; // output frames asked for, at once
    std::vector<float> input(length + 4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(std::sin(0.01 * double(i)) * 0.5);
    for (const Case& k : cases) {
        const AudioStreamBasicDescription in = floatFormat(44100.0, 1);
        AudioStreamBasicDescription out = floatFormat(k.to, 1);
        if (k.integerOutput) {
            out.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
            out.mBitsPerChannel = 16;
            out.mBytesPerFrame = out.mBytesPerPacket = 2;
        }
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
        MonoSource src { &input, 0, 4096 };
        std::vector<float> result(length);
        AudioBufferList list { 1, { { 1, length * out.mBytesPerFrame, result.data() } } };
        UInt32 frames = length;
        lwtest::AllocationScope scope;
        ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &src, &frames, &list, nullptr));
        EXPECT_EQ(length, frames) << k.to;
        // The request alone, staged whole, would be 4 MiB.
        EXPECT_LT(scope.peakBytes(), 1024u * 1024u) << k.to;
        AudioConverterDispose(c);
    }
}

TEST(AudioConverterRates, AbsurdRatesAreRefused)
{
    struct Case {
        Float64 from, to;
        OSStatus status;
    };
    const Case cases[] = {
        { 8000.0, 384000.0, noErr },
        { 1.0, 192000.0, kAudioConverterErr_FormatNotSupported },
        { 44100.0, 1e12, kAudioConverterErr_FormatNotSupported },
        { 44100.0, INFINITY, kAudioConverterErr_FormatNotSupported },
    };
    for (const Case& k : cases) {
        const AudioStreamBasicDescription in = floatFormat(k.from, 1), out = floatFormat(k.to, 1);
        AudioConverterRef c = nullptr;
        EXPECT_EQ(k.status, AudioConverterNew(&in, &out, &c)) << k.from << " to " << k.to;
        if (c)
            AudioConverterDispose(c);
    }
}

TEST(AudioConverterRates, InputRequestsStayWithinTheCalculatedInputSize)
{
    const AudioStreamBasicDescription in = floatFormat(22050.0, 1), out = floatFormat(48000.0, 1);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
    UInt32 bytes = 512 * 4, size = sizeof bytes;
    ASSERT_EQ(
        noErr, AudioConverterGetProperty(c, kAudioConverterPropertyCalculateInputBufferSize, &size, &bytes));
    EXPECT_EQ(236u * 4, bytes); // ceil(512 * 22050 / 48000) frames
    UInt32 outBytes = 236 * 4;
    ASSERT_EQ(noErr,
        AudioConverterGetProperty(c, kAudioConverterPropertyCalculateOutputBufferSize, &size, &outBytes));
    EXPECT_EQ(513u * 4, outBytes); // floor(236 * 48000 / 22050)
    const std::vector<float> input = sine(22050.0, 100.0, 22050);
    MonoSource src { &input, 0, 100000 };
    std::vector<float> chunk(512);
    for (int i = 0; i < 20; ++i) {
        AudioBufferList list { 1, { { 1, 512 * 4, chunk.data() } } };
        UInt32 frames = 512;
        ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &src, &frames, &list, nullptr));
    }
    EXPECT_LE(src.largestRequest, bytes / 4);
    AudioConverterDispose(c);
}

// Prime method none starts the output with silence as long as the reported latency, long enough
// that the converter never asks for input beyond the time of the output it gives.
TEST(AudioConverterRates, PrimeMethodNoneDelaysOutputByTheReportedLatency)
{
    const AudioStreamBasicDescription in = floatFormat(44100.0, 1), out = floatFormat(48000.0, 1);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
    AudioConverterPrimeInfo info {};
    UInt32 size = sizeof info;
    ASSERT_EQ(noErr, AudioConverterGetProperty(c, kAudioConverterPrimeInfo, &size, &info));
    EXPECT_GT(info.leadingFrames, 0u);
    EXPECT_EQ(info.leadingFrames, info.trailingFrames);
    UInt32 method = kConverterPrimeMethod_None;
    ASSERT_EQ(noErr, AudioConverterSetProperty(c, kAudioConverterPrimeMethod, sizeof method, &method));
    AudioConverterPrimeInfo none {};
    ASSERT_EQ(noErr, AudioConverterGetProperty(c, kAudioConverterPrimeInfo, &size, &none));
    EXPECT_EQ(0u, none.leadingFrames);
    EXPECT_GE(none.trailingFrames, info.trailingFrames);

    // An impulse comes out later by the trailing frames, at the output rate.
    std::vector<float> impulse(4410, 0.0f);
    impulse[1000] = 1.0f;
    MonoSource src { &impulse, 0, 4410 };
    std::vector<float> result(4800);
    AudioBufferList list { 1, { { 1, 4800 * 4, result.data() } } };
    UInt32 frames = 4800;
    ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &src, &frames, &list, nullptr));
    const size_t peak = size_t(std::max_element(result.begin(), result.begin() + frames) - result.begin());
    const double expected = (1000.0 + none.trailingFrames) * 48000.0 / 44100.0;
    EXPECT_NEAR(double(peak), expected, 2.0);
    AudioConverterDispose(c);
}

// A stream fed no more input than the output so far stands for (as a client converting as it
// goes has): prime method none puts silence where the resampler holds input back, so no fill
// runs short or asks past that input, and the pieces join into what one pass gives.
TEST(AudioConverterRates, PrimeMethodNoneNeverAsksForInputBeyondItsOutput)
{
    struct Case {
        Float64 from, to;
        UInt32 quality;
    };
    for (const Case& k : { Case { 44100.0, 48000.0, kAudioConverterQuality_Medium },
             Case { 48000.0, 44100.0, kAudioConverterQuality_Max } }) {
        SCOPED_TRACE(testing::Message() << k.from << " to " << k.to);
        std::vector<float> tones = sine(k.from, 997.0, size_t(k.from) * 12);
        const std::vector<float> high = sine(k.from, 15000.0, tones.size(), 0.25);
        for (size_t i = 0; i < tones.size(); ++i)
            tones[i] += high[i];
        auto make = [&] {
            const AudioStreamBasicDescription in = floatFormat(k.from, 1), out = floatFormat(k.to, 1);
            AudioConverterRef c = nullptr;
            EXPECT_EQ(noErr, AudioConverterNew(&in, &out, &c));
            EXPECT_EQ(noErr,
                AudioConverterSetProperty(
                    c, kAudioConverterSampleRateConverterQuality, sizeof k.quality, &k.quality));
            const UInt32 none = kConverterPrimeMethod_None;
            EXPECT_EQ(noErr, AudioConverterSetProperty(c, kAudioConverterPrimeMethod, sizeof none, &none));
            return c;
        };
        // One pass with all the input at hand.
        AudioConverterRef whole = make();
        MonoSource all { &tones, 0, 4096 };
        std::vector<float> expected(size_t(k.to) * 10);
        AudioBufferList wholeList { 1, { { 1, UInt32(expected.size() * 4), expected.data() } } };
        UInt32 frames = UInt32(expected.size());
        ASSERT_EQ(
            noErr, AudioConverterFillComplexBuffer(whole, feedMono, &all, &frames, &wholeList, nullptr));
        ASSERT_EQ(frames, expected.size());
        AudioConverterDispose(whole);

        // A thousand pieces, the input cut where the output so far ends in time.
        AudioConverterRef c = make();
        MonoSource budget { &tones, 0, 4096 };
        std::vector<float> piece(4460);
        size_t made = 0;
        for (int call = 0; call < 1000 && made < expected.size(); ++call) {
            const UInt32 want
                = UInt32(std::min<size_t>(1 + (call * 2654435761u) % piece.size(), expected.size() - made));
            const size_t inputTime = size_t(std::ceil(double(made + want) * k.from / k.to));
            budget.limit = inputTime;
            AudioBufferList list { 1, { { 1, want * 4, piece.data() } } };
            UInt32 got = want;
            ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &budget, &got, &list, nullptr))
                << "call " << call;
            ASSERT_EQ(got, want) << "call " << call;
            for (UInt32 i = 0; i < got; ++i)
                ASSERT_EQ(piece[i], expected[made + i]) << "output frame " << made + i;
            made += got;
        }
        EXPECT_GT(made, expected.size() / 2);
        AudioConverterDispose(c);
    }
}

// A reader converting from the middle of a file hands over the leading frames before its start:
// the output begins at the start, as the whole file converted in one pass has it there.
TEST(AudioConverterRates, PrimeMethodPreStartsTheOutputAtTheFrameAfterTheLeadingOnes)
{
    std::vector<float> tones = sine(44100.0, 997.0, 44100);
    const std::vector<float> high = sine(44100.0, 15000.0, 44100, 0.25);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] += high[i];
    for (const UInt32 quality : { kAudioConverterQuality_Min, kAudioConverterQuality_Max }) {
        SCOPED_TRACE(quality);
        const std::vector<float> whole = convertAll(44100.0, 48000.0, tones, quality);
        const AudioStreamBasicDescription in = floatFormat(44100.0, 1), out = floatFormat(48000.0, 1);
        AudioConverterRef c = nullptr;
        ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
        ASSERT_EQ(noErr,
            AudioConverterSetProperty(
                c, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality));
        const UInt32 method = kConverterPrimeMethod_Pre;
        ASSERT_EQ(noErr, AudioConverterSetProperty(c, kAudioConverterPrimeMethod, sizeof method, &method));
        AudioConverterPrimeInfo info {};
        UInt32 size = sizeof info;
        ASSERT_EQ(noErr, AudioConverterGetProperty(c, kAudioConverterPrimeInfo, &size, &info));
        // Input frame 14,700 is output frame 16,000 at these rates.
        constexpr size_t kStart = 14700, kOutputStart = 16000, kFrames = 4800;
        ASSERT_LE(info.leadingFrames, kStart);
        const std::vector<float> part(
            tones.begin() + std::ptrdiff_t(kStart - info.leadingFrames), tones.end());
        MonoSource src { &part, 0, 700 };
        std::vector<float> result(kFrames);
        AudioBufferList list { 1, { { 1, kFrames * 4, result.data() } } };
        UInt32 frames = kFrames;
        ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &src, &frames, &list, nullptr));
        ASSERT_EQ(frames, kFrames);
        double worst = 0;
        for (size_t k = 0; k < kFrames; ++k)
            worst = std::max(worst, std::fabs(double(result[k]) - whole[kOutputStart + k]));
        EXPECT_LT(worst, 1e-5);
        AudioConverterDispose(c);
    }
}

TEST(AudioConverterRates, ResetStartsAFreshSignal)
{
    const std::vector<float> tone = sine(44100.0, 1000.0, 4410);
    const std::vector<float> first = convertAll(44100.0, 48000.0, tone, kAudioConverterQuality_Medium, 480);
    const AudioStreamBasicDescription in = floatFormat(44100.0, 1), out = floatFormat(48000.0, 1);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(noErr, AudioConverterNew(&in, &out, &c));
    std::vector<float> chunk(480);
    for (int pass = 0; pass < 2; ++pass) {
        MonoSource src { &tone, 0, 300 };
        AudioBufferList list { 1, { { 1, 480 * 4, chunk.data() } } };
        UInt32 frames = 480;
        ASSERT_EQ(noErr, AudioConverterFillComplexBuffer(c, feedMono, &src, &frames, &list, nullptr));
        ASSERT_EQ(480u, frames);
        // The same signal; the filter's blocks may fall elsewhere in it, which rounds differently.
        for (UInt32 i = 0; i < frames; ++i)
            ASSERT_NEAR(first[i], chunk[i], 1e-6) << "pass " << pass << " frame " << i;
        ASSERT_EQ(noErr, AudioConverterReset(c));
    }
    AudioConverterDispose(c);
}

} // namespace
