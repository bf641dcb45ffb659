// The files kept open between reads: a bounded number, the least recently used closed while
// idle and opened again when read, and a file replaced at its path followed when it holds the
// same audio, never read in its place when it holds other audio.

#include "AudioFileUtilities.h"
#include "CCAFileData.h"
#include "CCoreAudioFileParser.h"
#include "CCoreAudioFileWriter.h"
#include "CDiskCache.h"
#include "COpenFilePool.h"
#include "IFile.h"
#include "LoopFileFixtures.h"

#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioFile.h>

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace loop;
namespace fs = std::filesystem;

namespace
{

// A member that closes unless it is marked busy, and notes when it does.
struct FakeMember final : COpenFilePool::Member {
    explicit FakeMember(char name, std::string& closings)
        : name(name)
        , closings(closings)
    {
    }
    bool closeIfIdle() noexcept override
    {
        if (busy)
            return false;
        closings += name;
        return true;
    }
    char name;
    std::string& closings;
    bool busy = false;
};

// What a read delivers, as many frames as it says, as values of T: the stored frames of a PCM
// file (values or bytes), the 32-bit floats of a decoded one.
template <class T> std::vector<T> delivered(const IFileRef& file, std::int64_t start, std::int64_t count)
{
    const IFileDataRef data = file->fileData();
    const std::size_t perFrame = data->format().mBytesPerFrame / sizeof(T);
    std::vector<T> values(std::size_t(count) * perFrame, T());
    const std::int64_t got = data->readFrames(start, count, values.data(), true);
    values.resize(std::size_t(std::max<std::int64_t>(got, 0)) * perFrame);
    return values;
}

// The frames of a mono 16-bit file.
std::vector<std::int16_t> framesOf(const IFileRef& file, std::int64_t start = 0, std::int64_t count = 256)
{
    return delivered<std::int16_t>(file, start, count);
}

// A click as the data source delivers it: stored big-endian, read as stored.
constexpr std::int16_t kStoredClick = 0x0070;

// A mono 16-bit AIFF file with a click every 97 frames.
void makeLoop(const std::string& path, UInt32 frames)
{
    std::vector<UInt32> clicks;
    for (UInt32 frame = 0; frame < frames; frame += 97)
        clicks.push_back(frame);
    looptest::makeFile(path, 'AIFF', 44100, frames, {}, clicks);
}

std::int64_t dataOffsetOf(const std::string& path)
{
    const CFScoped<CFURLRef> url(looptest::createFileURL(path));
    AudioFileID file = nullptr;
    if (AudioFileOpenURL(url.get(), kAudioFileReadPermission, 0, &file) != noErr)
        return -1;
    SInt64 offset = -1;
    UInt32 size = sizeof offset;
    AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset);
    AudioFileClose(file);
    return offset;
}

// Rewrites the file beside itself with another program (its audio where that program puts it,
// cut to frames) and renames the new file over it, as a save does.
void rewrite(const std::string& path, UInt32 frames)
{
    const std::string beside = path + ".new.aif";
    lwtest::commandOutput("sox '" + path + "' '" + beside + "' trim 0 " + std::to_string(frames) + "s 2>&1");
    fs::rename(beside, path);
}

// A lossless CAF file of a 1 kHz tone at the volume given (0: silence but for the dither), made by
// the outside tools.
void makeLossless(const std::string& path, int channels, double seconds, double volume)
{
    const std::string wav = path + ".wav";
    lwtest::commandOutput("sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 '" + wav + "' synth "
        + std::to_string(seconds) + " sine 1000 vol " + std::to_string(volume) + " 2>&1");
    lwtest::commandOutput("ffmpeg -loglevel error -y -i '" + wav + "' -c:a alac '" + path + "' 2>&1");
    fs::remove(wav);
}

float loudest(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

ino_t inodeOf(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST(OpenFilePool, TheLeastRecentlyUsedIdleMembersCloseBeyondTheCapacity)
{
    std::string closings;
    FakeMember a('a', closings), b('b', closings), c('c', closings), d('d', closings), e('e', closings);
    COpenFilePool pool(3);
    pool.used(a);
    pool.used(b);
    pool.used(c);
    EXPECT_EQ(closings, "");
    pool.used(d);
    EXPECT_EQ(closings, "a") << "the oldest goes first";
    pool.used(b); // b is the most recent again
    pool.used(a);
    EXPECT_EQ(closings, "ac");
    b.busy = true;
    pool.used(e);
    EXPECT_EQ(closings, "acd") << "a busy member stays open, the next in age goes";
    EXPECT_EQ(pool.openCount(), 3u);
    pool.leave(a);
    EXPECT_EQ(pool.openCount(), 2u);
    EXPECT_EQ(pool.closeIdle(&e), 0u) << "b is busy and e kept";
    b.busy = false;
    EXPECT_EQ(pool.closeIdle(), 2u);
    EXPECT_EQ(closings, "acdbe");
    EXPECT_EQ(pool.openCount(), 0u);
}

// Hundreds of files opened, read and parsed hold about the pool's capacity of descriptors; each
// reads again, the same, once its file was closed.
TEST(OpenFilePool, ManyOpenedFilesHoldAFewDescriptors)
{
    lwtest::ScratchDir dir;
    const std::string first = (dir / "loop0.aif").string();
    makeLoop(first, 3000);
    const std::string wav = (dir / "tone.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 0.1 sine 440 2>&1");
    constexpr int kFiles = 400;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path path = dir / ("loop" + std::to_string(i) + (i % 4 == 3 ? ".wav" : ".aif"));
        if (i > 0)
            fs::copy_file(i % 4 == 3 ? wav : first, path);
        paths.push_back(path.string());
    }
    const std::size_t before = lwtest::openDescriptorCount();
    std::vector<IFileRef> files;
    for (const std::string& path : paths) {
        files.push_back(IFile::create(looptest::fileURLFor(path), false, false));
        files.back()->parser()->parse(kParseAll);
        ASSERT_FALSE(framesOf(files.back()).empty()) << path;
    }
    // Two per file were held before: the bound is the pool's, whatever the number of files.
    EXPECT_LE(lwtest::openDescriptorCount(), before + 2 * COpenFilePool::kDefaultCapacity + 4);
    EXPECT_LE(COpenFilePool::shared().openCount(), COpenFilePool::shared().capacity());

    const std::vector<std::int16_t> expected = framesOf(files.front(), 500, 200);
    ASSERT_EQ(expected.size(), 200u);
    EXPECT_EQ(expected[97 * 6 - 500], kStoredClick) << "a click read where it was written";
    COpenFilePool::shared().closeIdle();
    EXPECT_EQ(framesOf(files.front(), 500, 200), expected);
    auto& parser = static_cast<CCoreAudioFileParser&>(*files.front()->parser());
    // The writer's way to the chunks it carries over: the file opened again.
    EXPECT_NE(parser.audioFile(), nullptr);
    EXPECT_EQ(parser.countUserData('COMM'), 1u);
    files.clear();
    EXPECT_LE(lwtest::openDescriptorCount(), before);
}

// A save writes a new file and renames it over the old one. Once the old one is closed, the data
// source reads the new one when it holds the same audio, wherever that starts; other audio is
// not read in its place. (What the disk cache holds already is read as it was.)
TEST(OpenFilePool, AFileReplacedByTheSameAudioIsReadFromItsSuccessor)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "saved.aif").string();
    constexpr UInt32 kFrames = 200000; // several blocks of the disk cache
    makeLoop(path, kFrames);
    const auto expected = [](std::int64_t start, std::int64_t count) {
        std::vector<std::int16_t> frames(std::size_t(count), 0);
        for (std::int64_t frame = start; frame < start + count; ++frame)
            if (frame % 97 == 0)
                frames[std::size_t(frame - start)] = kStoredClick;
        return frames;
    };
    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    ASSERT_EQ(framesOf(file, 0, 100), expected(0, 100));
    const std::int64_t offsetBefore = dataOffsetOf(path);

    rewrite(path, kFrames);
    ASSERT_NE(dataOffsetOf(path), offsetBefore) << "the audio must move for the test to tell";
    COpenFilePool::shared().closeIdle();
    EXPECT_EQ(framesOf(file, 150000, 300), expected(150000, 300));

    // Another length: not the audio that was read.
    rewrite(path, kFrames / 2);
    COpenFilePool::shared().closeIdle();
    EXPECT_TRUE(framesOf(file, 70000, 300).empty());
    // Gone: nothing read, nothing raised.
    fs::remove(path);
    COpenFilePool::shared().closeIdle();
    EXPECT_TRUE(framesOf(file, 199000, 300).empty());
    auto& parser = static_cast<CCoreAudioFileParser&>(*file->parser());
    EXPECT_EQ(parser.audioFile(), nullptr);
    EXPECT_EQ(parser.countUserData('COMM'), 0u);
}

// Another program puts other audio at the path of a decoded file once its handles are closed: the
// data source never decodes it in place of its own (whose blocks are sized for its own format),
// whether it has other channels, another length, or the same format and length.
TEST(OpenFilePool, ADecodedFileReplacedByOtherAudioIsNeverReadInItsPlace)
{
    struct Replacement {
        const char* what;
        int channels;
        double seconds;
    };
    const Replacement replacements[] = {
        { "stereo and longer", 2, 3.0 },
        { "mono, another length", 1, 3.0 },
        { "mono, the same length", 1, 2.0 },
    };
    lwtest::ScratchDir dir;
    for (const Replacement& r : replacements) {
        SCOPED_TRACE(r.what);
        const std::string path = (dir / (std::string(r.what) + ".caf")).string();
        const std::string loud = (dir / (std::string(r.what) + " loud.caf")).string();
        makeLossless(path, 1, 2.0, 0.0);
        makeLossless(loud, r.channels, r.seconds, 0.9);
        ASSERT_GT(loudest(lwtest::samplesOf<float>(
                      lwtest::commandOutput("ffmpeg -loglevel error -i '" + loud + "' -f f32le -"))),
            0.5f);
        const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
        auto* data = dynamic_cast<CCAFileData*>(file->fileData().get());
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(delivered<float>(file, 0, 100).size(), 100u);

        COpenFilePool::shared().closeIdle();
        ASSERT_EQ(data->handleCount(), 0u);
        fs::rename(loud, path);
        // Past the blocks read so far: decoded from whatever the path names now.
        for (const std::int64_t start : { std::int64_t(44100), std::int64_t(0) }) {
            const std::vector<float> samples = delivered<float>(file, start, 4096);
            EXPECT_LT(loudest(samples), 0.01f) << "read the other file's audio from frame " << start;
        }
    }
}

// The program's own save puts a new file with the same packets at the path: the data source
// decodes it as it did the old one.
TEST(OpenFilePool, ADecodedFileASaveRewroteIsReadFromTheNewFile)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "saved.caf").string();
    makeLossless(path, 2, 2.0, 0.9);
    const CURLRef url = looptest::fileURLFor(path);
    const IFileRef file = IFile::create(url, false, false);
    ASSERT_EQ(delivered<float>(file, 0, 100).size(), 200u);
    const std::vector<float> expected = delivered<float>(IFile::create(url, false, false), 60000, 4096);
    ASSERT_GT(loudest(expected), 0.5f);
    const ino_t before = inodeOf(path);

    FormatInfo format;
    file->parser()->getFormatInfo(format);
    CCoreAudioFileWriterRef writer(
        new CCoreAudioFileWriter(url, kAudioFileCAFType, format.description, true, true));
    writer->copyEncodedAudio(url);
    writer.reset();
    ASSERT_NE(inodeOf(path), before) << "a save puts a new file in the old one's place";
    COpenFilePool::shared().closeIdle();
    EXPECT_EQ(delivered<float>(file, 60000, 4096), expected);
}

// Another program rewrites a listed PCM file, in place or beside it: once the file is closed,
// its bytes are never read under the old file's format.
TEST(OpenFilePool, APCMFileRewrittenByAnotherProgramIsNeverReadInItsPlace)
{
    lwtest::ScratchDir dir;
    for (const bool inPlace : { true, false }) {
        SCOPED_TRACE(inPlace ? "in place" : "renamed over");
        const std::string path = (dir / (inPlace ? "A.aif" : "B.aif")).string();
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 2 sine 330 2>&1");
        const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
        ASSERT_EQ(delivered<char>(file, 0, 100).size(), 400u);
        COpenFilePool::shared().closeIdle();

        const ino_t before = inodeOf(path);
        const std::string other = inPlace ? path : path + ".new.aif";
        lwtest::commandOutput("sox -n -r 48000 -c 1 -b 24 '" + other + "' synth 5 sine 1000 2>&1");
        if (!inPlace)
            fs::rename(other, path);
        ASSERT_EQ(inodeOf(path) == before, inPlace);
        EXPECT_TRUE(delivered<char>(file, 60000, 1000).empty()) << "read the new audio under the old format";
    }
}
