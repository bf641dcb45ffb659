// Files made by outside tools read through ExtAudioFile in a client format equal what sox (or,
// for codecs sox lacks, ffmpeg) decodes; seeks land on the exact frame; written files read back.

#include <AudioToolbox/ExtendedAudioFile.h>

#include <ChannelChangingMP3.h>
#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <UnwrittenPipe.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using lwtest::commandOutput;
using lwtest::samplesOf;
using lwtest::soxSamples;

namespace
{

// Runs ExtAudioFile against sox and ffmpeg: the tools make or decode the files, and the tests
// compare their samples with what the API reads or writes. Small helpers open a file, set the
// client format and read frames; the sample type given to the reading helpers must agree with the
// client format in force, because nothing checks it. The fixture suite makes its files once in a
// shared directory and its tests read them by name. The remaining tests build their own files,
// some byte by byte, to cover writing, refusals and rate limits.
AudioStreamBasicDescription clientFormat(
    double rate, UInt32 channels, bool isFloat, bool nonInterleaved = false)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? UInt32(kAudioFormatFlagIsFloat) : UInt32(kAudioFormatFlagIsSignedInteger))
        | kAudioFormatFlagIsPacked | (nonInterleaved ? UInt32(kAudioFormatFlagIsNonInterleaved) : 0u);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    // A non-interleaved format describes a single channel's buffer, so a frame is 4 bytes whatever
    // the channel count; interleaved, a six-channel frame is 24 bytes.
    f.mBytesPerFrame = f.mBytesPerPacket = nonInterleaved ? 4 : 4 * channels;
    return f;
}

// The path length is counted in bytes, and the final false says that the path is not a directory.
// The created reference is handed to the scoped holder.
CFScoped<CFURLRef> urlOf(const std::string& path)
{
    return CFScoped<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false));
}

// Disposes its file on leaving the scope, also when a failed ASSERT returns from the test early.
// Pass it by reference: a copy would dispose the same file twice.
struct ExtFile {
    ExtAudioFileRef ref = nullptr;
    ~ExtFile()
    {
        if (ref)
            ExtAudioFileDispose(ref);
    }
};

// Pass an ExtFile that holds nothing yet, since the reference is written straight into it and an
// earlier one would be lost undisposed. The temporary URL lives until the call has returned.
OSStatus openFile(const std::string& path, ExtFile& file)
{
    return ExtAudioFileOpenURL(urlOf(path).get(), &file.ref);
}

// Reads up to the given number of interleaved frames from the current position. The frame count
// goes in as the room available and comes back as the frames delivered, and the result is cut to
// that, so it is short near the end of the file and empty at the end. For 1000 stereo float frames
// the buffer is 8000 bytes.
template <class T> std::vector<T> readFrames(ExtAudioFileRef file, UInt32 channels, UInt32 frames)
{
    std::vector<T> samples(std::size_t(frames) * channels);
    AudioBufferList list { 1,
        { { channels, static_cast<UInt32>(samples.size() * sizeof(T)), samples.data() } } };
    UInt32 n = frames;
    EXPECT_EQ(ExtAudioFileRead(file, &n, &list), noErr);
    samples.resize(std::size_t(n) * channels);
    return samples;
}

// Starts wherever the file stands, not at its beginning, and stops at the first read that delivers
// nothing. Afterwards the position is at the end, so reading again needs a seek.
template <class T> std::vector<T> readAll(ExtAudioFileRef file, UInt32 channels)
{
    std::vector<T> all;
    for (;;) {
        const std::vector<T> part = readFrames<T>(file, channels, 1000);
        if (part.empty())
            break;
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

SInt64 lengthFrames(ExtAudioFileRef file)
{
    // Starts at -1 so that a query that leaves it unset cannot pass for an empty file.
    SInt64 frames = -1;
    UInt32 size = sizeof frames;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames), noErr);
    return frames;
}

AudioStreamBasicDescription fileFormatOf(ExtAudioFileRef file)
{
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    EXPECT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &f), noErr);
    return f;
}

// Returns void because ASSERT_EQ requires it. A failure here ends only this helper; the calling
// test goes on.
void setClient(ExtAudioFileRef file, const AudioStreamBasicDescription& f)
{
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof f, &f), noErr);
}

// How each fixture is made and whose decoding is the reference.
struct Fixture {
    const char* name;
    // The word SRC, where it appears, is replaced by the path of the shared source recording.
    const char* make; // %s: the output path
    // Decides the sample type too: sox files are compared as 32-bit integers, ffmpeg files as
    // floats.
    bool soxReference; // else ffmpeg's
    // The format, channels and rate that the opened file must report. Channels and rate also build
    // the client format, so the comparison involves no resampling or remixing.
    UInt32 formatID;
    UInt32 channels;
    double rate;
};

// Each channel has its own tone, so swapped channels would show up in a comparison. At 44100 Hz,
// 0.3 seconds are 13230 frames.
const char* const kTone2 = "sox -n -r 44100 -c 2 -b 16 %s synth 0.3 sine 440 sine 660 gain -3";

// Linear PCM and u-law are checked against sox, the other codecs against ffmpeg. Later tests open
// several of these files by name, and some rely on their rate and channel count, so change a row
// together with its users.
const Fixture kFixtures[] = {
    { "pcm16.aif", "sox -n -r 44100 -c 2 -b 16 %s synth 0.3 sine 440 sine 660 gain -3", true,
        kAudioFormatLinearPCM, 2, 44100 },
    { "pcm8.aif", "sox -n -r 22050 -c 1 -b 8 %s synth 0.3 sine 440 gain -3", true, kAudioFormatLinearPCM, 1,
        22050 },
    { "pcm24.aif", "sox -n -r 48000 -c 1 -b 24 %s synth 0.3 sine 440 gain -3", true, kAudioFormatLinearPCM, 1,
        48000 },
    { "pcm32.aif", "sox -n -r 44100 -c 2 -b 32 %s synth 0.3 sine 440 sine 660 gain -3", true,
        kAudioFormatLinearPCM, 2, 44100 },
    { "sowt.aifc", "ffmpeg -loglevel error -i SRC -c:a pcm_s16le %s", true, kAudioFormatLinearPCM, 2, 44100 },
    { "fl32.aifc", "sox -n -r 44100 -c 2 -e floating-point -b 32 %s synth 0.3 sine 440 sine 660 gain -3",
        true, kAudioFormatLinearPCM, 2, 44100 },
    { "u8.wav", "sox -n -r 8000 -c 1 -b 8 %s synth 0.3 sine 440 gain -3", true, kAudioFormatLinearPCM, 1,
        8000 },
    { "float.wav", "sox -n -r 44100 -c 2 -e floating-point -b 32 %s synth 0.3 sine 440 sine 660 gain -3",
        true, kAudioFormatLinearPCM, 2, 44100 },
    { "six.wav",
        "sox -n -r 48000 -c 6 -b 24 %s synth 0.2 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 gain "
        "-9",
        true, kAudioFormatLinearPCM, 6, 48000 },
    { "pcm.caf", "ffmpeg -loglevel error -i SRC -c:a pcm_s24be %s", true, kAudioFormatLinearPCM, 2, 44100 },
    { "ulaw.wav", "sox -n -r 8000 -c 1 -e u-law %s synth 0.3 sine 440 gain -3", true, kAudioFormatULaw, 1,
        8000 },
    { "alaw.aifc", "ffmpeg -loglevel error -i SRC -c:a pcm_alaw %s", false, kAudioFormatALaw, 2, 44100 },
    { "ima4.aifc", "ffmpeg -loglevel error -i SRC -c:a adpcm_ima_qt %s", false, kAudioFormatIMA4, 2, 44100 },
    { "ima4.caf", "ffmpeg -loglevel error -i SRC -c:a adpcm_ima_qt %s", false, kAudioFormatIMA4, 2, 44100 },
    { "alac.caf", "ffmpeg -loglevel error -i SRC -c:a alac %s", false, kAudioFormatLossless, 2, 44100 },
    { "aac.m4a", "ffmpeg -loglevel error -i SRC -c:a aac %s", false, kAudioFormatMPEG4AAC, 2, 44100 },
    { "mp3.mp3", "ffmpeg -loglevel error -i SRC -c:a libmp3lame %s", false, kAudioFormatMPEGLayer3, 2,
        44100 },
};

// A path as one word of a shell command.
std::string quoted(const std::string& path)
{
    // Inside single quotes the shell takes everything literally except another single quote, so
    // the path must not contain one.
    std::string out(1, '\'');
    out.append(path).push_back('\'');
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that itself contains the
    // pattern is not replaced again without end. The pattern must not be empty, because an empty
    // one is found at any position and the loop would not finish.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Holds one directory of generated files for the whole suite, since running the tools for each
// test would repeat the same work. The tests share it, so they must leave the files as they are; a
// test that needs to delete or alter one works on a copy.
class ExtAudioFileFixtures : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new lwtest::ScratchDir;
        const std::string source = quoted((*s_dir / "source.wav").string());
        // The source recording must exist before the loop, because the ffmpeg rows take it as
        // input.
        commandOutput(replaceAll(kTone2, "%s", source));
        for (const Fixture& f : kFixtures) {
            // SRC and %s are filled in separately: the first names the input, the second this
            // row's own output file.
            std::string command = replaceAll(f.make, "SRC", source);
            commandOutput(replaceAll(command, "%s", quoted(path(f.name))) + " 2>&1");
        }
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Valid only between suite set-up and tear-down, as it dereferences the shared directory.
    static std::string path(const std::string& name) { return (*s_dir / name).string(); }

    static lwtest::ScratchDir* s_dir;
};

lwtest::ScratchDir* ExtAudioFileFixtures::s_dir = nullptr;

TEST_F(ExtAudioFileFixtures, EveryFixtureReportsItsFormatAndDecodesLikeTheReference)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        ExtFile file;
        ASSERT_EQ(openFile(path(f.name), file), noErr);
        const AudioStreamBasicDescription format = fileFormatOf(file.ref);
        EXPECT_EQ(format.mFormatID, f.formatID);
        EXPECT_EQ(format.mChannelsPerFrame, f.channels);
        EXPECT_EQ(format.mSampleRate, f.rate);
        // The length is counted in the file's own frames, so it is asked for before a client
        // format is set and later compared with the reference samples divided by the channels.
        const SInt64 length = lengthFrames(file.ref);

        if (f.soxReference) {
            // 32-bit integers hold the integer fixtures exactly. Float would not do for pcm32.aif,
            // since its significand has 24 bits.
            setClient(file.ref, clientFormat(f.rate, f.channels, false));
            const std::vector<int32_t> ours = readAll<int32_t>(file.ref, f.channels);
            const std::vector<int32_t> sox = soxSamples<int32_t>(path(f.name), "s32");
            ASSERT_EQ(ours.size(), sox.size());
            EXPECT_TRUE(ours == sox);
            EXPECT_EQ(length, SInt64(sox.size() / f.channels));
        } else {
            // Float matches the f32le output requested from ffmpeg below, so the two can be
            // compared bit for bit without rounding.
            setClient(file.ref, clientFormat(f.rate, f.channels, true));
            const std::vector<float> ours = readAll<float>(file.ref, f.channels);
            const std::vector<float> ffmpeg = samplesOf<float>(
                commandOutput("ffmpeg -loglevel error -i '" + path(f.name) + "' -f f32le -"));
            ASSERT_EQ(ours.size(), ffmpeg.size());
            EXPECT_TRUE(ours == ffmpeg);
            EXPECT_EQ(length, SInt64(ffmpeg.size() / f.channels));
        }
    }
}

TEST_F(ExtAudioFileFixtures, SeekLandsOnTheExactFrame)
{
    for (const char* name :
        { "pcm16.aif", "six.wav", "ulaw.wav", "ima4.aifc", "alac.caf", "aac.m4a", "mp3.mp3" }) {
        SCOPED_TRACE(name);
        ExtFile file;
        ASSERT_EQ(openFile(path(name), file), noErr);
        const UInt32 channels = fileFormatOf(file.ref).mChannelsPerFrame;
        setClient(file.ref, clientFormat(fileFormatOf(file.ref).mSampleRate, channels, true));
        // The uninterrupted read is the reference for the seeks that follow. It also leaves the
        // file at its end, so the first seek goes backward from there.
        const std::vector<float> all = readAll<float>(file.ref, channels);
        const SInt64 frames = SInt64(all.size() / channels);
        // Forward and backward, on and beside IMA4's 64-frame packets, up to the last frame.
        for (SInt64 target :
            { SInt64(1000), SInt64(63), SInt64(64), SInt64(65), SInt64(0), frames - 1, SInt64(2100) }) {
            SCOPED_TRACE(target);
            ASSERT_EQ(ExtAudioFileSeek(file.ref, target), noErr);
            SInt64 tell = -1;
            ASSERT_EQ(ExtAudioFileTell(file.ref, &tell), noErr);
            EXPECT_EQ(tell, target);
            const std::vector<float> part = readFrames<float>(file.ref, channels, 300);
            // A read that runs into the end is shortened. From the last frame only 1 frame
            // remains; in ulaw.wav, with 2400 frames, a read of 300 from 2100 ends exactly at the
            // end.
            const auto expected = std::max<SInt64>(0, std::min<SInt64>(300, frames - target));
            ASSERT_EQ(SInt64(part.size() / channels), expected);
            // The size check above keeps this comparison inside the reference. The target is a
            // frame number, so it is multiplied by the channels to index samples.
            EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + target * channels));
            ASSERT_EQ(ExtAudioFileTell(file.ref, &tell), noErr);
            // The position moves by the frames delivered, not by the 300 asked for.
            EXPECT_EQ(tell, target + expected);
        }
        // While reading, a seek past the end is accepted, and the next read succeeds with no
        // frames.
        ASSERT_EQ(ExtAudioFileSeek(file.ref, frames + 10), noErr);
        EXPECT_TRUE(readFrames<float>(file.ref, channels, 100).empty());
    }
}

TEST_F(ExtAudioFileFixtures, ClientFormatMayDifferInLayoutAndRate)
{
    ExtFile file;
    ASSERT_EQ(openFile(path("pcm16.aif"), file), noErr);
    const std::vector<int32_t> sox = soxSamples<int32_t>(path("pcm16.aif"), "s32");

    // Non-interleaved float: one buffer per channel.
    setClient(file.ref, clientFormat(44100, 2, true, true));
    std::vector<float> left(500), right(500);
    // AudioBufferList declares room for one buffer only, so a list of two needs storage of the
    // computed size.
    std::vector<uint8_t> listBytes(AudioBufferListByteSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = 2;
    // One channel per buffer, and 500 frames of 4 bytes make 2000 bytes.
    list->mBuffers[0] = { 1, 2000, left.data() };
    list->mBuffers[1] = { 1, 2000, right.data() };
    UInt32 n = 500;
    ASSERT_EQ(ExtAudioFileRead(file.ref, &n, list), noErr);
    ASSERT_EQ(n, 500u);
    EXPECT_EQ(list->mBuffers[1].mDataByteSize, 2000u);
    for (UInt32 i = 0; i < 500; ++i) {
        // Dividing by 2 to the 31st turns full-scale integers into the range from -1 to 1:
        // 1073741824 becomes 0.5. The file has 16-bit samples, so the float holds the result
        // exactly.
        EXPECT_EQ(left[i], float(sox[2 * i] / 2147483648.0));
        EXPECT_EQ(right[i], float(sox[2 * i + 1] / 2147483648.0));
    }

    // Changing the client format mid-file continues where reading stood.
    setClient(file.ref, clientFormat(44100, 2, false));
    const std::vector<int32_t> next = readFrames<int32_t>(file.ref, 2, 10);
    ASSERT_EQ(next.size(), 20u);
    // The 500 stereo frames already read are 1000 samples in the reference, so the new format has
    // to begin there, with no frame lost or repeated.
    EXPECT_TRUE(std::equal(next.begin(), next.end(), sox.begin() + 1000));

    // At another rate the whole file comes out rescaled and the position still counts file frames.
    ASSERT_EQ(ExtAudioFileSeek(file.ref, 0), noErr);
    setClient(file.ref, clientFormat(48000, 2, true));
    const std::vector<float> resampled = readAll<float>(file.ref, 2);
    // 13230 frames at 44100 Hz become 14400 at 48000 Hz. Two frames of tolerance allow for
    // rounding and for the resampler's edges.
    const double expected = double(sox.size() / 2) * 48000.0 / 44100.0;
    EXPECT_NEAR(double(resampled.size() / 2), expected, 2.0);
    SInt64 tell = 0;
    ASSERT_EQ(ExtAudioFileTell(file.ref, &tell), noErr);
    // About 13230 is expected here, not the 14400 frames handed out.
    EXPECT_NEAR(double(tell), double(sox.size() / 2), 2.0);
}

TEST_F(ExtAudioFileFixtures, ChannelLayoutsAreAnswered)
{
    struct Case {
        const char* name;
        AudioChannelLayoutTag tag;
    } cases[]
        = { { "pcm8.aif", kAudioChannelLayoutTag_Mono }, { "pcm16.aif", kAudioChannelLayoutTag_Stereo } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtFile file;
        ASSERT_EQ(openFile(path(c.name), file), noErr);
        AudioChannelLayout layout {};
        UInt32 size = sizeof layout;
        ASSERT_EQ(ExtAudioFileGetProperty(file.ref, kExtAudioFileProperty_FileChannelLayout, &size, &layout),
            noErr);
        EXPECT_EQ(layout.mChannelLayoutTag, c.tag);
    }
    // The six-channel WAV carries a channel mask: the layout names six channels.
    ExtFile six;
    ASSERT_EQ(openFile(path("six.wav"), six), noErr);
    UInt32 size = 0;
    // The layout varies in length with its descriptions, so its size is asked for before the
    // buffer is allocated.
    ASSERT_EQ(
        ExtAudioFileGetPropertyInfo(six.ref, kExtAudioFileProperty_FileChannelLayout, &size, nullptr), noErr);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(ExtAudioFileGetProperty(six.ref, kExtAudioFileProperty_FileChannelLayout, &size, bytes.data()),
        noErr);
    AudioChannelLayout head;
    // Only the fixed head is copied. The struct also has room for one description, which an answer
    // made of a tag or a bitmap need not include, so copying the whole struct could read past the
    // buffer.
    std::memcpy(&head, bytes.data(), AudioChannelLayoutByteSize(0));
    // A layout can name its channels in three ways, and the test accepts each: set bits in a
    // bitmap (0x3F gives 6), a count of descriptions, or the low 16 bits of a tag.
    const UInt32 channels = head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap
        ? UInt32(__builtin_popcount(head.mChannelBitmap))
        : head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
        ? head.mNumberChannelDescriptions
        : (head.mChannelLayoutTag & 0xFFFF);
    EXPECT_EQ(channels, 6u);

    // A client layout must match the client's channel count.
    AudioChannelLayout mono { kAudioChannelLayoutTag_Mono, 0, 0, {} };
    EXPECT_EQ(ExtAudioFileSetProperty(
                  six.ref, kExtAudioFileProperty_ClientChannelLayout, AudioChannelLayoutByteSize(0), &mono),
        kExtAudioFileError_InvalidChannelMap);
}

TEST_F(ExtAudioFileFixtures, WrappedAudioFileStaysTheCallers)
{
    AudioFileID audioFile = nullptr;
    ASSERT_EQ(
        AudioFileOpenURL(urlOf(path("ima4.caf")).get(), kAudioFileReadPermission, 0, &audioFile), noErr);
    ExtAudioFileRef ext = nullptr;
    // The false wraps the file for reading, not for writing.
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(audioFile, false, &ext), noErr);
    AudioFileID answered = nullptr;
    UInt32 size = sizeof answered;
    ASSERT_EQ(ExtAudioFileGetProperty(ext, kExtAudioFileProperty_AudioFile, &size, &answered), noErr);
    EXPECT_EQ(answered, audioFile);
    setClient(ext, clientFormat(44100, 2, true));
    const std::vector<float> ours = readAll<float>(ext, 2);
    // Disposing the wrapper must leave the wrapped file open, which the packet count further down
    // shows. The caller therefore still has to close it.
    ASSERT_EQ(ExtAudioFileDispose(ext), noErr);
    const std::vector<float> ffmpeg
        = samplesOf<float>(commandOutput("ffmpeg -loglevel error -i '" + path("ima4.caf") + "' -f f32le -"));
    EXPECT_TRUE(ours == ffmpeg);
    // Still open: the packet count answers.
    UInt64 packets = 0;
    size = sizeof packets;
    EXPECT_EQ(
        AudioFileGetProperty(audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
    EXPECT_GT(packets, 0u);
    AudioFileClose(audioFile);
}

// The listing opens a descriptor of its own, which is counted too. It is there on each call, so
// compare two results and do not read one as an exact number.
std::size_t openDescriptors()
{
    const std::filesystem::directory_iterator all("/proc/self/fd");
    return std::size_t(std::distance(begin(all), end(all)));
}

// A compressed file whose path names a named pipe after it was opened: the length count and a
// seek back read the file that was opened, and nothing waits for a writer. The file stays open
// until the ExtAudioFile is disposed, and no longer.
TEST_F(ExtAudioFileFixtures, ACompressedFileSwappedForAPipeIsStillReadFromTheFileOpened)
{
    for (const char* name : { "alac.caf", "aac.m4a", "mp3.mp3" }) {
        SCOPED_TRACE(name);
        lwtest::ScratchDir scratch;
        const std::filesystem::path copy = scratch / name;
        // The file is removed below, so the test works on a copy and leaves the shared fixture in
        // place for other tests.
        std::filesystem::copy_file(path(name), copy);
        // Taken before the open, so that a descriptor still held after the dispose shows as a
        // difference.
        const std::size_t descriptorsBefore = openDescriptors();
        std::vector<float> ours;
        SInt64 length = -1;
        {
            // The inner scope ends the life of the file and the pipe before the descriptors are
            // counted again.
            ExtFile file;
            ASSERT_EQ(openFile(copy.string(), file), noErr);
            setClient(file.ref, clientFormat(44100, 2, true));
            EXPECT_EQ(readFrames<float>(file.ref, 2, 1000).size(), 2000u);

            // The name must be free before the pipe can take it. The open file keeps its contents
            // on disk even without a name, so reading can go on.
            std::filesystem::remove(copy);
            lwtest::UnwrittenPipe pipe(copy);
            // Asked for only after the swap: code that opened the path again to count frames would
            // meet the pipe.
            length = lengthFrames(file.ref);
            EXPECT_EQ(ExtAudioFileSeek(file.ref, 0), noErr);
            ours = readAll<float>(file.ref, 2);
            EXPECT_FALSE(pipe.freedABlockedReader());
        }
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        // The reference comes from the untouched fixture, which has the same bytes as the removed
        // copy.
        const std::vector<float> ffmpeg
            = samplesOf<float>(commandOutput("ffmpeg -loglevel error -i '" + path(name) + "' -f f32le -"));
        EXPECT_EQ(length, SInt64(ffmpeg.size() / 2));
        EXPECT_TRUE(ours == ffmpeg);
    }
}

// What the process writes to standard error while body runs.
template <class Body> std::string standardErrorDuring(const lwtest::ScratchDir& scratch, Body body)
{
    const std::string capture = (scratch / "stderr.txt").string();
    // Flushed before the switch, so that text buffered earlier does not end up in the capture.
    std::fflush(stderr);
    // Keeps a second descriptor to the real standard error, the only way to put it back
    // afterwards.
    const int saved = ::dup(STDERR_FILENO);
    const int into = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(into, 0);
    ::dup2(into, STDERR_FILENO);
    ::close(into);
    // Descriptor 2 itself now points at the file, so output from C libraries is caught as well as
    // the test's own. The body must return normally, or the restoring steps below are skipped.
    body();
    // Flushed again before the restore, so that the last buffered text still lands in the capture
    // file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::ifstream in(capture);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another program's 'uuid' chunks in a CAF file of encoded audio, which FFmpeg's own reader skips
// with a note each time the file is opened: reading it prints nothing to the terminal.
TEST_F(ExtAudioFileFixtures, ReadingPrintsNoNoteOfTheDecodersBelowAnError)
{
    lwtest::ScratchDir scratch;
    std::ifstream in(path("alac.caf"), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    // The file's header (8 bytes) and its 'desc' chunk (12 + 32) come first; two chunks after them.
    ASSERT_EQ(whole.substr(8, 4), "desc");
    // The chunk's size field is eight bytes, big-endian: 0x18 is 24, the 16-byte identifier plus
    // the 8-byte payload. The explicit length of 8 keeps the zero bytes, at which a plain C string
    // would end.
    const std::string uuidChunk
        = std::string("uuid") + std::string("\0\0\0\0\0\0\0\x18", 8) + "0123456789abcdef" + "payload!";
    const std::string withUUIDs = (scratch / "uuid.caf").string();
    // The chunks go in after byte 52, between the description and the rest. The temporary stream
    // closes at the end of this statement, so the file is complete before it is opened.
    std::ofstream(withUUIDs, std::ios::binary)
        << whole.substr(0, 52) << uuidChunk << uuidChunk << whole.substr(52);

    std::vector<float> ours;
    // The open is inside the captured part because the notes come up when the file is opened. A
    // failed ASSERT in here leaves only the lambda, and the comparison below would then fail on
    // the missing samples.
    const std::string said = standardErrorDuring(scratch, [&] {
        ExtFile file;
        ASSERT_EQ(openFile(withUUIDs, file), noErr);
        setClient(file.ref, clientFormat(44100, 2, true));
        ours = readAll<float>(file.ref, 2);
    });
    EXPECT_EQ(said, "");
    // Decoded from the file without the added chunks, so this also shows that they do not change
    // the audio.
    const std::vector<float> ffmpeg
        = samplesOf<float>(commandOutput("ffmpeg -loglevel error -i '" + path("alac.caf") + "' -f f32le -"));
    EXPECT_TRUE(ours == ffmpeg);
}

// A stereo MP3 with mono frames in its middle reads to its end at the file's channel count: the
// stereo frames as decoded, each mono frame on both channels.
TEST(ExtAudioFileReading, FramesOfAnotherChannelCountComeOutAtTheFilesCount)
{
    using Mixed = lwtest::ChannelChangingMP3;
    lwtest::ScratchDir scratch;
    const std::string path = Mixed::make(scratch.path());
    ExtFile file;
    ASSERT_EQ(openFile(path, file), noErr);
    ASSERT_EQ(fileFormatOf(file.ref).mChannelsPerFrame, 2u);
    setClient(file.ref, clientFormat(Mixed::kRate, 2, true));
    const std::vector<float> ours = readAll<float>(file.ref, 2);
    // Decodes the same file at a chosen channel count, since no single ffmpeg output serves as the
    // reference for both kinds of frame.
    const auto ffmpeg = [&](int channels) {
        return samplesOf<float>(commandOutput(
            "ffmpeg -loglevel error -i '" + path + "' -ac " + std::to_string(channels) + " -f f32le -"));
    };
    const std::vector<float> stereo = ffmpeg(2);
    const std::vector<float> mono = ffmpeg(1); // the mono frames as decoded
    ASSERT_EQ(ours.size(), stereo.size());
    EXPECT_EQ(lengthFrames(file.ref), SInt64(ours.size() / 2));
    // Turns counts of MP3 frames into sample positions per channel, the unit in which the loop
    // below counts.
    const size_t monoStart = Mixed::kStereoFrames * Mixed::kFrameSamples;
    const size_t monoEnd = monoStart + Mixed::kMonoFrames * Mixed::kFrameSamples;
    for (size_t f = 0; f < ours.size() / 2; ++f) {
        // Within this range both output channels must equal the one mono sample. Outside it the
        // mono decode is a mix of two channels, so the stereo decode is used.
        const bool inMono = f >= monoStart && f < monoEnd;
        for (size_t c = 0; c < 2; ++c)
            ASSERT_EQ(ours[2 * f + c], inMono ? mono[f] : stereo[2 * f + c])
                << "frame " << f << " channel " << c;
    }
}

TEST(ExtAudioFileWriting, WrittenFilesReadBackThroughSox)
{
    lwtest::ScratchDir dir;
    struct Case {
        const char* name;
        AudioFileTypeID type;
        UInt32 bits;
        bool bigEndian;
    } cases[] = { { "out.wav", kAudioFileWAVEType, 24, false }, { "out.aif", kAudioFileAIFFType, 16, true },
        { "out.caf", kAudioFileCAFType, 32, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStreamBasicDescription fileFormat {};
        fileFormat.mSampleRate = 48000;
        fileFormat.mFormatID = kAudioFormatLinearPCM;
        fileFormat.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked
            | (c.bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
        fileFormat.mFramesPerPacket = 1;
        fileFormat.mChannelsPerFrame = 2;
        fileFormat.mBitsPerChannel = c.bits;
        // Two channels of packed samples: 6 bytes a frame at 24 bits, 4 at 16 and 8 at 32.
        fileFormat.mBytesPerFrame = fileFormat.mBytesPerPacket = 2 * c.bits / 8;
        const std::string target = (dir / c.name).string();
        ExtAudioFileRef ext = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL(
                      urlOf(target).get(), c.type, &fileFormat, nullptr, kAudioFileFlags_EraseFile, &ext),
            noErr);
        // The client side is float while the file is integer, so each write goes through a
        // conversion.
        setClient(ext, clientFormat(48000, 2, true));

        // 2000 frames of a ramp, then the first 100 overwritten after a seek back.
        std::vector<float> samples(4000);
        // The ramp runs from -0.5 to just under 0.5 in steps of 1/512. One step is 64 units at 16
        // bits, so each depth tested stores it exactly. The cast to int comes before the
        // subtraction because an unsigned value would wrap below zero.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(int(i % 512) - 256) / 512.0f;
        AudioBufferList list { 1, { { 2, UInt32(samples.size() * 4), samples.data() } } };
        ASSERT_EQ(ExtAudioFileWrite(ext, 2000, &list), noErr);
        std::vector<float> zeros(200, 0.0f);
        // 100 frames of two 4-byte samples are 800 bytes.
        AudioBufferList zeroList { 1, { { 2, 800, zeros.data() } } };
        ASSERT_EQ(ExtAudioFileSeek(ext, 0), noErr);
        ASSERT_EQ(ExtAudioFileWrite(ext, 100, &zeroList), noErr);
        SInt64 tell = 0;
        ASSERT_EQ(ExtAudioFileTell(ext, &tell), noErr);
        EXPECT_EQ(tell, 100);
        // Overwriting the start moves the position to 100 but must not shorten the file.
        EXPECT_EQ(lengthFrames(ext), 2000);
        // When writing, a seek beyond the 2000 frames is refused, unlike on a file opened for
        // reading.
        EXPECT_EQ(ExtAudioFileSeek(ext, 2001), kExtAudioFileError_InvalidSeek);
        UInt32 n = 10;
        // A file created for writing cannot be read through the same reference.
        EXPECT_EQ(ExtAudioFileRead(ext, &n, &list), kExtAudioFileError_InvalidOperationOrder);
        // Disposed before sox looks at it, so that sox reads a finished file.
        ASSERT_EQ(ExtAudioFileDispose(ext), noErr);

        const std::vector<int32_t> sox = soxSamples<int32_t>(target, "s32");
        ASSERT_EQ(sox.size(), 4000u);
        for (size_t i = 0; i < sox.size(); ++i) {
            // The first 200 samples are the 100 overwritten stereo frames. After them the ramp
            // must be exact: -0.5 becomes -1073741824.
            const double expected = i < 200 ? 0.0 : samples[i] * 2147483648.0;
            ASSERT_EQ(double(sox[i]), expected) << i;
        }
    }
}

TEST(ExtAudioFileErrors, BadInputAndMisuseGiveClearStatuses)
{
    lwtest::ScratchDir dir;
    ExtFile missing;
    EXPECT_EQ(openFile((dir / "none.wav").string(), missing), kAudioFileFileNotFoundError);
    EXPECT_EQ(missing.ref, nullptr);

    // The text starts with a RIFF marker but has no WAVE structure behind it, so a match on the
    // first four bytes must not be enough to open it.
    std::ofstream((dir / "junk.wav").string()) << "RIFF this is not audio at all, only words";
    ExtFile junk;
    EXPECT_NE(openFile((dir / "junk.wav").string(), junk), noErr);
    EXPECT_EQ(junk.ref, nullptr);

    const std::string wav = (dir / "tone.wav").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 sine 440");
    ExtFile tone;
    ASSERT_EQ(openFile(wav, tone), noErr);
    AudioStreamBasicDescription aac {};
    // A compressed client format is refused, because the client side has to be linear PCM.
    aac.mSampleRate = 8000;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mChannelsPerFrame = 1;
    aac.mFramesPerPacket = 1024;
    EXPECT_EQ(ExtAudioFileSetProperty(tone.ref, kExtAudioFileProperty_ClientDataFormat, sizeof aac, &aac),
        kExtAudioFileError_NonPCMClientFormat);
    EXPECT_EQ(ExtAudioFileSeek(tone.ref, -1), kExtAudioFileError_InvalidSeek);
    // Four bytes suit the unknown property, which is refused by its name, but are too few for a
    // stream description, which is refused by its size.
    UInt32 size = 4;
    UInt32 value = 0;
    EXPECT_EQ(ExtAudioFileGetProperty(tone.ref, 'zzzz', &size, &value), kExtAudioFileError_InvalidProperty);
    EXPECT_EQ(ExtAudioFileGetProperty(tone.ref, kExtAudioFileProperty_FileDataFormat, &size, &value),
        kExtAudioFileError_InvalidPropertySize);

    // A playlist naming another file is no audio file: FFmpeg must not follow it (to a local
    // file, or to the network).
    const std::string segment = (dir / "segment.ts").string();
    // The segment is real, decodable audio. If the playlist were followed, the open could succeed,
    // and the check below would notice.
    commandOutput("ffmpeg -loglevel error -i '" + wav + "' -c:a mp2 -f mpegts '" + segment + "'");
    const std::string playlist = (dir / "list.m3u8").string();
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                            << segment << "\n#EXT-X-ENDLIST\n";
    ExtFile followed;
    EXPECT_NE(openFile(playlist, followed), noErr);
    EXPECT_EQ(followed.ref, nullptr);

    // A file cut in the middle of its audio reads the frames that are there.
    const std::string cut = (dir / "cut.wav").string();
    // The tone has 800 frames of 2 bytes. The first 1000 bytes include the header, so fewer than
    // 500 frames remain.
    commandOutput("head -c 1000 '" + wav + "' > '" + cut + "'");
    ExtFile truncated;
    ASSERT_EQ(openFile(cut, truncated), noErr);
    setClient(truncated.ref, clientFormat(8000, 1, true));
    const std::vector<float> frames = readAll<float>(truncated.ref, 1);
    // The length must count the frames present, not the number that the header still claims.
    EXPECT_EQ(SInt64(frames.size()), lengthFrames(truncated.ref));
    EXPECT_LT(frames.size(), 500u);
}

// A named pipe where an audio file is expected is refused at once, by the file service and by
// the decoder behind it alike: neither waits for a writer.
TEST(ExtAudioFileErrors, ANamedPipeIsRefusedWithoutWaitingForAWriter)
{
    lwtest::ScratchDir dir;
    lwtest::UnwrittenPipe pipe(dir / "take.mp3"); // an extension the decoder would try
    const std::string path = pipe.path().string();
    // Both permissions are tried, because opening a pipe for reading and opening it for both
    // directions behave differently on Linux: without O_NONBLOCK, only the first waits for a
    // writer.
    for (const AudioFilePermissions permissions :
        { kAudioFileReadPermission, kAudioFileReadWritePermission }) {
        AudioFileID file = nullptr;
        EXPECT_EQ(
            AudioFileOpenURL(urlOf(path).get(), permissions, 0, &file), kAudioFileUnsupportedFileTypeError);
        EXPECT_EQ(file, nullptr);
    }
    ExtFile ext;
    EXPECT_EQ(openFile(path, ext), kAudioFileUnsupportedFileTypeError);
    EXPECT_EQ(ext.ref, nullptr);
    EXPECT_FALSE(pipe.freedABlockedReader());
}

// A format the service opens but the converter cannot take fails the open, not every read.
TEST(ExtAudioFileErrors, FormatTheConverterCannotTakeIsRefusedAtOpen)
{
    lwtest::ScratchDir dir;
    // Builds a minimal CAF file in memory: file header, description chunk, then a data chunk of
    // silence. The rate is passed as the bit pattern of a double, ready to be stored big-endian.
    auto caf = [](std::uint64_t rateBits, std::uint32_t channels) {
        std::vector<std::uint8_t> file
            = { 'c', 'a', 'f', 'f', 0, 1, 0, 0, 'd', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 32 };
        // Appends the low bytes of a value, highest first: 1 in four bytes becomes 0, 0, 0, 1.
        auto be = [&](std::uint64_t v, int bytes) {
            for (int i = bytes - 1; i >= 0; --i)
                file.push_back(std::uint8_t(v >> (8 * i)));
        };
        // These fields fill the 32 bytes announced for the description: an 8-byte rate and six
        // 4-byte values. A changed field width needs a new chunk size above.
        be(rateBits, 8);
        be('lpcm', 4);
        be(0, 4); // big-endian integers
        be(2 * channels, 4);
        be(1, 4);
        be(channels, 4);
        be(16, 4);
        // For two channels this is 4 + 2 * 2 * 10 = 44 bytes.
        const std::uint64_t dataSize = 4 + 2 * channels * 10; // edit count, 10 frames
        file.insert(file.end(), { 'd', 'a', 't', 'a' });
        be(dataSize, 8);
        file.resize(file.size() + dataSize, 0);
        return file;
    };
    struct Case {
        const char* name;
        std::uint64_t rateBits;
        std::uint32_t channels;
        OSStatus status;
    } cases[] = {
        { "Plain", 0x40E5888000000000, 2, noErr }, // 44.1 kHz
        // The file service refuses a rate the converter cannot take, before the converter is asked.
        { "RateAboveTheConverters", 0x41612A8800000000, 2, kAudioFileUnsupportedDataFormatError }, // 9 MHz
        { "MoreChannelsThanTheConverters", 0x40E5888000000000, 65, kAudioConverterErr_FormatNotSupported },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "f.caf").string();
        const std::vector<std::uint8_t> bytes = caf(c.rateBits, c.channels);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ExtFile file;
        EXPECT_EQ(openFile(path, file), c.status);
        // The reference must be set on success and null on failure, with no half-open file left
        // for the caller.
        EXPECT_EQ(file.ref == nullptr, c.status != noErr);
        if (file.ref) {
            // No client format is set, so the samples arrive in the file's own 16-bit format: 20
            // of them for ten stereo frames.
            EXPECT_EQ(readAll<std::int16_t>(file.ref, c.channels).size(), 10u * c.channels);
        }
    }
}

// One rule for rates: a rate the file service creates or opens a file at is one the converter
// reads it at, and the other way round.
TEST(ExtAudioFileErrors, TheFileServiceAndTheConverterTakeTheSameRates)
{
    lwtest::ScratchDir dir;
    // The values sit on both sides of 1 and of 8,000,000, with NaN and infinity added because
    // ordinary range comparisons treat them differently. The test does not fix which are accepted,
    // only that both services agree.
    const double rates[] = { 0.5, 1.0, 44100.0, 8'000'000.0, 8'000'001.0, 10'000'000.0, NAN, INFINITY };
    for (const double rate : rates) {
        SCOPED_TRACE(rate);
        AudioStreamBasicDescription pcm = clientFormat(rate, 1, false);
        // AIFF stores its samples big-endian. The same description then serves as the converter's
        // input, so both services judge the same format.
        pcm.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        AudioFileID file = nullptr;
        const std::string path = (dir / "r.aif").string();
        const bool fileTakes = AudioFileCreateWithURL(urlOf(path).get(), kAudioFileAIFFType, &pcm,
                                   kAudioFileFlags_EraseFile, &file)
            == noErr;
        // Closed before the next round, which creates its file at the same path.
        if (file)
            AudioFileClose(file);
        const AudioStreamBasicDescription floats = clientFormat(rate, 1, true);
        AudioConverterRef converter = nullptr;
        const bool converterTakes = AudioConverterNew(&pcm, &floats, &converter) == noErr;
        if (converter)
            AudioConverterDispose(converter);
        EXPECT_EQ(fileTakes, converterTakes);
    }
}

} // namespace
