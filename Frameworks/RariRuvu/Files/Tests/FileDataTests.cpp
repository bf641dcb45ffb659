// The data sources: which kind the file factory attaches to each kind of file, what they deliver
// (the stored bytes, or decoded floats), their edge cases, and the per-thread decoding handles.

#include "AudioFileUtilities.h"
#include "CCAFileData.h"
#include "CException.h"
#include "CFileData.h"
#include "COpenFilePool.h"
#include "CSampleCache.h"
#include "IFile.h"
#include "LoopFileFixtures.h"

#include <AllocationCounter.h>
#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioFile.h>

#include <barrier>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace loop;
using lwtest::commandOutput;

namespace
{

// Each row drives several checks: `raw` decides which data class is expected, `decodedByFFmpeg`
// picks the reference decoder, and a row that leaves `maxChannels` out gets 6, so it runs with 1,
// 2 and 6 channels. The ima4 row sets 2 and skips the six-channel round.
struct Fixture {
    const char* name;
    const char* make; // shell command; %s is the source, @ the target
    bool raw; // read as stored, through the disk cache
    bool decodedByFFmpeg; // compare with ffmpeg's decoding, not sox's
    int maxChannels = 6; // the encoder's limit
};

// 0.05 s of a sweep at 44.1 kHz in channels channels, as 16-bit WAV, then converted.
std::string makeFixture(const lwtest::ScratchDir& dir, const Fixture& f, int channels)
{
    const std::string source = (dir / ("source" + std::to_string(channels) + ".wav")).string();
    // At 44100 Hz, 0.05 s is 2205 frames. ReadsStopAtTheEnd asserts that number, so a change to
    // the duration or rate must be carried over there.
    commandOutput("sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 '" + source
        + "' synth 0.05 sine 300-3000 vol 0.8");
    // The channel count goes in front of the name, as in "2aiff16.aif", so fixtures of different
    // widths can share a folder while the extension, from which sox and ffmpeg choose the
    // container, stays intact.
    const std::string target = (dir / (std::to_string(channels) + f.name)).string();
    std::string command = f.make;
    // Each placeholder is replaced once, so a recipe needs exactly one "%s" and one "@". If either
    // is absent, find returns npos and replace throws std::out_of_range. The single quotes keep a
    // path with spaces as one shell argument.
    command.replace(command.find("%s"), 2, "'" + source + "'");
    command.replace(command.find('@'), 1, "'" + target + "'");
    commandOutput(command);
    return target;
}

const Fixture kFixtures[] = {
    { "aiff8.aif", "sox %s -b 8 @", true, false },
    { "aiff16.aif", "sox %s -b 16 @", true, false },
    { "aiff24.aif", "sox %s -b 24 @", true, false },
    { "aiff32.aif", "sox %s -b 32 @", true, false },
    { "sowt.aif", "ffmpeg -loglevel error -i %s -c:a pcm_s16le -f aiff @", true, false },
    { "fl32.aif", "ffmpeg -loglevel error -i %s -c:a pcm_f32be -f aiff @", true, false },
    { "ulaw.aif", "ffmpeg -loglevel error -i %s -c:a pcm_mulaw -f aiff @", false, true },
    { "ima4.aif", "ffmpeg -loglevel error -i %s -c:a adpcm_ima_qt -f aiff @", false, true, 2 },
    { "u8.wav", "sox %s -b 8 @", true, false },
    { "s16.wav", "sox %s -b 16 @", true, false },
    { "s24.wav", "sox %s -b 24 @", true, false },
    { "float.wav", "sox %s -e floating-point -b 32 @", true, false },
    { "lpcm.caf", "ffmpeg -loglevel error -i %s -c:a pcm_s24be @", true, false },
    { "alac.caf", "ffmpeg -loglevel error -i %s -c:a alac @", false, true },
};

// Both branches return interleaved 32-bit floats, so the caller can compare the result with a
// context's output sample by sample.
std::vector<float> referenceFloats(const std::string& path, bool decodedByFFmpeg)
{
    if (decodedByFFmpeg)
        return lwtest::samplesOf<float>(commandOutput("ffmpeg -loglevel error -i '" + path + "' -f f32le -"));
    return lwtest::soxSamples<float>(path, "f32");
}

// Holds nothing of its own; it only binds the Fixture parameter, so that every row of kFixtures
// becomes a separately named test.
class EachFixture : public ::testing::TestWithParam<Fixture>
{
};

// The factory's kind, and a converting context at the file's own rate delivering what the outside
// decoder delivers: bit for bit, with the same length.
TEST_P(EachFixture, ContextAtTheFilesRateDeliversWhatTheReferenceDecodes)
{
    const Fixture& f = GetParam();
    lwtest::ScratchDir dir;
    for (int channels : { 1, 2, 6 }) {
        if (channels > f.maxChannels)
            continue;
        SCOPED_TRACE(channels);
        const std::string path = makeFixture(dir, f, channels);
        IFileRef file;
        try {
            // A failure to open is turned into a test failure carrying the exception's own
            // message. FAIL also returns, so the code below can count on `file` being set.
            file = IFile::create(looptest::fileURLFor(path), false, false);
        } catch (const rurize::CException& e) {
            FAIL() << e.getMessage();
        }
        const IFileDataRef data = file->fileData();
        ASSERT_TRUE(data);
        // The two casts are checked with opposite expectations, so a source of the wrong kind, or
        // of neither kind, fails. Handles per thread are expected of the decoding kind alone.
        EXPECT_EQ(dynamic_cast<CFileData*>(data.get()) != nullptr, f.raw);
        EXPECT_EQ(dynamic_cast<CCAFileData*>(data.get()) != nullptr, !f.raw);
        EXPECT_EQ(data->hasThreadHandles(), !f.raw);

        const IFileContextRef context = data->createContext(IFileData::kConvertingContext);
        AudioStreamBasicDescription client;
        // The client format is 32-bit float with the file's own channel count, even where the file
        // stores 8-bit or 24-bit integers.
        context->getFormat(client);
        EXPECT_EQ(client.mChannelsPerFrame, UInt32(channels));
        EXPECT_EQ(client.mBitsPerChannel, 32u);
        EXPECT_TRUE(client.mFormatFlags & kAudioFormatFlagIsFloat);

        const std::vector<float> expected = referenceFloats(path, f.decodedByFFmpeg);
        const std::int64_t frames = context->lengthInFrames();
        // The reference holds samples, not frames: 2205 frames in six channels make 13230 values.
        // The assertion comes before the reads because the buffer is sized from the reference.
        ASSERT_EQ(std::size_t(frames) * channels, expected.size());
        // The fill value -9 lies far outside the range of the decoded sweep, so a sample the reads
        // leave untouched shows up as a mismatch. The buffer is one frame longer than the file and
        // is cut back before the comparison.
        std::vector<float> got(expected.size() + channels, -9.0f);
        // In two reads, the second continuing the first.
        const std::int64_t first = context->readFrames(0, 1000, got.data(), true);
        // This asks for the full length from where the first read ended, so the read has to stop
        // at the end of the file: with 2205 frames, 1000 come first and then 1205, not 2205.
        const std::int64_t second = context->readFrames(first, frames, got.data() + first * channels, true);
        EXPECT_EQ(first + second, frames);
        got.resize(expected.size());
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, EachFixture, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in parameter names, so "aiff8.aif"
    // becomes "aiff8_aif". The cast matters because isalnum is undefined for negative char values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

std::vector<char> fileBytes(const std::string& path)
{
    // Binary mode and the streambuf iterator hand over every byte, whitespace included. A file
    // that cannot be opened yields an empty vector, which the length assertion in the caller then
    // catches.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The stored bytes, whatever their depth and order, unchanged.
TEST(FileData, RawDataDeliversTheStoredBytes)
{
    lwtest::ScratchDir dir;
    // A 24-bit AIFF, a little-endian 16-bit AIFF and an 8-bit WAV: a reader that swapped bytes or
    // converted the depth would differ in at least one of them.
    for (const Fixture& f : { kFixtures[2], kFixtures[4], kFixtures[8] }) {
        SCOPED_TRACE(f.name);
        const std::string path = makeFixture(dir, f, 2);
        CFileData data(looptest::fileURLFor(path));
        AudioStreamBasicDescription format;
        data.getFormat(format);

        AudioFileID audioFile = nullptr;
        const CFScoped<CFURLRef> url(looptest::createFileURL(path));
        ASSERT_EQ(AudioFileOpenURL(url.get(), kAudioFileReadPermission, 0, &audioFile), noErr);
        SInt64 offset = 0;
        UInt32 size = sizeof offset;
        // The start of the audio data is asked of AudioFile rather than of the class under test,
        // so the expected bytes are located independently. `size` goes in as the buffer's capacity
        // and comes back as the bytes written.
        ASSERT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyDataOffset, &size, &offset), noErr);
        AudioFileClose(audioFile);

        const std::vector<char> bytes = fileBytes(path);
        // Frames times bytes per frame: the stereo 24-bit file has 6 bytes a frame, so 2205 frames
        // make 13230 bytes.
        const std::size_t length = std::size_t(data.lengthInFrames()) * format.mBytesPerFrame;
        // The file may go on after the audio data, so this is not an equality. It also keeps the
        // comparison below within `bytes`.
        ASSERT_LE(std::size_t(offset) + length, bytes.size());
        std::vector<char> got(length);
        ASSERT_EQ(data.readFrames(0, data.lengthInFrames(), got.data(), true), data.lengthInFrames());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + offset));
    }
}

// Negative arguments, the end and a read across it, for both kinds.
TEST(FileData, ReadsStopAtTheEnd)
{
    lwtest::ScratchDir dir;
    // Row 1 is read as stored and row 13 is decoded, and both must give the same answers to the
    // same requests.
    for (const Fixture& f : { kFixtures[1], kFixtures[13] }) {
        SCOPED_TRACE(f.name);
        const IFileRef file = IFile::create(looptest::fileURLFor(makeFixture(dir, f, 2)), false, false);
        const IFileDataRef data = file->fileData();
        const std::int64_t length = data->lengthInFrames();
        ASSERT_EQ(length, 2205);
        // Room for the longest request, 200 frames, in either kind: the raw file takes 4 bytes a
        // frame and the decoded one two floats.
        std::vector<float> buffer(4 * 200);
        // A negative start or count gives -1, while a start at or past the end gives 0. With 2205
        // frames, 200 frames from 2105 on are cut to the 100 that remain.
        struct Case {
            std::int64_t start, count, expected;
        } cases[] = {
            { -1, 10, -1 },
            { 0, -1, -1 },
            { length, 10, 0 },
            { length + 5, 10, 0 },
            { length - 100, 200, 100 },
            { 0, 0, 0 },
            { 10, 100, 100 },
        };
        for (const Case& c : cases)
            EXPECT_EQ(data->readFrames(c.start, c.count, buffer.data(), true), c.expected)
                << c.start << " " << c.count;
    }
}

TEST(FileData, RawDataRefusesWhatIsNotLinearPCMBeforeOpeningIt)
{
    lwtest::ScratchDir dir;
    const std::string path = makeFixture(dir, kFixtures[6], 1);
    // Counted after the fixture has been made, so that only the constructor can change the number.
    // A refused file must leave no descriptor behind.
    const std::size_t before = lwtest::openDescriptorCount();
    try {
        CFileData data(looptest::fileURLFor(path));
        FAIL() << "no error";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_STREQ(e.getMessage(), "Only linear PCM audio data is supported.");
    }
    EXPECT_EQ(lwtest::openDescriptorCount(), before);
    try {
        CFileData data(looptest::fileURLFor((dir / "missing.aif").string()));
        FAIL() << "no error";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        // The message contains the URL as text, so the expected string is built with the same
        // helpers instead of being written out.
        EXPECT_EQ(std::string(e.getMessage()),
            "Could not get file reference for URL '"
                + urlTextOf(looptest::fileURLFor((dir / "missing.aif").string())) + "'.");
    }
    EXPECT_EQ(lwtest::openDescriptorCount(), before);
}

TEST(FileData, RawDataIsNeverReadUncached)
{
    lwtest::ScratchDir dir;
    CFileData data(looptest::fileURLFor(makeFixture(dir, kFixtures[1], 1)));
    float frame[4];
    // A valid start, a later one and a negative one: the refusal must not depend on the arguments.
    for (std::int64_t start : { 0, 10, -1 }) {
        try {
            data.readUncached(start, 1, frame);
            FAIL() << "no error";
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), 1);
            EXPECT_STREQ(e.getMessage(), "This method should not be called.");
        }
    }
}

// After a waiting read has brought the blocks in, a read that may not wait gets them without
// allocating.
TEST(FileData, RawReadsThatMayNotWaitAllocateNothing)
{
    lwtest::ScratchDir dir;
    CFileData data(looptest::fileURLFor(makeFixture(dir, kFixtures[10], 2)));
    // Three bytes a sample in two channels make 6 bytes a frame, the factor used again in the
    // comparison below.
    std::vector<char> waited(512 * 6), now(512 * 6);
    ASSERT_EQ(data.readFrames(100, 512, waited.data(), true), 512);
    std::int64_t got = 0;
    {
        // The scope covers the non-waiting read and little else. Both buffers were allocated
        // before it, so the vectors do not count against the read.
        lwtest::AllocationScope scope;
        got = data.readFrames(100, 512, now.data(), false);
        EXPECT_EQ(scope.count(), 0u);
    }
    // A non-blocking read sees only what the cache has published; what it delivers is right.
    EXPECT_LE(got, 512);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + got * 6, waited.begin()));
}

// One handle from the start; each further reading thread opens one and keeps it. An idle file
// closes them all, and the next read opens one again.
TEST(FileData, EachDecodingThreadKeepsAHandleOfItsOwn)
{
    lwtest::ScratchDir dir;
    CCAFileData data(looptest::fileURLFor(makeFixture(dir, kFixtures[13], 2)));
    EXPECT_EQ(data.handleCount(), 1u);
    std::vector<float> expected(2 * 100);
    ASSERT_EQ(data.readUncached(500, 100, expected.data()), 100);
    EXPECT_EQ(data.handleCount(), 1u);
    COpenFilePool::shared().closeIdle();
    EXPECT_EQ(data.handleCount(), 0u);
    {
        std::vector<float> again(2 * 100);
        ASSERT_EQ(data.readUncached(500, 100, again.data()), 100);
        EXPECT_EQ(again, expected);
        EXPECT_EQ(data.handleCount(), 1u);
    }
    // Three more threads alive at once (a finished thread's identifier may be reused).
    std::barrier allRead(4), allReadAgain(4);
    const auto reader = [&] {
        std::vector<float> got(2 * 100);
        // The checks between the barriers are EXPECT, not ASSERT: an early return would leave the
        // other parties waiting for ever.
        EXPECT_EQ(data.readUncached(500, 100, got.data()), 100);
        EXPECT_EQ(got, expected);
        allRead.arrive_and_wait();
        // The readers stay parked here until the main thread has read the handle count and arrives
        // too, so the count is taken while nobody is reading.
        allRead.arrive_and_wait(); // counted
        EXPECT_EQ(data.readUncached(500, 100, got.data()), 100);
        EXPECT_EQ(got, expected);
        allReadAgain.arrive_and_wait();
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    allRead.arrive_and_wait();
    // This thread's handle, reopened after closeIdle, and one for each of the three readers. The
    // same number after the second round shows that the handles were reused.
    EXPECT_EQ(data.handleCount(), 4u);
    allRead.arrive_and_wait();
    std::vector<float> got(2 * 100);
    EXPECT_EQ(data.readUncached(500, 100, got.data()), 100);
    allReadAgain.arrive_and_wait();
    EXPECT_EQ(data.handleCount(), 4u);
    EXPECT_EQ(got, expected);
    for (auto& r : readers)
        r.join();
}

// Decoded frames come from the sample cache: without waiting, only once a waiting read (or a
// prefetch) has decoded them and the index has reached the render side.
TEST(FileData, DecodedReadsThatMayNotWaitGetCachedFramesOnly)
{
    lwtest::ScratchDir dir;
    const IFileDataRef owner(new CCAFileData(looptest::fileURLFor(makeFixture(dir, kFixtures[13], 2))));
    IFileData& data = *owner;
    // `buffer` starts at 1.0 so that the zeros expected after the miss prove that a read returning
    // 0 frames still clears its output.
    std::vector<float> buffer(2 * 64, 1.0f), waited(2 * 64);
    {
        lwtest::AllocationScope scope;
        EXPECT_EQ(data.readFrames(0, 64, buffer.data(), false), 0);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(buffer, std::vector<float>(2 * 64, 0.0f));
    ASSERT_EQ(data.readFrames(0, 64, waited.data(), true), 64);
    CSampleCache* cache = CSampleCache::instance();
    // The order matters: the waiting read decodes, updateLRU passes the index on, and preRender
    // and postRender enclose the read that may not wait. updateLRU runs before the allocation
    // scope; the other two run inside it and must not allocate either.
    cache->updateLRU(true);
    lwtest::AllocationScope scope;
    cache->preRender();
    EXPECT_EQ(data.readFrames(0, 64, buffer.data(), false), 64);
    cache->postRender();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(buffer, waited);
    // The cache is a shared instance that outlives this test, so the file is taken out of it while
    // `owner` still keeps the object alive.
    cache->forgetFile(owner.get());
}

TEST(FileData, OwnerThreadIsTheClaimingThread)
{
    lwtest::ScratchDir dir;
    CFileData data(looptest::fileURLFor(makeFixture(dir, kFixtures[1], 1)));
    // Constructing the data claims nothing; the owner becomes valid only through
    // claimForCurrentThread.
    EXPECT_FALSE(data.ownerThread().valid);
    pthread_t claimer {};
    // The join makes the write to `claimer` visible here before it is compared. It also means the
    // claim must outlast the thread that made it.
    std::thread([&] {
        claimer = pthread_self();
        data.claimForCurrentThread();
    }).join();
    EXPECT_TRUE(data.ownerThread().valid);
    EXPECT_TRUE(pthread_equal(data.ownerThread().thread, claimer));
}

} // namespace
