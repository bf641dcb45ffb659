// Whole-file conversion against sox: rate changes of highest quality, gain matrices, dither,
// crossfaded loops, copies and mono interleaving; the processing block size; and block loops
// that allocate nothing once set up.

#include "AudioFileProcessing.h"
#include "AudioFileUtilities.h"
#include "CAudioMemoryBuffer.h"
#include "CException.h"
#include "CString.h"
#include "LoopFileFixtures.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace loop;
using lwtest::commandOutput;
using lwtest::soxSamples;

namespace
{

// Samples are interleaved 32-bit floats, so a stereo frame takes 8 bytes. Block sizes and byte
// counts in the tests below are worked out from that.
AudioStreamBasicDescription floats(UInt32 channels, double rate = 44100)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, true, 32, &format);
    return format;
}

// Serves two ends: as the 24-bit output format of conversions, and as the 16-bit source format
// that gain matrices and crossfades must refuse.
AudioStreamBasicDescription integers(UInt32 channels, double rate, UInt16 bits)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreSignedInteger, true, true, bits, &format);
    return format;
}

CURLRef urlOf(const std::filesystem::path& path)
{
    return looptest::fileURLFor(path.string());
}

// Asks soxi for one property of a file, such as -c for channels or -s for the sample count. The
// path goes into single quotes, so it may hold spaces but no single quote.
std::string soxi(const std::string& option, const std::string& path)
{
    std::string out = commandOutput("soxi " + option + " '" + path + "'");
    // soxi ends its answer with a newline; without this trimming, comparisons with strings such as
    // "24" would fail.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Runs f and hands back the message of the CException it throws, checking the type on the way. A
// wrong type is reported but does not stop the test, so the message is still compared. The text
// "no failure" means f returned normally; callers that don't fix the wording compare against it
// with EXPECT_NE. Exceptions of other types pass through.
template <class F> std::string failureOf(F f, int expectedType)
{
    try {
        f();
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), expectedType) << e.getMessage();
        return e.getMessage();
    }
    return "no failure";
}

// A float buffer of frames whose sample of frame f, channel c is value(f, c).
template <class V> CAudioMemoryBufferRef bufferOf(SInt64 frames, UInt32 channels, V value)
{
    CAudioMemoryBufferRef buffer(new CAudioMemoryBuffer(frames, floats(channels), false));
    // Filled in interleaved order, matching floats(channels): with two channels, frame 3 of
    // channel 1 lands at index 3 * 2 + 1 = 7.
    std::vector<float> samples(std::size_t(frames) * channels);
    for (SInt64 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            samples[std::size_t(f) * channels + c] = value(f, c);
    buffer->write(0, frames, samples.data());
    return buffer;
}

// Reads a whole file in one call and optionally reports its frames. The vector has room for 4
// bytes a sample, so the file must hold 32-bit floats; the callers pass files written with
// floats(). No integer rounding comes between, which is why they can compare with EXPECT_EQ.
std::vector<float> floatsOfFile(const std::string& path, SInt64* frames = nullptr)
{
    const IAudioBufferRef file(new CAudioFileBuffer(looptest::fileURLFor(path), false));
    AudioStreamBasicDescription format = file->format();
    std::vector<float> all(std::size_t(file->lengthInFrames()) * format.mChannelsPerFrame);
    file->read(0, file->lengthInFrames(), all.data());
    if (frames)
        *frames = file->lengthInFrames();
    return all;
}

// From frame 8: the two filters meet the tones' abrupt start differently in the first 3 frames.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t channelsA,
    std::size_t channelA, std::size_t channelsB, std::size_t channelB)
{
    // The shorter input sets the range, so a difference in length does not show here; the
    // conversion test checks the length separately with soxi -s. The two strides let a channel of
    // a six-channel file be held against one of a stereo file.
    const std::size_t frames = std::min(a.size() / channelsA, b.size() / channelsB);
    float largest = 0;
    for (std::size_t f = 8; f < frames; ++f)
        largest = std::max(largest, std::fabs(a[f * channelsA + channelA] - b[f * channelsB + channelB]));
    return largest;
}

// How b departs from a, in steps of 24 bits: the share of samples that differ, the mean step,
// and the correlation of each difference with the next one of its channel.
struct NoiseSpread {
    // From 0, no sample differs, to 1, every sample differs.
    double changedShare = 0;
    // Signed, so departures up and down cancel out; a constant offset remains visible.
    double meanSteps = 0;
    // Near 0 for white noise; negative when a difference tends to be followed by one of the
    // opposite sign, as in noise shaped towards high frequencies.
    double neighbourCorrelation = 0;
};

// Expects interleaved stereo in both vectors and measures both channels together. Fewer than 4
// samples, that is less than two stereo frames, give a spread of zeros, which fails the caller's
// lower bound on the changed share, so an empty output can't pass as dithered.
NoiseSpread spreadOf(const std::vector<float>& a, const std::vector<float>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<double> steps(n);
    // Full scale is 1.0 and 24-bit samples have 2^23 = 8388608 steps on each side of zero, so a
    // difference of 3 / 8388608 becomes 3.0.
    for (std::size_t i = 0; i < n; ++i)
        steps[i] = (double(a[i]) - double(b[i])) * 8388608.0;
    NoiseSpread spread;
    if (n < 4)
        return spread;
    double sum = 0, changed = 0;
    for (const double d : steps) {
        sum += d;
        changed += d != 0.0 ? 1 : 0;
    }
    spread.changedShare = changed / double(n);
    spread.meanSteps = sum / double(n);
    double power = 0, lagged = 0;
    // Stops two samples early so that i + 2 stays inside the vector. Power and lagged product are
    // summed over the same i, which keeps their ratio a correlation.
    for (std::size_t i = 0; i + 2 < n; ++i) {
        const double d = steps[i] - spread.meanSteps;
        power += d * d;
        lagged += d * (steps[i + 2] - spread.meanSteps); // interleaved stereo: the next frame
    }
    // Identical inputs, or inputs a constant apart, have no power; 0 is returned instead of
    // dividing by zero.
    spread.neighbourCorrelation = power > 0 ? lagged / power : 0;
    return spread;
}

} // namespace

// The order of the checks shows in the cases: -5 is no multiple of 8 either, yet it yields the
// default instead of an error, so values that are not positive are sorted out first. 1004 = 125 *
// 8 + 4 is refused, while 2^40, a multiple of 8, is too large and falls back to the default.
TEST(FileProcessingSize, StoredValuesAreCheckedAndDefaulted)
{
    struct Case {
        const char* name;
        SInt64 stored;
        // False means that no usable preference was found; the stored number is then ignored, even
        // a good one such as 1024.
        bool valid;
        SInt64 size; // -1: refused
    } cases[] = {
        { "missing", 1024, false, 262144 },
        { "negative", -5, true, 262144 },
        { "zero", 0, true, 262144 },
        { "a multiple of 8", 1024, true, 1024 },
        { "not a multiple of 8", 1004, true, -1 },
        { "beyond any block", SInt64(1) << 40, true, 262144 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size < 0)
            EXPECT_EQ(failureOf([&] { fileProcessingSizeFromPreference(c.stored, c.valid); }, 1),
                "File processing size must be a multiple of 8");
        else
            EXPECT_EQ(fileProcessingSizeFromPreference(c.stored, c.valid), c.size);
    }
    EXPECT_EQ(fileProcessingSizeInBytes(), 262144);
    // 262144 bytes divided by the 8 bytes of a stereo float frame.
    EXPECT_EQ(fileProcessingSizeInFrames(floats(2)), 32768);
    AudioStreamBasicDescription none = floats(2);
    // Frames are bytes divided by the frame size, so a size of zero has to be refused before the
    // division. The wording is left open; the type is not.
    none.mBytesPerFrame = 0;
    EXPECT_NE(failureOf([&] { fileProcessingSizeInFrames(none); }, 1), "no failure");
}

// Each case converts the same 16-bit stereo file and compares the result with sox's own resampling
// of it, or with the input itself where the rate stays the same. The matrix cases need no
// reference of their own: the expected channels are computed from sox's stereo output.
TEST(FileConversion, ConvertsWAVToAIFCAsSoxDoes)
{
    lwtest::ScratchDir dir;
    const std::string input = (dir / "in.wav").string();
    // synth gives each channel its own tone: 1000 Hz on the left, and 15000 Hz on the right, where
    // a resampling filter has a harder task. The gain of -6 dB leaves headroom.
    commandOutput("sox -n -r 44100 -c 2 -b 16 '" + input + "' synth 1.3 sine 1000 sine 15000 gain -6");
    const std::string reference = (dir / "reference.wav").string();
    // The reference is kept in floats so that it adds no integer rounding of its own to the
    // comparison.
    commandOutput("sox '" + input + "' -e floating-point -b 32 '" + reference + "' rate -v 48000");
    const std::vector<float> sox = soxSamples<float>(reference, "f32");
    const std::vector<float> original = soxSamples<float>(input, "f32");
    const IFileDataRef data = looptest::fileDataFor(looptest::fileURLFor(input));
    ASSERT_TRUE(data);
    const SInt64 inputFrames = data->lengthInFrames();

    // A matrix has one row for each output channel, with one gain for each source channel in it.
    // Here the single output is half of left plus half of right. In the six-channel matrix, output
    // 2 has its two gains at indices 4 and 5.
    const float toMono[] = { 0.5f, 0.5f };
    // Front pair, their sum, then silence.
    const float toSix[] = { 1, 0, 0, 1, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0 };
    struct Case {
        const char* name;
        UInt32 channels;
        double rate;
        const float* matrix;
        UInt32 dither;
    } cases[] = {
        { "plain", 2, 48000, nullptr, 0 },
        { "dithered", 2, 48000, nullptr, 1 },
        { "to mono", 1, 48000, toMono, 0 },
        { "to six channels", 6, 48000, toSix, 0 },
        { "at the same rate", 2, 44100, nullptr, 0 },
    };
    // Filled by the "plain" case and read by the "dithered" one, so "plain" has to come first in
    // the table.
    std::vector<float> plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = (dir / (std::string(c.name) + ".aif")).string();
        {
            // The inner scope and the reset let go of the writer before soxi and sox open the
            // file, so the checks below see a finished file.
            IFileWriterRef writer = convertFileDataToFile(data, urlOf(output),
                integers(c.channels, c.rate, 24), c.matrix, c.dither, kAudioFileAIFCType);
            ASSERT_TRUE(writer);
            writer.reset();
        }
        // The writer keeps integer samples in the plain container of the family.
        EXPECT_EQ(soxi("-t", output), "aiff");
        EXPECT_EQ(soxi("-c", output), std::to_string(c.channels));
        EXPECT_EQ(soxi("-r", output), std::to_string(int(c.rate)));
        EXPECT_EQ(soxi("-b", output), "24");
        // 1.3 s at 44.1 kHz are 57330 frames; at 48 kHz that makes 57330 * 48000 / 44100 = 62400.
        // One frame either way is allowed for rounding at the end.
        const double expected = double(std::lrint(double(inputFrames) * c.rate / 44100));
        EXPECT_NEAR(std::stod(soxi("-s", output)), expected, 1.0);

        const std::vector<float> out = soxSamples<float>(output, "f32");
        if (c.rate == 44100) {
            // No resampling: the 16-bit samples come through exactly.
            EXPECT_EQ(out, original);
            continue;
        }
        if (c.matrix == nullptr && c.dither == 0) {
            plain = out;
            // 1e-4 is about 839 steps of 24 bits: wide enough for two different filters of high
            // quality, too narrow for a wrong gain or a shift in time.
            EXPECT_LT(largestDifference(out, sox, 2, 0, 2, 0), 1e-4f);
            EXPECT_LT(largestDifference(out, sox, 2, 1, 2, 1), 1e-4f);
        } else if (c.dither != 0) {
            // The dither is the only difference from the plain output: a few steps of 24 bits at
            // most, on a good share of the samples, shaped towards high frequencies (neighbouring
            // differences lean against each other), with no offset.
            const float difference = largestDifference(out, plain, 2, 0, 2, 0);
            // Compared with our own plain output, not with sox, so the filter cancels out and a
            // bound of 8 steps, about 1e-6, becomes possible.
            EXPECT_LT(difference, 8.0f / 8388608.0f);
            const NoiseSpread spread = spreadOf(out, plain);
            EXPECT_GT(spread.changedShare, 0.25) << "the dither changes the output";
            EXPECT_LT(std::fabs(spread.meanSteps), 0.05);
            EXPECT_LT(spread.neighbourCorrelation, -0.2) << "shaped, not white";
        } else if (c.channels == 1) {
            // Mixing after resampling stands in for the converter's mixing, whatever order it
            // works in: both operations are linear, so the order changes no more than rounding.
            std::vector<float> sum(sox.size() / 2);
            for (std::size_t f = 0; f < sum.size(); ++f)
                sum[f] = 0.5f * (sox[2 * f] + sox[2 * f + 1]);
            EXPECT_LT(largestDifference(out, sum, 1, 0, 1, 0), 1e-4f);
        } else {
            EXPECT_LT(largestDifference(out, sox, 6, 0, 2, 0), 1e-4f);
            EXPECT_LT(largestDifference(out, sox, 6, 1, 2, 1), 1e-4f);
            for (std::size_t channel : { 3, 4, 5 }) {
                float largest = 0;
                // Starting at the channel and stepping by 6 visits each of its samples. With gains
                // of zero and no dither the silence must be exact, hence no tolerance.
                for (std::size_t i = channel; i < out.size(); i += 6)
                    largest = std::max(largest, std::fabs(out[i]));
                EXPECT_EQ(largest, 0.0f) << channel;
            }
        }
    }
}

TEST(FileConversion, MatricesApplyEvenAtEqualChannelCountsAndNeedFloatSources)
{
    lwtest::ScratchDir dir;
    // The samples reach 0.99 + 0.125, above full scale. The float output keeps them, where an
    // integer format would clip.
    const CAudioMemoryBufferRef buffer
        = bufferOf(3000, 2, [](SInt64 f, UInt32 c) { return float(f % 100) / 100 + float(c) / 8; });
    // Output 0 takes source 1 and output 1 takes source 0. Channel counts and rate are equal on
    // both sides, so a converter that took the short way of a plain copy would leave the channels
    // unswapped.
    const float swap[] = { 0, 1, 1, 0 };
    const std::string output = (dir / "swapped.aif").string();
    convertBufferToFile(IAudioBufferRef(buffer), urlOf(output), floats(2), swap, 0, kAudioFileAIFCType)
        .reset();
    const std::vector<float> out = floatsOfFile(output);
    ASSERT_EQ(out.size(), 6000u);
    // 7 shares no factor with 100, so the steps still meet each of the 100 values of f % 100.
    for (std::size_t f = 0; f < 3000; f += 7) {
        // Gains of 0 and 1 into floats involve no rounding, so the values are compared exactly.
        EXPECT_EQ(out[2 * f], float(f % 100) / 100 + 0.125f);
        EXPECT_EQ(out[2 * f + 1], float(f % 100) / 100);
    }

    // Gains over integer samples would weigh bit patterns as floats.
    const rurize::CBufferRef bytes(new rurize::CBuffer(400, true));
    const IAudioBufferRef shorts(new CAudioMemoryBuffer(bytes, integers(2, 44100, 16), true));
    EXPECT_EQ(failureOf(
                  [&] {
                      convertBufferToFile(
                          shorts, urlOf(dir / "x.aif"), floats(2), swap, 0, kAudioFileAIFCType);
                  },
                  1),
        "gain matrix needs 32-bit float samples");
    // No frame size at all.
    AudioStreamBasicDescription none = floats(2);
    // The matrix is null in this call, so the error has to come from the frame size and not from
    // the check of the gains.
    none.mBytesPerFrame = 0;
    const IAudioBufferRef empty(new CAudioMemoryBuffer(bytes, none, true));
    EXPECT_NE(failureOf(
                  [&] {
                      convertBufferToFile(
                          empty, urlOf(dir / "y.aif"), floats(2), nullptr, 0, kAudioFileAIFCType);
                  },
                  1),
        "no failure");
}

// Drives the converter's input callback by hand. AudioConverter pulls its input through such a
// procedure and takes zero packets with noErr as the end of the stream. One state serves every
// case, so the cases are consecutive calls and their order matters.
TEST(FileConversion, TheInputProcedureEndsWithZeroPackets)
{
    const CAudioMemoryBufferRef buffer = bufferOf(1500, 2, [](SInt64 f, UInt32) { return float(f); });
    // The state keeps a plain pointer to this object, so it must live as long as the calls do.
    audioBufferSource source { IAudioBufferRef(buffer) };
    ConversionInputState state;
    state.source = &source;
    state.lengthInFrames = 1500;
    state.sourceChannels = 2;
    state.matrixChannels = 2;
    state.sourceFormat = state.inputFormat = floats(2);
    // Room for 1024 stereo float frames of 8 bytes. This block limits what one call can deliver,
    // however much is asked for.
    state.sourceBlock.resize(1024 * 8);
    struct Case {
        // Traced over 1500 frames: 2000 asked give a block of 1024; 100 bring the position to
        // 1124; the next 1024 find 1500 - 1124 = 376 left; after that there are none.
        UInt32 asked, given;
        SInt64 positionAfter;
    } cases[] = {
        { 2000, 1024, 1024 }, // at most a block
        { 100, 100, 1124 }, { 1024, 376, 1500 }, // the rest
        { 1024, 0, 1500 }, // the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positionAfter);
        AudioBufferList list {};
        list.mNumberBuffers = 1;
        // A wrong size on purpose: the procedure has to set the byte count itself in each call,
        // down to 0 at the end.
        list.mBuffers[0].mDataByteSize = 12345;
        UInt32 packets = c.asked;
        EXPECT_EQ(conversionInputProc(nullptr, &packets, &list, nullptr, &state), noErr);
        EXPECT_EQ(packets, c.given);
        EXPECT_EQ(list.mBuffers[0].mDataByteSize, c.given * 8);
        EXPECT_EQ(state.position, c.positionAfter);
    }
}

// The loop loses its last N frames, which are faded out under its first N. Output frame 0 is
// source frame L - N, and the last output frame is source frame L - N - 1, so on repeating, the
// audio runs on as it did in the source.
TEST(CrossfadedLoop, FadesTheEndIntoTheStartWithEqualPower)
{
    lwtest::ScratchDir dir;
    // Distinct samples, so every frame shows where it came from.
    const auto value = [](SInt64 f, UInt32 c) { return float(f) / 1000 + float(c) / 8; };
    const CAudioMemoryBufferRef buffer = bufferOf(1000, 2, value);
    struct Case {
        const char* name;
        SInt64 fade;
        SInt64 frames;
        // False where the fade takes half the audio or more: the file is then converted whole,
        // keeping its 1000 frames. N = 0 counts as faded with an empty fade, so its frames go
        // through the exact comparison at the end of the loop.
        bool faded;
    } cases[] = {
        { "N = 100", 100, 900, true },
        { "N = 1", 1, 999, true },
        { "N = 0 copies", 0, 1000, true },
        { "L = 2N converts", 500, 1000, false },
        { "L < 2N converts", 700, 1000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = (dir / "loop.aif").string();
        writeCrossfadedLoop(IAudioBufferRef(buffer), urlOf(output), floats(2), kAudioFileAIFCType, c.fade)
            .reset();
        SInt64 frames = 0;
        const std::vector<float> out = floatsOfFile(output, &frames);
        ASSERT_EQ(frames, c.frames);
        if (!c.faded) {
            for (SInt64 f = 0; f < frames; f += 9)
                EXPECT_EQ(out[std::size_t(f) * 2 + 1], value(f, 1));
            continue;
        }
        const SInt64 n = c.fade, length = 1000;
        if (n > 0) {
            // The first frame is the tail's first frame, exactly.
            EXPECT_EQ(out[0], value(length - n, 0));
            EXPECT_EQ(out[1], value(length - n, 1));
        }
        for (SInt64 i = 0; i < n; ++i) {
            // Written as a product with 1 / n, not as i / n: the two can differ in the last bit,
            // and the comparison below is exact.
            const float t = float(i) * (1.0f / float(n));
            // The weights √t and √(1 - t) have squares that add up to 1, which makes the power
            // equal throughout. For N = 100, frame 0 weighs the start by 0 and source frame 900 by
            // 1; frame 99 still weighs source frame 999 by √0.01 = 0.1.
            for (UInt32 ch = 0; ch < 2; ++ch)
                EXPECT_EQ(out[std::size_t(i) * 2 + ch],
                    std::sqrt(t) * value(i, ch) + std::sqrt(1.0f - t) * value(length - n + i, ch))
                    << i;
        }
        // Past the fade, frames keep their source index; nothing is shifted.
        for (SInt64 f = n; f < frames; ++f)
            ASSERT_EQ(out[std::size_t(f) * 2], value(f, 0)) << f;
    }
    // At t = 0.25 the weights are 0.5 and √0.75.
    const CAudioMemoryBufferRef ones
        = bufferOf(1000, 1, [](SInt64 f, UInt32) { return f < 100 ? 1.0f : (f >= 900 ? 0.0f : 0.5f); });
    // The start is 1 and the tail 0, so output frame 25 of a 100-frame fade shows the weight of
    // the start alone: √(25 / 100) = 0.5.
    writeCrossfadedLoop(IAudioBufferRef(ones), urlOf(dir / "w.aif"), floats(1), kAudioFileAIFCType, 100)
        .reset();
    EXPECT_EQ(floatsOfFile((dir / "w.aif").string())[25], 0.5f);
    // The reverse: only the tail sounds, so the same frame shows the weight of the tail.
    const CAudioMemoryBufferRef tails
        = bufferOf(1000, 1, [](SInt64 f, UInt32) { return f >= 900 ? 1.0f : 0.0f; });
    writeCrossfadedLoop(IAudioBufferRef(tails), urlOf(dir / "w.aif"), floats(1), kAudioFileAIFCType, 100)
        .reset();
    EXPECT_EQ(floatsOfFile((dir / "w.aif").string())[25], std::sqrt(0.75f));

    const rurize::CBufferRef bytes(new rurize::CBuffer(4000, true));
    const IAudioBufferRef shorts(new CAudioMemoryBuffer(bytes, integers(2, 44100, 16), true));
    EXPECT_EQ(
        failureOf(
            [&] { writeCrossfadedLoop(shorts, urlOf(dir / "s.aif"), floats(2), kAudioFileAIFCType, 10); }, 1),
        "crossfade needs 32-bit float samples");
}

TEST(CrossfadedLoop, PlayedAsALoopTheSeamIsNoStepLargerThanInside)
{
    lwtest::ScratchDir dir;
    const std::string tone = (dir / "tone.wav").string();
    // 0.3 s of 440.8333 Hz ends a quarter of the way through a cycle: the plain file jumps at its
    // seam from its peak to 0.
    commandOutput(
        "sox -n -r 44100 -c 1 -e floating-point -b 32 '" + tone + "' synth 0.3 sine 440.8333 gain -3");
    const IAudioBufferRef source(new CAudioFileBuffer(looptest::fileURLFor(tone), false));
    const std::string loopPath = (dir / "loop.aif").string();
    // 2000 frames are well under half of the tone's 13230, so the fade does take place. The
    // source's own float format is passed on, which the crossfade requires.
    writeCrossfadedLoop(source, urlOf(loopPath), source->format(), kAudioFileAIFCType, 2000).reset();

    // Looks at the steps between neighbours within [from, to); the sample at from serves merely as
    // the predecessor of the next one.
    const auto largestStep = [](const std::vector<float>& s, std::size_t from, std::size_t to) {
        float largest = 0;
        for (std::size_t i = from + 1; i < to; ++i)
            largest = std::max(largest, std::fabs(s[i] - s[i - 1]));
        return largest;
    };
    for (const std::string& path : { tone, loopPath }) {
        const std::string joined = (dir / "joined.wav").string();
        // Given two inputs, sox writes them one after the other, which is what playing the loop
        // twice sounds like.
        commandOutput("sox '" + path + "' '" + path + "' -e floating-point -b 32 '" + joined + "'");
        const std::vector<float> s = soxSamples<float>(joined, "f32");
        const std::size_t half = s.size() / 2;
        const float inside = largestStep(s, 0, half);
        // This range holds a single step, from the last sample of the first pass to the first
        // sample of the second. Inside a sine of this pitch a step is at most 2π * 440.8333 /
        // 44100, about 0.063 of the peak, so the plain tone's jump stands out clearly.
        const float seam = largestStep(s, half - 1, half + 1);
        if (path == tone)
            EXPECT_GT(seam, 2 * inside) << "the plain tone should jump at its seam";
        else
            EXPECT_LE(seam, inside);
    }
}

// The three sources differ in length and bit depth but share their rate, which is what
// interleaving asks for. Each becomes one channel, in the order of the list.
TEST(MonoInterleaving, EqualsSoxMergeAndRefusesMismatchedFiles)
{
    lwtest::ScratchDir dir;
    struct Mono {
        const char* name;
        const char* synth;
    } monos[] = {
        { "a.wav", "-r 44100 -b 16 synth 0.5 sine 300" },
        { "b.wav", "-r 44100 -b 16 synth 0.3 sine 500" },
        { "c.aif", "-r 44100 -b 24 synth 0.41 pinknoise gain -6" },
    };
    std::vector<CURLRef> urls;
    std::string names;
    for (const Mono& m : monos) {
        const std::string path = (dir / m.name).string();
        // sox wants the output path between the format options and the effects, so the quoted path
        // is inserted just before " synth".
        commandOutput("sox -n -c 1 "
            + std::string(m.synth).insert(std::string(m.synth).find(" synth"), " '" + path + "'"));
        urls.push_back(looptest::fileURLFor(path));
        names += " '" + path + "'";
    }
    const std::string output = (dir / "merged.aif").string();
    interleaveMonoFiles(urls, urlOf(output)).reset();
    EXPECT_EQ(soxi("-c", output), "3");
    EXPECT_EQ(soxi("-t", output), "aifc");
    const std::vector<float> ours = soxSamples<float>(output, "f32");
    // -M merges the inputs as channels, in the order names was built, and pads the shorter ones
    // with silence. The result comes as raw floats on standard output.
    const std::vector<float> sox
        = lwtest::samplesOf<float>(commandOutput("sox -M" + names + " -t f32 -L - 2>/dev/null"));
    ASSERT_EQ(ours.size(), sox.size());
    EXPECT_TRUE(ours == sox);
    // The shorter files end in silence.
    EXPECT_EQ(ours[ours.size() - 2], 0.0f);

    const std::string stereo = (dir / "stereo.wav").string();
    const std::string other = (dir / "other.wav").string();
    commandOutput("sox -n -r 44100 -c 2 '" + stereo + "' synth 0.1 sine 200");
    commandOutput("sox -n -r 48000 -c 1 '" + other + "' synth 0.1 sine 200");
    // A stereo file is tried both first and later in the list, since the first file sets the terms
    // for the rest and could easily be exempted from the check.
    struct Refusal {
        const char* name;
        std::vector<CURLRef> sources;
        const char* message;
    } refusals[] = {
        { "stereo first", { looptest::fileURLFor(stereo), urls[0] }, "source file is not monophonic" },
        { "stereo later", { urls[0], looptest::fileURLFor(stereo) }, "source file is not monophonic" },
        { "another rate", { urls[0], looptest::fileURLFor(other) }, "incompatible sample rates" },
        { "no files", {}, "no source files" },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(
            failureOf([&] { interleaveMonoFiles(r.sources, urlOf(dir / "refused.aif")); }, 1), r.message);
    }
}

TEST(FileCopy, CopiesFileDataUnchanged)
{
    lwtest::ScratchDir dir;
    const std::string input = (dir / "in.wav").string();
    commandOutput("sox -n -r 44100 -c 2 -b 16 '" + input + "' synth 0.7 sine 300 sine 700");
    const IFileDataRef data = looptest::fileDataFor(looptest::fileURLFor(input));
    const std::string output = (dir / "copy.aif").string();
    writeFileDataToFile(data, urlOf(output), kAudioFileAIFCType);
    // Decoded samples are compared, not bytes, because the container changes from WAV to the AIFF
    // family. Comparing whole vectors covers the length as well.
    EXPECT_EQ(soxSamples<float>(output, "f32"), soxSamples<float>(input, "f32"));
    // Null arguments are reported with type 2, unlike the type 1 of the refusals in the other
    // tests here.
    EXPECT_EQ(failureOf([&] { writeFileDataToFile(IFileDataRef(), urlOf(output), kAudioFileAIFCType); }, 2),
        "Error: fileData is null!");
    EXPECT_EQ(failureOf([&] { writeFileDataToFile(data, CURLRef(), kAudioFileAIFCType); }, 2),
        "Error: url is null!");
}

TEST(FileConversion, BlockLoopsAllocateNothingOnceSetUp)
{
    // The same work on a short and a ten times longer input, once warmed up: every allocation is
    // set-up, so the counts are equal.
    lwtest::ScratchDir dir;
    std::vector<std::string> monos;
    for (int seconds : { 1, 10 }) {
        // The names come out as mono01.wav and mono10.wav, of equal length, so the path strings
        // can't make the allocation counts differ.
        const std::string path
            = (dir / ((seconds < 10 ? "mono0" : "mono") + std::to_string(seconds) + ".wav")).string();
        commandOutput(
            "sox -n -r 44100 -c 1 -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine 300");
        monos.push_back(path);
    }
    // Shared by the three works through their captures; each run adds one count, and the list is
    // cleared before the next work.
    std::vector<std::uint64_t> counts;
    struct Work {
        const char* name;
        std::function<void(SInt64 frames, const std::string& mono)> run;
    } works[] = {
        { "conversion",
            [&](SInt64 frames, const std::string&) {
                // Built before the scope opens: its memory grows with the number of frames and
                // would otherwise be counted.
                const CAudioMemoryBufferRef buffer
                    = bufferOf(frames, 2, [](SInt64 f, UInt32) { return float(f % 50) / 50; });
                const float gains[] = { 0.5f, 0.5f, 1, 0 };
                lwtest::AllocationScope scope;
                // Gains, a rate change, 24-bit output and dither are combined so that each of
                // these stages runs inside the counted loop. The reset is inside the scope too, so
                // finishing the file counts as well.
                convertBufferToFile(IAudioBufferRef(buffer), urlOf(dir / "c.aif"), integers(2, 48000, 24),
                    gains, 1, kAudioFileAIFCType)
                    .reset();
                counts.push_back(scope.count());
            } },
        { "loop",
            [&](SInt64 frames, const std::string&) {
                const CAudioMemoryBufferRef buffer
                    = bufferOf(frames, 2, [](SInt64 f, UInt32) { return float(f % 50) / 50; });
                lwtest::AllocationScope scope;
                // A fade of 500 is far below half of either length, so both runs take the
                // crossfading path.
                writeCrossfadedLoop(
                    IAudioBufferRef(buffer), urlOf(dir / "l.aif"), floats(2), kAudioFileAIFCType, 500)
                    .reset();
                counts.push_back(scope.count());
            } },
        { "interleaving",
            [&](SInt64, const std::string& mono) {
                // The length comes from the file here, so the frames argument goes unused. The
                // list of URLs is made outside the scope.
                const std::vector<CURLRef> urls(4, looptest::fileURLFor(mono));
                lwtest::AllocationScope scope;
                interleaveMonoFiles(urls, urlOf(dir / "i.aif")).reset();
                counts.push_back(scope.count());
            } },
    };
    for (Work& w : works) {
        SCOPED_TRACE(w.name);
        counts.clear();
        w.run(44100, monos[0]); // first use: caches and folders made once per process
        w.run(44100, monos[0]);
        w.run(441000, monos[1]);
        ASSERT_EQ(counts.size(), 3u);
        // The count of the first run is left out as warm-up. The others cover 44100 and 441000
        // frames; a single allocation per block would make the longer run's count larger.
        EXPECT_EQ(counts[1], counts[2]);
    }
}
