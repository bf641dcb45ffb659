// Audio buffers in memory and in files: reading, growing, saving, cloning, temporary files, the
// 2^31 − 1 byte bound of memory buffers, and the buffers made from file data.

#include "AudioFileProcessing.h"
#include "AudioFileUtilities.h"
#include "CAudioFileBuffer.h"
#include "CAudioMemoryBuffer.h"
#include "CException.h"
#include "CFileContext.h"
#include "CString.h"
#include "LongRunningTask.h"
#include "LoopFileFixtures.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace loop;
using lwtest::commandOutput;
using lwtest::soxSamples;

namespace
{

// A stereo frame of this format takes 8 bytes, two 32-bit floats, and the byte sizes and limits in
// the tests below are worked out from that.
AudioStreamBasicDescription floats(UInt32 channels, double rate = 44100)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, true, 32, &format);
    return format;
}

// A stereo float buffer whose sample of frame f, channel c is f + c / 8.
CAudioMemoryBufferRef rampBuffer(SInt64 frames, UInt32 channels = 2)
{
    CAudioMemoryBufferRef buffer(new CAudioMemoryBuffer(frames, floats(channels), false));
    // Samples are interleaved: frame f, channel c lies at f * channels + c. An eighth is exact in
    // binary, so values such as 999.125 survive as floats without rounding and the tests can
    // compare them with EXPECT_EQ instead of a tolerance.
    std::vector<float> samples(std::size_t(frames) * channels);
    for (SInt64 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            samples[std::size_t(f) * channels + c] = float(f) + float(c) / 8;
    buffer->write(0, frames, samples.data());
    return buffer;
}

// Data of any length whose sample of frame f, channel c is f + c / 8; nothing is ever stored.
class SyntheticData : public IFileData
{
public:
    SyntheticData(std::int64_t frames, UInt32 channels)
        : IFileData(CURLRef())
    {
        // The base class gets a null URL, so there is no file to take a format or a length from;
        // both have to be set here before a reader asks for them.
        setFormat(floats(channels));
        setLengthInFrames(frames);
    }
    IFileContextRef createContext(std::uint32_t) override
    {
        // The context gets a reference made from this, which is why the tests create the data with
        // new and hold it in an IFileDataRef instead of putting it on the stack.
        return IFileContextRef(new CFileContext(IFileDataRef(this)));
    }
    // Clamps the run to the length and computes the samples from their absolute position, so two
    // reads that overlap agree. The buffer must have room for count interleaved float frames; a
    // negative start or count gives -1.
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool) override
    {
        if (start < 0 || count < 0)
            return -1;
        // With 100000 frames, a read of 32768 from 98304 gives 1696. A start beyond the end makes
        // the difference negative, and the outer max turns that into 0 frames.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        const UInt32 channels = format().mChannelsPerFrame;
        auto* out = static_cast<float*>(buffer);
        for (std::int64_t f = 0; f < n; ++f)
            for (UInt32 c = 0; c < channels; ++c)
                out[f * channels + c] = float(start + f) + float(c) / 8;
        return n;
    }
    // Nothing to fetch ahead: readFrames computes its samples on the spot.
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
};

rurize::CStringRef text(const std::string& s)
{
    return rurize::CStringRef::fromCString(s.c_str(), kCFStringEncodingUTF8);
}

std::string pathOf(const CURLRef& url)
{
    return fileSystemPathOf(url);
}

std::string fileHead(const std::string& path, std::size_t bytes)
{
    // The string keeps the size asked for, and a file that is shorter or missing leaves NUL bytes
    // in the rest, so a comparison with a tag fails instead of reading past the end.
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), std::streamsize(bytes));
    return head;
}

// Runs f and gives back the message of the CException it raises, so a caller can compare type and
// text in one line. A wrong type is recorded as a failure but the message is still returned; "no
// failure" stands for a call that raised nothing. An exception of another class passes through.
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

} // namespace

TEST(AudioMemoryBuffer, ReadsAndWritesClampOrGrowAtTheEnd)
{
    // A read that crosses the end is shortened: 100 frames from 950 of 1000 give 50. A negative
    // start is not moved up to 0 but gives no frames.
    struct Case {
        const char* name;
        SInt64 start, count;
        SInt64 framesRead;
    } reads[] = {
        { "inside", 10, 100, 100 },
        { "across the end", 950, 100, 50 },
        { "at the end", 1000, 10, 0 },
        { "beyond the end", 5000, 10, 0 },
        { "negative start", -5, 10, 0 },
    };
    const CAudioMemoryBufferRef buffer = rampBuffer(1000);
    for (const Case& c : reads) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(std::size_t(c.count) * 2, -1.0f);
        EXPECT_EQ(buffer->read(c.start, c.count, out.data()), c.framesRead);
        if (c.framesRead > 0) {
            EXPECT_EQ(out[0], float(c.start));
            // The last sample read is channel 1 of the last frame: for 50 frames from 950 it is
            // out[99], which must be 999 + 1/8.
            EXPECT_EQ(out[std::size_t(c.framesRead) * 2 - 1], float(c.start + c.framesRead - 1) + 0.125f);
        }
    }

    // A write past the end makes the buffer reach to the end of what was written: 5 frames at 1020
    // give 1025 frames, or 8200 bytes. What the frames 1000 to 1019 in the gap hold is not tested.
    struct Write {
        const char* name;
        SInt64 start, count;
        SInt64 lengthAfter;
    } writes[] = {
        { "inside keeps the length", 100, 10, 1000 },
        { "at the end grows exactly", 1000, 10, 1010 },
        { "past the end grows to its end", 1020, 5, 1025 },
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        const CAudioMemoryBufferRef grown = rampBuffer(1000);
        const std::vector<float> in(std::size_t(w.count) * 2, 7.0f);
        grown->write(w.start, w.count, in.data());
        EXPECT_EQ(grown->lengthInFrames(), w.lengthAfter);
        EXPECT_EQ(grown->lengthInBytes(), w.lengthAfter * 8);
        std::vector<float> back(std::size_t(w.count) * 2);
        ASSERT_EQ(grown->read(w.start, w.count, back.data()), w.count);
        EXPECT_EQ(back, in);
        // Frame 999 is the last one from before the write, so it shows that growing carried the
        // old contents over.
        float kept[2];
        grown->read(999, 1, kept);
        EXPECT_EQ(kept[1], 999.125f);
    }

    std::vector<float> out(2);
    // A null buffer raises an exception of type 2, unlike the sizes refused in the next test,
    // which raise type 1.
    EXPECT_EQ(failureOf([&] { buffer->read(0, 1, nullptr); }, 2), "Error: outputBuffer is null!");
    EXPECT_EQ(failureOf([&] { buffer->write(0, 1, nullptr); }, 2), "Error: inputBuffer is null!");
    // Shortening to 10 frames moves the end for reads as well: 5 frames from 9 give just the one
    // that is left.
    buffer->setLengthInFrames(10);
    EXPECT_EQ(buffer->lengthInFrames(), 10);
    EXPECT_EQ(buffer->read(9, 5, out.data()), 1);
    EXPECT_EQ(out[0], 9.0f);
}

TEST(AudioMemoryBuffer, SizesBeyondTheLargestByteBufferAreRefusedBeforeAllocating)
{
    // 8 bytes per frame: 2^28 frames are 2^31 bytes; 2^29 + 1 frames wrap to 8 bytes in 32 bits.
    struct Case {
        const char* name;
        SInt64 frames;
    } cases[] = {
        { "one byte too many", SInt64(1) << 28 },
        { "wraps to a small size in 32 bits", (SInt64(1) << 29) + 1 },
        { "wraps to a negative size in 32 bits", (SInt64(1) << 28) + (SInt64(1) << 27) },
        { "beyond 64 bits", SInt64(1) << 61 },
        { "negative", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peak stays below 1 MiB only when the size is refused before memory is asked for; a
        // buffer that was allocated first and refused afterwards would show up here.
        lwtest::AllocationScope scope;
        const std::string made
            = failureOf([&] { CAudioMemoryBufferRef(new CAudioMemoryBuffer(c.frames, floats(2), true)); }, 1);
        EXPECT_NE(made.find("beyond the largest buffer"), std::string::npos) << made;
        EXPECT_LT(scope.peakBytes(), 1u << 20);

        // Writing there leaves the buffer as it was.
        if (c.frames < 0)
            continue;
        // The write starts 2 frames before the refused size and runs 2 past it, so it is the end
        // of the write, not its count of 4 frames, that is too large. The negative case is left
        // out above because its start would be -3.
        const CAudioMemoryBufferRef buffer = rampBuffer(4);
        const std::vector<float> in(64, 1.0f);
        lwtest::AllocationScope writeScope;
        const std::string wrote = failureOf([&] { buffer->write(c.frames - 2, 4, in.data()); }, 1);
        EXPECT_NE(wrote.find("beyond the largest buffer"), std::string::npos) << wrote;
        EXPECT_LT(writeScope.peakBytes(), 1u << 20);
        EXPECT_EQ(buffer->lengthInFrames(), 4);
    }
    // The largest size is still made.
    const SInt64 largest = std::numeric_limits<SInt32>::max() / 8;
    EXPECT_EQ(byteBufferSizeOfFrames(largest, floats(2)), largest * 8);

    // A long source read into memory is refused the same way, before anything is read.
    const IFileDataRef hours(new SyntheticData(SInt64(1) << 29, 2));
    lwtest::AllocationScope scope;
    const std::string read
        = failureOf([&] { createAudioMemoryBufferFromFileData(hours, 3, 0, SInt64(1) << 29); }, 1);
    EXPECT_NE(read.find("beyond the largest buffer"), std::string::npos) << read;
    EXPECT_LT(scope.peakBytes(), 64u << 20);
}

TEST(AudioMemoryBuffer, IsAlwaysTemporaryWithoutAFileAndSavesAIFC)
{
    lwtest::ScratchDir dir;
    const CAudioMemoryBufferRef buffer = rampBuffer(300);
    EXPECT_TRUE(buffer->isTemporary());
    // Without a file there is nothing to make permanent, so the call is accepted and has no
    // effect.
    buffer->setTemporary(false);
    EXPECT_TRUE(buffer->isTemporary());
    EXPECT_FALSE(buffer->url());
    buffer->open();
    buffer->close();

    // The container does not follow the name: with .wav, .caf or no extension, bytes 8 to 11 of
    // the file, the form type after the FORM ID and its size, read AIFC.
    for (const char* name : { "saved.wav", "saved.caf", "saved" }) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        buffer->saveToPath(text(path));
        EXPECT_EQ(fileHead(path, 12).substr(8), "AIFC");
        const IAudioBufferRef back(new CAudioFileBuffer(text(path), false));
        ASSERT_EQ(back->lengthInFrames(), 300);
        float last[2];
        back->read(299, 1, last);
        EXPECT_EQ(last[1], 299.125f);
    }
    EXPECT_EQ(failureOf([&] { buffer->saveToURL(CURLRef()); }, 2), "Error: url is null!");
    // A null path is reported with the same message as a null URL.
    EXPECT_EQ(failureOf([&] { buffer->saveToPath(rurize::CStringRef()); }, 2), "Error: url is null!");

    // A clone owns its bytes.
    const IAudioBufferRef copy = buffer->clone();
    // Overwrites frame 0 of the original after the clone was made; the clone must still read 0
    // there.
    const std::vector<float> sevens(2, 7.0f);
    buffer->write(0, 1, sevens.data());
    float first[2];
    copy->read(0, 1, first);
    EXPECT_EQ(first[0], 0.0f);

    // A sharing buffer sees its lender's bytes.
    const rurize::CBufferRef bytes(new rurize::CBuffer(16, true));
    const CAudioMemoryBufferRef shared(new CAudioMemoryBuffer(bytes, floats(2), true));
    const CAudioMemoryBufferRef owned(new CAudioMemoryBuffer(bytes, floats(2), false));
    // Written after both buffers exist, so the sharing one reads 3 while the owning one still
    // reads the 0 it copied when it was made.
    reinterpret_cast<float*>(bytes->getBufferPtr())[0] = 3.0f;
    shared->read(0, 1, first);
    EXPECT_EQ(first[0], 3.0f);
    owned->read(0, 1, first);
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_EQ(failureOf([] { CAudioMemoryBuffer(rurize::CBufferRef(), floats(2), true); }, 2),
        "Error: buffer is null!");

    // No frame size: no frames, never a division by zero.
    AudioStreamBasicDescription none = floats(2);
    // The length is bytes divided by the frame size, so a frame size of 0 has to be caught before
    // the division; such a buffer counts 0 frames and reads none.
    none.mBytesPerFrame = 0;
    const CAudioMemoryBufferRef empty(new CAudioMemoryBuffer(bytes, none, true));
    EXPECT_EQ(empty->lengthInFrames(), 0);
    EXPECT_EQ(empty->read(0, 1, first), 0);
}

TEST(AudioFileBuffer, TemporaryFilesGoWithTheirBuffersAndClonesAreTemporary)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "tone.wav").string();
    commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.1 sine 440 sine 660");
    // sox decodes the same file as a second opinion. Its samples are interleaved, so half their
    // number is the count of stereo frames.
    const std::vector<int16_t> sox = soxSamples<int16_t>(path, "s16");

    std::string clonePath;
    {
        const IAudioBufferRef buffer(new CAudioFileBuffer(text(path), false));
        EXPECT_FALSE(buffer->isTemporary());
        EXPECT_EQ(buffer->lengthInFrames(), SInt64(sox.size() / 2));
        EXPECT_EQ(buffer->format().mBitsPerChannel, 16u);
        std::vector<int16_t> all(sox.size());
        // Closed on purpose before the read: the read has to succeed on a closed buffer, without a
        // call to open().
        buffer->close();
        EXPECT_EQ(buffer->read(0, buffer->lengthInFrames(), all.data()), buffer->lengthInFrames());
        EXPECT_EQ(all, sox);

        const IAudioBufferRef clone = buffer->clone();
        EXPECT_TRUE(clone->isTemporary());
        // The path is noted while the clone lives, because its file is expected to be gone once
        // the block ends and can then be looked for only by name.
        clonePath = pathOf(clone->url());
        const std::string name = std::filesystem::path(clonePath).filename().string();
        // rfind with position 0 looks for the prefix at the very start, so this asks that the name
        // begin with "Buffer".
        EXPECT_EQ(name.rfind("Buffer", 0), 0u) << name;
        EXPECT_EQ(std::filesystem::path(clonePath).extension(), ".aif");
        EXPECT_TRUE(std::filesystem::exists(clonePath));
        std::vector<int16_t> cloned(sox.size());
        EXPECT_EQ(clone->read(0, clone->lengthInFrames(), cloned.data()), buffer->lengthInFrames());
        EXPECT_EQ(cloned, sox);

        const std::string saved = (dir / "saved.wav").string();
        buffer->saveToPath(text(saved));
        EXPECT_EQ(soxSamples<int16_t>(saved, "s16"), sox);
    }
    EXPECT_FALSE(std::filesystem::exists(clonePath));
    EXPECT_TRUE(std::filesystem::exists(path));

    // Made temporary: the file goes with the buffer; turned permanent: it stays.
    const std::string kept = (dir / "kept.wav").string();
    // The copy is made first because the next statement deletes the file at path.
    std::filesystem::copy_file(path, kept);
    // The unnamed reference dies at the end of this statement and takes the temporary buffer with
    // it, so the file must be gone by the next line.
    IAudioBufferRef(new CAudioFileBuffer(text(path), true));
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        const IAudioBufferRef buffer(new CAudioFileBuffer(text(kept), true));
        buffer->setTemporary(false);
    }
    EXPECT_TRUE(std::filesystem::exists(kept));

    // A file that cannot be opened makes no buffer and is not deleted.
    const std::string junk = (dir / "junk.wav").string();
    std::ofstream(junk) << "not audio";
    // The buffer is asked to be temporary, yet the constructor fails before it owns the file, so
    // the user's file must not be deleted.
    EXPECT_NE(failureOf([&] { CAudioFileBuffer(text(junk), true); }, 1), "no failure");
    EXPECT_TRUE(std::filesystem::exists(junk));
    EXPECT_EQ(failureOf([] { CAudioFileBuffer(CURLRef(), true); }, 2), "Error: url is null!");
}

TEST(AudioBuffer, ConvertedBuffersAreTemporaryRenderFiles)
{
    // 4410 frames at 44100 Hz are a tenth of a second, or 4800 frames at 48000 Hz. The check below
    // allows one frame either way for the rounding of the rate conversion.
    const CAudioMemoryBufferRef buffer = rampBuffer(4410);
    AudioStreamBasicDescription target {};
    QZStreamFormatBuildDescription(2, 48000, kQZSamplesAreSignedInteger, true, true, 24, &target);
    std::string renderPath;
    {
        const IAudioBufferRef converted = buffer->createConvertedBuffer(target);
        ASSERT_TRUE(converted);
        EXPECT_TRUE(converted->isTemporary());
        EXPECT_EQ(converted->format().mSampleRate, 48000);
        EXPECT_EQ(converted->format().mBitsPerChannel, 24u);
        EXPECT_NEAR(double(converted->lengthInFrames()), 4800.0, 1.0);
        renderPath = pathOf(converted->url());
        EXPECT_TRUE(std::filesystem::exists(renderPath));
    }
    EXPECT_FALSE(std::filesystem::exists(renderPath));

    // The 100 frames of the fade come off the length: 4410 - 100 = 4310. The first frame is the
    // old frame 4310, the one after the last that is left, so the loop runs on without a jump when
    // it wraps from its end to its start.
    const IAudioBufferRef loop = buffer->createCrossfadedLoop(100);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->lengthInFrames(), 4310);
    float first[2];
    loop->read(0, 1, first);
    EXPECT_EQ(first[0], 4310.0f);
}

TEST(AudioBuffer, BuffersOfFileDataTakeTheChannelsTheMaskNames)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "three.wav").string();
    commandOutput("sox -n -r 44100 -c 3 -b 16 '" + path + "' synth 0.5 sine 300 sine 500 sine 700");
    const IFileDataRef data = looptest::fileDataFor(looptest::fileURLFor(path));
    ASSERT_TRUE(data);
    const std::vector<float> sox = soxSamples<float>(path, "f32");
    const SInt64 frames = SInt64(sox.size() / 3);

    struct MemoryCase {
        const char* name;
        // For memory buffers a mask does not pick channels: 3 and 0xFFFFFFFF both give the three
        // channels of the source, while 1 and 0b101 are refused. File buffers, tested further
        // down, do pick channels by the mask.
        UInt32 mask;
        SInt64 start, count;
        SInt64 length; // -1: refused; 0: none
    } memoryCases[] = {
        { "all channels", 0xFFFFFFFF, 0, frames, frames },
        { "mask 3 reads all too", 3, 100, 1000, 1000 },
        { "the source ends early", 3, frames - 10, 1000, 10 },
        { "count 0", 3, 0, 0, 0 },
        { "start beyond the end", 3, frames + 10, 100, 0 },
        { "mask 1", 1, 0, 100, -1 },
        { "mask 0b101", 5, 0, 100, -1 },
    };
    for (const MemoryCase& c : memoryCases) {
        SCOPED_TRACE(c.name);
        if (c.length < 0) {
            EXPECT_EQ(
                failureOf([&] { createAudioMemoryBufferFromFileData(data, c.mask, c.start, c.count); }, 1),
                "channels bitmap not supported");
            continue;
        }
        const CAudioMemoryBufferRef buffer
            = createAudioMemoryBufferFromFileData(data, c.mask, c.start, c.count);
        // A run with no frames in it, by a count of 0 or a start beyond the end, gives a null
        // reference and not an empty buffer, so a caller has to test the result before using it.
        if (c.length == 0) {
            EXPECT_FALSE(buffer);
            continue;
        }
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->lengthInFrames(), c.length);
        std::vector<float> all(std::size_t(c.length) * 3);
        buffer->read(0, c.length, all.data());
        // The sox samples hold three channels a frame, so the frame at start begins at sample
        // start * 3.
        EXPECT_TRUE(std::equal(all.begin(), all.end(), sox.begin() + c.start * 3));
    }

    struct FileCase {
        const char* name;
        UInt32 mask;
        // The source channels expected in the output, in order. Mask 0b101 has bits 0 and 2 set,
        // so output channel 1 is source channel 2.
        std::vector<int> channels;
    } fileCases[] = {
        { "channels 0 and 2", 0b101, { 0, 2 } },
        { "all three", 0b111, { 0, 1, 2 } },
        { "the middle one", 0b010, { 1 } },
    };
    for (const FileCase& c : fileCases) {
        SCOPED_TRACE(c.name);
        const auto buffer = createAudioFileBufferFromFileData(data, c.mask, 0, frames, true);
        ASSERT_TRUE(buffer);
        const UInt32 channels = UInt32(c.channels.size());
        EXPECT_EQ(buffer->format().mChannelsPerFrame, channels);
        ASSERT_EQ(buffer->lengthInFrames(), frames);
        std::vector<float> all(std::size_t(frames) * channels);
        buffer->read(0, frames, all.data());
        // Steps of 997 frames test a spread of positions, the first frame among them, without
        // reporting thousands of failures when the channels are mixed up.
        for (SInt64 f = 0; f < frames; f += 997)
            for (UInt32 i = 0; i < channels; ++i)
                EXPECT_EQ(all[std::size_t(f) * channels + i], sox[std::size_t(f) * 3 + c.channels[i]]);
    }
    EXPECT_EQ(failureOf([&] { createAudioFileBufferFromFileData(IFileDataRef(), 3, 0, 10, true); }, 2),
        "Error: fileData is null!");
}

TEST(AudioBuffer, ACancelledFileBufferKeepsTheFramesWrittenSoFar)
{
    // 262144-byte blocks of stereo float frames: 32768 frames each.
    const IFileDataRef data(new SyntheticData(100000, 2));
    // The task is not handed to the copy; the copy has to find the running task by itself and see
    // that it was cancelled.
    auto task = LongRunningTask::taskWithMessage(QStringLiteral("Copying"), nullptr);
    task->setAllowUI(false);
    task->begin();
    // Cancelled before the copy begins, so the result does not depend on timing: the first block
    // is still written, 262144 / 8 = 32768 frames, and the copy stops there.
    task->cancel();
    const auto buffer = createAudioFileBufferFromFileData(data, 3, 0, 100000, true);
    task->end();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->lengthInFrames(), 32768);
    float last[2];
    buffer->read(32767, 1, last);
    EXPECT_EQ(last[1], 32767.125f);

    // Without the cancelled task, the whole run.
    task.reset();
    EXPECT_EQ(createAudioFileBufferFromFileData(data, 3, 0, 100000, true)->lengthInFrames(), 100000);
}
