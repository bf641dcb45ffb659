// One video frame's audio: its buffer layout per format, piecewise reads, silence, targets that
// do not fit, frame lengths beyond the capacity and memory that cannot be had.

#include "OutputLogCapture.h"
#include "ZRKNAudioBuffer.h"

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Describes audio at 48 kHz with one frame per packet. bytesPerFrame is per buffer: 4 for
// interleaved 16-bit stereo (2 channels of 2 bytes), and also 4 for eight separate float streams,
// where each buffer holds one channel.
AudioStreamBasicDescription format(
    UInt32 flags, UInt32 channels, UInt32 bytesPerFrame, UInt32 id = kAudioFormatLinearPCM)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 48000;
    f.mFormatID = id;
    f.mFormatFlags = flags;
    f.mChannelsPerFrame = channels;
    f.mBytesPerFrame = bytesPerFrame;
    f.mFramesPerPacket = 1;
    f.mBytesPerPacket = bytesPerFrame;
    return f;
}

const AudioStreamBasicDescription kStereo16 = format(kAudioFormatFlagIsSignedInteger, 2, 4);
const AudioStreamBasicDescription kEightFloatStreams
    = format(kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 8, 4);

// A target list of equal buffers that owns its memory.
struct Target {
    std::vector<std::vector<unsigned char>> data;
    std::vector<unsigned char> listBytes;
    Target(UInt32 buffers, UInt32 bytesEach, unsigned char fill = 0xEE)
        : data(buffers, std::vector<unsigned char>(bytesEach, fill))
        , listBytes(AudioBufferListByteSize(buffers))
    {
        // The list keeps raw pointers into data, so a copied Target would still write to the
        // original's memory. The channel count is 1 even for interleaved stereo; the tests here
        // look at buffer counts and byte sizes.
        list()->mNumberBuffers = buffers;
        for (UInt32 i = 0; i < buffers; ++i)
            list()->mBuffers[i] = AudioBuffer { 1, bytesEach, data[i].data() };
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(listBytes.data()); }
};

class AudioBufferTest : public OutputLogCapture
{
protected:
    // Fills every byte of every stream with its stream index and position, so copies can be traced.
    static void fillPattern(ZRKNAudioBuffer& buffer)
    {
        AudioBufferList* list = buffer.bufferList();
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            auto* bytes = static_cast<unsigned char*>(list->mBuffers[i].mData);
            // Stream 0 holds 2800 * 7 mod 256 = 144 at byte 2800, not the 0 of byte 0, so a copy
            // from the wrong sample shows. The pattern repeats after 256 bytes, which is 64
            // samples of 4 bytes.
            for (UInt32 b = 0; b < list->mBuffers[i].mDataByteSize; ++b)
                bytes[b] = static_cast<unsigned char>(b * 7 + i);
        }
    }
};

TEST_F(AudioBufferTest, LayoutFollowsTheFormat)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription format;
        bool interleaved;
        UInt32 streams;
        UInt32 channelsPerStream;
        // Bytes per frame divided by the channels in one stream: 4 / 2 = 2, 4 / 1 = 4, 8 / 2 = 4,
        // and 0 when the format states no bytes per frame.
        UInt32 wordSize;
    } const cases[] = {
        { "interleaved 16-bit stereo", kStereo16, true, 1, 2, 2 },
        { "eight float streams", kEightFloatStreams, false, 8, 1, 4 },
        { "not PCM, flag ignored", format(kAudioFormatFlagIsNonInterleaved, 2, 8, 'ac-3'), true, 1, 2, 4 },
        { "no bytes per frame", format(0, 2, 0), true, 1, 2, 0 },
    };
    for (const Case& c : cases) {
        auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&c.format, 1602);
        ASSERT_TRUE(buffer) << c.name;
        EXPECT_EQ(buffer->isInterleaved(), c.interleaved) << c.name;
        EXPECT_EQ(buffer->numberChannelStreams(), c.streams) << c.name;
        EXPECT_EQ(buffer->numberInterleavedChannels(), c.channelsPerStream) << c.name;
        EXPECT_EQ(buffer->sampleWordSize(), c.wordSize) << c.name;
        EXPECT_EQ(buffer->samplesThisVideoFrame(), 1602u) << c.name;
        // Every stream is set up and zeroed; under AddressSanitizer a short list would fault here.
        const AudioBufferList* list = buffer->bufferList();
        // Asserted, not just expected, because the loop below indexes the list up to c.streams.
        ASSERT_EQ(list->mNumberBuffers, c.streams) << c.name;
        for (UInt32 i = 0; i < c.streams; ++i) {
            EXPECT_EQ(list->mBuffers[i].mNumberChannels, c.channelsPerStream) << c.name;
            // For 16-bit stereo this is 1602 * 4 = 6408 bytes. With 0 bytes per frame the size is
            // 0, and the zero check below has nothing to visit.
            ASSERT_EQ(list->mBuffers[i].mDataByteSize, 1602 * c.format.mBytesPerFrame) << c.name;
            const auto* bytes = static_cast<const unsigned char*>(list->mBuffers[i].mData);
            for (UInt32 b = 0; b < list->mBuffers[i].mDataByteSize; ++b)
                ASSERT_EQ(bytes[b], 0) << c.name;
        }
    }
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(AudioBufferTest, ReadsOutPiecewiseAndStopsAtTheFrameEnd)
{
    auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&kEightFloatStreams, 2000);
    ASSERT_TRUE(buffer);
    fillPattern(*buffer);
    // The capacity is 2000 samples but this frame has 1000, so the reads must stop at 1000
    // although the buffer holds pattern bytes beyond it.
    buffer->prepareForNextVideoFrameWithSampleCount(1000);
    EXPECT_EQ(buffer->skipSamples(700), 700u);

    Target target(8, 600 * 4);
    UInt32 copied = 0;
    // Asks for 500 samples from position 700: only 300 remain, so 300 are copied. The request fits
    // the target, as 10 + 500 is within its 600 frames, and so nothing is logged.
    buffer->copyNextToExternalBufferList(target.list(), 10, 500, &copied);
    EXPECT_EQ(copied, 300u);
    EXPECT_EQ(buffer->nextSampleToOutput(), 1000u);
    for (UInt32 i = 0; i < 8; ++i) {
        const auto* source = static_cast<const unsigned char*>(buffer->bufferList()->mBuffers[i].mData);
        EXPECT_EQ(target.data[i][10 * 4 - 1], 0xEE) << "before the start frame";
        // Target frame 10 must hold source sample 700 in every stream: byte 40 against byte 2800.
        EXPECT_EQ(std::memcmp(target.data[i].data() + 10 * 4, source + 700 * 4, 300 * 4), 0)
            << "stream " << i;
        EXPECT_EQ(target.data[i][310 * 4], 0xEE) << "after the copied frames";
    }
    // At the frame end a read is not an error: it reports 0 copied and logs nothing.
    buffer->copyNextToExternalBufferList(target.list(), 0, 500, &copied);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(buffer->skipSamples(1), 0u);
    EXPECT_TRUE(g_lines.empty());
}

// The frame stays with the sound side until it has played or skipped every sample; a frame of
// no samples never goes to it.
TEST_F(AudioBufferTest, TheSoundSideHandsAFrameBackOnlyOnceItIsUsedUp)
{
    struct Case {
        const char* name;
        UInt32 samples;
        UInt32 copy, skip; // in that order
        bool stillReady;
    } const cases[] = {
        { "nothing played", 1000, 0, 0, true },
        { "partly copied", 1000, 999, 0, true },
        { "copied to the end", 1000, 1000, 0, false },
        { "copied, the rest skipped", 1000, 400, 600, false },
        { "skipped beyond the end", 1000, 0, 5000, false },
        { "a frame of no samples", 0, 0, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&kStereo16, 2000);
        ASSERT_TRUE(buffer);
        EXPECT_FALSE(buffer->soundReady()) << "a new frame is the pull thread's";
        buffer->prepareForNextVideoFrameWithSampleCount(c.samples);
        // Hands the frame to the sound side. With 0 samples soundReady() stays false, since there
        // is no sample whose use could hand it back.
        buffer->setSoundReady();
        Target target(1, 2000 * 4);
        UInt32 copied = 0;
        if (c.copy)
            buffer->copyNextToExternalBufferList(target.list(), 0, c.copy, &copied);
        if (c.skip)
            buffer->skipSamples(c.skip);
        EXPECT_EQ(buffer->soundReady(), c.stillReady);
        // The sum is capped at the frame's length: 999 copied leaves 1, 400 + 600 leaves 0, and a
        // skip of 5000 leaves 0 instead of wrapping below zero.
        EXPECT_EQ(buffer->samplesLeft(), c.samples - std::min(c.samples, c.copy + c.skip));
        // Refilling follows the order beginFilling, then prepare. In the first two cases the frame
        // is still ready here, and the two calls together must withdraw it.
        buffer->beginFilling();
        buffer->prepareForNextVideoFrameWithSampleCount(c.samples);
        EXPECT_FALSE(buffer->soundReady()) << "refilled, it waits for the pull thread again";
    }
}

TEST_F(AudioBufferTest, SilenceSendsZeros)
{
    struct Case {
        AudioStreamBasicDescription format;
        // A format with neither the float nor the signed flag warns; the zeros are sent all the
        // same.
        bool warns;
    } const cases[] = {
        { kStereo16, false }, { kEightFloatStreams, false },
        { format(0, 2, 2), true }, // unsigned 8-bit: 0 is not its silence
    };
    for (const Case& c : cases) {
        g_lines.clear();
        auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&c.format, 100);
        ASSERT_TRUE(buffer);
        // A patterned source and a target of 0xEE: a target of nothing but zeros can come only
        // from the silent flag.
        fillPattern(*buffer);
        buffer->setBufferIsSilent(true);
        Target target(buffer->numberChannelStreams(), 100 * c.format.mBytesPerFrame);
        UInt32 copied = 0;
        buffer->copyNextToExternalBufferList(target.list(), 0, 100, &copied);
        EXPECT_EQ(copied, 100u);
        for (const auto& data : target.data)
            EXPECT_EQ(std::vector<unsigned char>(data.size(), 0), data);
        ASSERT_EQ(g_lines.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(g_lines[0],
                "ZRKNAudioBuffer copyNextToExternalBufferList: Sending 0 for silence, which isn't "
                "right for unsigned format.");
        }
        buffer->prepareForNextVideoFrameWithSampleCount(50);
        EXPECT_FALSE(buffer->bufferIsSilent()) << "a new frame is not silent";
    }
}

TEST_F(AudioBufferTest, TargetsThatDoNotFitTakeNothingButConsumeTheSamples)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription format;
        UInt32 buffers;
        // The byte size stated for each target buffer; the memory behind each stays 400 bytes.
        std::vector<UInt32> sizes;
        UInt32 start;
        const char* message;
    } const cases[] = {
        { "buffer counts differ", kStereo16, 2, { 400, 400 }, 0,
            "ZRKNAudioBuffer copyNextToExternalBufferList: source has 1 buffers while the target has 2.  "
            "They need to "
            "match." },
        { "too short", kStereo16, 1, { 399 }, 0,
            "ZRKNAudioBuffer copyNextToExternalBufferList: target buffer too small.  Requested 400 bytes "
            "starting at "
            "0, but only 399 long." },
        { "start pushes past the end", kStereo16, 1, { 400 }, 1,
            "ZRKNAudioBuffer copyNextToExternalBufferList: target buffer too small.  Requested 400 bytes "
            "starting at "
            "4, but only 400 long." },
        { "a later stream too short",
            format(kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 2, 4), 2, { 400, 200 }, 0,
            "ZRKNAudioBuffer copyNextToExternalBufferList: target buffer too small.  Requested 400 bytes "
            "starting at "
            "0, but only 200 long." },
    };
    // Each read asks for 100 samples of 4 bytes, 400 bytes. 399 is one short, a start at frame 1
    // needs 4 + 400 = 404, and in the last case the second buffer offers 200 while the first would
    // fit.
    for (const Case& c : cases) {
        g_lines.clear();
        auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&c.format, 150);
        ASSERT_TRUE(buffer) << c.name;
        fillPattern(*buffer);
        Target target(c.buffers, 400);
        for (UInt32 i = 0; i < c.buffers; ++i)
            target.list()->mBuffers[i].mDataByteSize = c.sizes[i];
        UInt32 copied = 0;
        buffer->copyNextToExternalBufferList(target.list(), c.start, 100, &copied);
        // A refused read still reports the samples as copied and moves the position on, so a
        // target that does not fit does not hold the frame back.
        EXPECT_EQ(copied, 100u) << c.name;
        EXPECT_EQ(buffer->nextSampleToOutput(), 100u) << c.name;
        // Untouched in every buffer, so the sizes of all streams must be checked before the first
        // is copied.
        for (const auto& data : target.data)
            EXPECT_EQ(std::vector<unsigned char>(400, 0xEE), data) << c.name;
        ASSERT_EQ(g_lines.size(), 1u) << c.name;
        EXPECT_EQ(g_lines[0], c.message) << c.name;
    }
}

TEST_F(AudioBufferTest, FrameLengthBeyondTheCapacityKeepsThePreviousLength)
{
    auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&kStereo16, 1602);
    ASSERT_TRUE(buffer);
    buffer->prepareForNextVideoFrameWithSampleCount(1601);
    // Moves the position, and the next line sets the silent flag, so that the refused length can
    // be seen to reset both. Only the length keeps its old value, 1601.
    EXPECT_EQ(buffer->skipSamples(10), 10u);
    buffer->setBufferIsSilent(true);
    buffer->prepareForNextVideoFrameWithSampleCount(1603);
    EXPECT_EQ(buffer->samplesThisVideoFrame(), 1601u);
    EXPECT_EQ(buffer->nextSampleToOutput(), 0u);
    EXPECT_FALSE(buffer->bufferIsSilent());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0],
        "ZRKNAudioBuffer prepareForNextVideoFrameWithSampleCount: attempted to set samples for this "
        "frame to 1603, which is larger than the buffer size of 1602 samples.");
    buffer->prepareForNextVideoFrameWithSampleCount(1602);
    EXPECT_EQ(buffer->samplesThisVideoFrame(), 1602u);
}

// The audio output reads on the render thread: no allocation, also when a target is refused and
// the refusal is logged.
TEST_F(AudioBufferTest, ReadingOutAllocatesNothing)
{
    auto buffer = ZRKNAudioBuffer::audioBufferForFormat(&kEightFloatStreams, 1602);
    ASSERT_TRUE(buffer);
    // Both targets are built before the scope opens, since their vectors allocate.
    Target fits(8, 1602 * 4);
    Target misfit(2, 1602 * 4);
    UInt32 copied = 0;
    lwtest::AllocationScope scope;
    buffer->prepareForNextVideoFrameWithSampleCount(1602);
    buffer->copyNextToExternalBufferList(fits.list(), 0, 512, &copied);
    buffer->setBufferIsSilent(true);
    buffer->copyNextToExternalBufferList(fits.list(), 512, 512, &copied);
    buffer->skipSamples(100);
    // The capture collects lines in g_lines, which could allocate; with no sink, outputLog formats
    // on its stack and prints to stderr.
    videomedia::setOutputLogSink(nullptr); // to the console
    // Two buffers for eight streams are refused. The position is at 512 + 512 + 100 = 1124, so the
    // 512 asked for shrink to the 478 left, which end at 1602.
    buffer->copyNextToExternalBufferList(misfit.list(), 0, 512, &copied);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(buffer->nextSampleToOutput(), 1602u);
}

TEST_F(AudioBufferTest, MemoryThatCannotBeHadAnswersNothing)
{
    struct Case {
        AudioStreamBasicDescription format;
        UInt32 maxSamples;
        const char* message;
    } const cases[] = {
        { format(kAudioFormatFlagIsFloat, 2, 8), 0x80000000u,
            "ZRKNAudioBuffer initAudioBufferForFormat: failed to malloc AudioBuffer data of size "
            "17179869184." },
        { format(kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 0xFFFFFFFFu, 4), 16,
            "ZRKNAudioBuffer initAudioBufferForFormat: failed to malloc AudioBufferList of size "
            "68719476728." },
    };
    // The sizes must be computed in 64 bits. 0x80000000 samples of 8 bytes are 2^34 = 17179869184,
    // which is 0 in 32 bits. The list is an 8-byte head and 4294967295 entries of 16 bytes,
    // 68719476728 in all.
    for (const Case& c : cases) {
        g_lines.clear();
        EXPECT_FALSE(ZRKNAudioBuffer::audioBufferForFormat(&c.format, c.maxSamples));
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], c.message);
    }
    // A null format is answered with null instead of being read.
    EXPECT_FALSE(ZRKNAudioBuffer::audioBufferForFormat(nullptr, 16));

    // These failures are written at level 0, so it takes -1 to silence them.
    videomedia::setOutputLogLevel(-1);
    g_lines.clear();
    EXPECT_FALSE(ZRKNAudioBuffer::audioBufferForFormat(&cases[0].format, cases[0].maxSamples));
    EXPECT_TRUE(g_lines.empty()) << "a silent log level writes nothing";
}

} // namespace
