// The plain reader hands out a file's PCM in the client format, equal to what sox decodes.

#include "CCoreAudioFileReader.h"

#include "CException.h"
#include "LoopFileFixtures.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using loop::CCoreAudioFileReader;
using loop::CCoreAudioFileReaderRef;

using lwtest::commandOutput;
using lwtest::soxSamples;

namespace
{

// Opening happens in the constructor, so a file that cannot be read throws from here and not from
// a later call.
CCoreAudioFileReaderRef readerFor(const std::string& path)
{
    return CCoreAudioFileReaderRef(new CCoreAudioFileReader(looptest::fileURLFor(path)));
}

// The message is copied into a string before the exception goes away. A file that opens after all
// gives "no failure", which matches none of the expected messages and so fails the comparison with
// a readable text.
std::string messageOfFailure(const std::string& path)
{
    try {
        readerFor(path);
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        return e.getMessage();
    }
    return "no failure";
}

TEST(CoreAudioFileReader, BigEndianIntegersComeOutInNativeOrderByDefault)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "tone.aif").string();
    // AIFF stores its integers big-endian, so native order on a little-endian machine requires a
    // swap.
    commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.1 sine 440 sine 660 gain -3");
    CCoreAudioFileReaderRef reader = readerFor(path);
    AudioStreamBasicDescription client {};
    reader->getClientFormat(client);
    EXPECT_FALSE(client.mFormatFlags & kAudioFormatFlagIsBigEndian);
    EXPECT_EQ(client.mBitsPerChannel, 16u);

    const std::vector<int16_t> sox = soxSamples<int16_t>(path, "s16");
    // sox delivers interleaved samples, two per stereo frame, while the reader counts frames.
    ASSERT_EQ(reader->lengthInFrames(), sox.size() / 2);
    std::vector<int16_t> all(sox.size());
    EXPECT_EQ(reader->read(0, std::int64_t(reader->lengthInFrames()), all.data()), reader->lengthInFrames());
    EXPECT_TRUE(all == sox);

    // From the middle, and past the end: fewer frames.
    std::vector<int16_t> tail(2000);
    // Starts 300 frames before the end and asks for 1000, so only 300 come back. They fill the
    // first 600 samples of a buffer with room for all 2000.
    EXPECT_EQ(reader->read(std::int64_t(reader->lengthInFrames()) - 300, 1000, tail.data()), 300u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 600, sox.end() - 600));
    // Only the low 32 bits of the count are used.
    std::vector<int16_t> few(20);
    // 2^32 + 10 has 10 in its low 32 bits, and 10 stereo frames are exactly the 20 samples of the
    // buffer.
    EXPECT_EQ(reader->read(0, (std::int64_t(1) << 32) + 10, few.data()), 10u);
    EXPECT_TRUE(std::equal(few.begin(), few.end(), sox.begin()));
    try {
        // A start before the file is an error, unlike a count that runs past the end, which is
        // merely cut.
        reader->read(-1, 10, few.data());
        FAIL() << "a negative start was read";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_STREQ(e.getMessage(), "error: Failed to read audio file data.");
    }
}

TEST(CoreAudioFileReader, BigEndianFloatIsSwappedDirectlyOrConverted)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "float.aifc").string();
    commandOutput(
        "sox -n -r 48000 -c 2 -e floating-point -b 32 '" + path + "' synth 0.1 sine 440 sine 660 gain -3");
    CCoreAudioFileReaderRef reader = readerFor(path);
    AudioStreamBasicDescription file {}, client {};
    reader->getFileFormat(file);
    reader->getClientFormat(client);
    EXPECT_TRUE(file.mFormatFlags & kAudioFormatFlagIsBigEndian);
    EXPECT_TRUE(client.mFormatFlags & kAudioFormatFlagIsFloat);

    const std::vector<float> sox = soxSamples<float>(path, "f32");
    std::vector<float> floats(sox.size());
    ASSERT_EQ(reader->read(0, std::int64_t(sox.size() / 2), floats.data()), sox.size() / 2);
    // Exact equality is fair here, since swapping bytes does not change a float's value.
    EXPECT_TRUE(floats == sox);

    // Starting from the current client format keeps the sample rate and channel count, so only the
    // sample type changes.
    AudioStreamBasicDescription ints = client;
    // Assigning the flags anew drops the float flag. With the big-endian flag absent, the integers
    // are little-endian.
    ints.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    ints.mBitsPerChannel = 16;
    // Two channels of 2 bytes make 4 bytes a frame, and a PCM packet is a single frame.
    ints.mBytesPerFrame = ints.mBytesPerPacket = 4;
    reader->setClientFormat(ints);
    const std::vector<int16_t> sox16 = soxSamples<int16_t>(path, "s16");
    std::vector<int16_t> samples(sox16.size());
    ASSERT_EQ(reader->read(0, std::int64_t(sox16.size() / 2), samples.data()), sox16.size() / 2);
    // Two converters may round a float to 16 bits differently, hence the tolerance of one step.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], sox16[i], 1) << i;
}

// 1000000 / 6 leaves a remainder: 166666 frames take 999996 bytes and the last 4 bytes are no
// whole frame, so they must not be counted. The header is written by hand to get such a length.
TEST(CoreAudioFileReader, LengthCountsWholeFramesOfTheData)
{
    // 24-bit stereo WAVE with 1 000 000 bytes of audio: 6 bytes a frame.
    lwtest::ScratchDir dir;
    const std::string path = (dir / "long.wav").string();
    std::string header = "RIFF";
    // Appends the lowest byte first, as RIFF requires: 1000000 is 0x000F4240 and becomes 40 42 0F
    // 00.
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header.push_back(char(v >> (8 * i)));
    };
    auto le16 = [&](std::uint16_t v) {
        header.push_back(char(v));
        header.push_back(char(v >> 8));
    };
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 8 + 16 for the format
    // chunk and 8 for the data chunk's header make 36.
    le32(36 + 1000000);
    header += "WAVEfmt ";
    le32(16);
    // Format tag 1 is PCM; then come 2 channels, the sample rate, bytes per second, bytes per
    // frame and bits per sample.
    le16(1);
    le16(2);
    le32(44100);
    le32(44100 * 6);
    le16(6);
    le16(24);
    header += "data";
    le32(1000000);
    std::ofstream out(path, std::ios::binary);
    out << header << std::string(1000000, '\0');
    // Flushes the file before the reader opens it.
    out.close();
    EXPECT_EQ(readerFor(path)->lengthInFrames(), 166666u);
}

// The cases fail at different stages: a missing file at its URL, the AAC and junk files on
// opening, and the IMA and ALAC files only once their format is known not to be linear PCM.
// Lossless coding makes no difference to that.
TEST(CoreAudioFileReader, FilesThatCannotBeReadFailClearly)
{
    lwtest::ScratchDir dir;
    const std::string source = (dir / "source.wav").string();
    commandOutput("sox -n -r 44100 -c 1 -b 16 '" + source + "' synth 0.1 sine 440");
    const std::string ima = (dir / "ima.aifc").string();
    const std::string alac = (dir / "alac.caf").string();
    const std::string aac = (dir / "aac.m4a").string();
    commandOutput("ffmpeg -loglevel error -i '" + source + "' -c:a adpcm_ima_qt '" + ima + "'");
    commandOutput("ffmpeg -loglevel error -i '" + source + "' -c:a alac '" + alac + "'");
    commandOutput("ffmpeg -loglevel error -i '" + source + "' -c:a aac '" + aac + "'");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream((dir / "junk.aif").string()) << "FORM but nothing that makes an AIFF file";

    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        { ima, "Only linear PCM audio data is currently supported." },
        { alac, "Only linear PCM audio data is currently supported." },
        { aac, "error: Opening audio file" },
        { (dir / "junk.aif").string(), "error: Opening audio file" },
        { (dir / "missing.aif").string(), "Could not get reference for URL" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // rfind with position 0 matches only at the start, so the message may go on after the
        // expected text.
        EXPECT_EQ(messageOfFailure(c.path).rfind(c.message, 0), 0u) << messageOfFailure(c.path);
    }
    try {
        // Braces are needed, as parentheses would declare a function here. An empty URL is
        // reported with type 2, whereas the unreadable files above give type 1.
        CCoreAudioFileReader reader { CURLRef() };
        FAIL() << "an empty URL was accepted";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 2);
    }
}

// The file itself is plain PCM and opens normally; the refusal comes from setClientFormat, before
// any read.
TEST(CoreAudioFileReader, AClientFormatTheConverterCannotMakeIsRefused)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "tone.wav").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.1 sine 440");
    CCoreAudioFileReaderRef reader = readerFor(path);
    AudioStreamBasicDescription aac {};
    aac.mSampleRate = 8000;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mChannelsPerFrame = 1;
    try {
        reader->setClientFormat(aac);
        FAIL() << "a non-PCM client format was accepted";
    } catch (const rurize::CException& e) {
        // Besides the message, the exception carries a nonzero error code.
        EXPECT_NE(e.getError(), 0);
        EXPECT_STREQ(e.getMessage(), "error: Failed to create audio converter.");
    }
}

} // namespace
