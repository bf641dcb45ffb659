// Encoded packets written into a new file as they are: the copy of a file made by ffmpeg decodes
// to the same samples, with the packet table, magic cookie and AIFC compression name it had; and
// packet writes that would leave a broken file are refused.

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileCompressionName.h>

#include "../src/AudioFilePath.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using audiotoolbox::audioFileCreatePath;
using audiotoolbox::audioFileOpenPath;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// A failed query records a test failure but doesn't stop the caller, which then gets the zeroed
// struct, or whatever the call left in it.
AudioStreamBasicDescription dataFormat(AudioFileID file)
{
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f), noErr);
    return f;
}

// A variable-size property; empty with the status when the file has none.
Bytes property(AudioFileID file, AudioFilePropertyID id, OSStatus* status = nullptr)
{
    // The size query comes first because the length varies from file to file, and its status
    // decides whether the data is read at all.
    UInt32 size = 0;
    OSStatus s = AudioFileGetPropertyInfo(file, id, &size, nullptr);
    // The extra byte keeps the buffer from being empty, so data() is a real pointer even for a
    // property of size 0. The resize below drops it again.
    Bytes out(size + 1);
    if (s == noErr)
        s = AudioFileGetProperty(file, id, &size, out.data());
    // The size is taken after the second call, so the result has the length reported with the
    // data. Every failure gives an empty result, which only the status tells apart from a property
    // that is present but empty.
    out.resize(s == noErr ? size : 0);
    if (status)
        *status = s;
    return out;
}

// Fields not passed in stay zero. A bytesPerPacket of 0 marks packets of varying size, as the
// lossless test below uses it.
AudioStreamBasicDescription encoded(double rate, UInt32 formatID, UInt32 channels, UInt32 bytesPerPacket,
    UInt32 framesPerPacket, UInt32 flags)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = formatID;
    f.mFormatFlags = flags;
    f.mChannelsPerFrame = channels;
    f.mBytesPerPacket = bytesPerPacket;
    f.mFramesPerPacket = framesPerPacket;
    return f;
}

// The packets lie end to end in one buffer, and each description's offset indexes into it,
// whichever read block the packet came from.
struct Packets {
    Bytes bytes;
    std::vector<AudioStreamPacketDescription> descriptions; // offsets from the first packet
};

bool sameDescriptions(
    const std::vector<AudioStreamPacketDescription>& a, const std::vector<AudioStreamPacketDescription>& b)
{
    // The four-iterator form also compares lengths, so a missing or extra packet makes the lists
    // unequal instead of running past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.mStartOffset == y.mStartOffset && x.mDataByteSize == y.mDataByteSize
            && x.mVariableFramesInPacket == y.mVariableFramesInPacket;
    });
}

// Every packet, read in blocks of an odd count so that no block boundary is a round one.
Packets readAll(AudioFileID file, UInt32 perBlock = 5)
{
    UInt32 maximum = 0, size = sizeof maximum;
    // The largest packet size bounds a block: perBlock packets can't need more than perBlock times
    // this many bytes.
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMaximumPacketSize, &size, &maximum), noErr);
    Packets all;
    Bytes block(perBlock * maximum);
    std::vector<AudioStreamPacketDescription> d(perBlock);
    for (SInt64 packet = 0;;) {
        // The packet count goes in as a request and comes back as the number read, so it is set
        // afresh each round. The read that starts past the last packet is expected to return noErr
        // with 0 packets, which ends the loop.
        UInt32 packets = perBlock, bytes = 0;
        EXPECT_EQ(AudioFileReadPackets(file, false, &bytes, d.data(), packet, &packets, block.data()), noErr);
        if (packets == 0)
            break;
        for (UInt32 i = 0; i < packets; ++i) {
            AudioStreamPacketDescription x = d[i];
            // Offsets come back relative to the block and are moved on by the bytes gathered so
            // far. After a first block of five 34-byte packets, an offset of 0 becomes 170. The
            // block's bytes must therefore be appended only after this loop.
            x.mStartOffset += SInt64(all.bytes.size());
            all.descriptions.push_back(x);
        }
        all.bytes.insert(all.bytes.end(), block.begin(), block.begin() + bytes);
        packet += packets;
    }
    return all;
}

// What a save does with an encoded file: a new file of the same type and format takes the
// cookie, the name, the packets (in blocks) and the packet table.
void copyEncoded(const std::string& from, const std::string& to)
{
    AudioFileID source = nullptr, copy = nullptr;
    // ASSERT leaves only this function, which is why it returns void. The calling test carries on
    // and fails at its own open if no copy was made.
    ASSERT_EQ(audioFileOpenPath(from.c_str(), kAudioFileReadPermission, 0, &source), noErr);
    UInt32 type = 0, size = sizeof type;
    ASSERT_EQ(AudioFileGetProperty(source, kAudioFilePropertyFileFormat, &size, &type), noErr);
    const AudioStreamBasicDescription format = dataFormat(source);
    ASSERT_EQ(audioFileCreatePath(to.c_str(), type, &format, 0, false, &copy), noErr);
    OSStatus status = noErr;
    // The status, not emptiness, decides: a property the source lacks is never set on the copy, so
    // the later comparison expects the same error from both files.
    if (const Bytes cookie = property(source, kAudioFilePropertyMagicCookieData, &status); status == noErr) {
        EXPECT_EQ(AudioFileSetProperty(
                      copy, kAudioFilePropertyMagicCookieData, UInt32(cookie.size()), cookie.data()),
            noErr);
    }
    if (const Bytes name = property(source, kAudioFilePropertyCompressionName, &status); status == noErr) {
        EXPECT_EQ(
            AudioFileSetProperty(copy, kAudioFilePropertyCompressionName, UInt32(name.size()), name.data()),
            noErr);
    }
    // Everything is read before anything is written, so the blocks of 7 read here and the blocks
    // of 3 written below needn't line up.
    const Packets all = readAll(source, 7);
    // The last block may be short: 10 packets go out as 3, 3, 3 and 1.
    for (std::size_t first = 0; first < all.descriptions.size(); first += 3) {
        const std::size_t n = std::min<std::size_t>(3, all.descriptions.size() - first);
        std::vector<AudioStreamPacketDescription> d(
            all.descriptions.begin() + SInt64(first), all.descriptions.begin() + SInt64(first + n));
        // A write wants offsets relative to the buffer it is given, so the block's first offset is
        // taken off each description and added to the data pointer instead. If the first three
        // packets fill 310 bytes, the fourth has base 310 and offset 0.
        const SInt64 base = d.front().mStartOffset;
        for (auto& x : d)
            x.mStartOffset -= base;
        // Packets are contiguous and in order, so the end of the last one is the size of the
        // block.
        const UInt32 bytes = UInt32(d.back().mStartOffset + d.back().mDataByteSize);
        UInt32 packets = UInt32(n);
        // The starting packet equals the number already written, so each call is an append. A
        // start beyond the end is refused, as the last test shows.
        ASSERT_EQ(AudioFileWritePackets(
                      copy, false, bytes, d.data(), SInt64(first), &packets, all.bytes.data() + base),
            noErr);
        ASSERT_EQ(packets, n);
    }
    AudioFilePacketTableInfo table {};
    // The size still holds the 4 bytes of the file type query, so it has to be set again for the
    // larger struct.
    size = sizeof table;
    if (AudioFileGetProperty(source, kAudioFilePropertyPacketTableInfo, &size, &table) == noErr) {
        // The table separates valid frames from priming and remainder frames. In 64-frame IMA4
        // packets, 44100 frames would take 690 packets, or 44160 frames, 60 of them filler.
        EXPECT_EQ(AudioFileSetProperty(copy, kAudioFilePropertyPacketTableInfo, sizeof table, &table), noErr);
    }
    EXPECT_EQ(AudioFileClose(copy), noErr);
    AudioFileClose(source);
}

struct Encoding {
    const char* name;
    const char* file;
    const char* ffmpeg; // the encoding and container options
    UInt32 formatID;
};

class EncodedCopy : public ::testing::TestWithParam<Encoding>
{
};

TEST_P(EncodedCopy, DecodesAsTheOriginalWithItsTableCookieAndName)
{
    const Encoding& e = GetParam();
    lwtest::ScratchDir dir;
    const std::string original = (dir / e.file).string(),
                      copy = (dir / ("copy-" + std::string(e.file))).string();
    // The output is dropped. If ffmpeg makes no file, the open in copyEncoded reports it.
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 "
        + std::string(e.ffmpeg) + " '" + original + "' 2>&1");
    copyEncoded(original, copy);

    AudioFileID a = nullptr, b = nullptr;
    ASSERT_EQ(audioFileOpenPath(original.c_str(), kAudioFileReadPermission, 0, &a), noErr);
    ASSERT_EQ(audioFileOpenPath(copy.c_str(), kAudioFileReadPermission, 0, &b), noErr);
    const AudioStreamBasicDescription fa = dataFormat(a), fb = dataFormat(b);
    // The original is checked against the expected format first; otherwise a copy of the wrong
    // encoding would still match its source.
    EXPECT_EQ(fa.mFormatID, e.formatID);
    EXPECT_EQ(fb.mFormatID, fa.mFormatID);
    EXPECT_EQ(fb.mFormatFlags, fa.mFormatFlags);
    EXPECT_EQ(fb.mBytesPerPacket, fa.mBytesPerPacket);
    EXPECT_EQ(fb.mFramesPerPacket, fa.mFramesPerPacket);
    EXPECT_EQ(fb.mChannelsPerFrame, fa.mChannelsPerFrame);
    EXPECT_EQ(fb.mSampleRate, fa.mSampleRate);
    for (const AudioFilePropertyID id : { AudioFilePropertyID(kAudioFilePropertyMagicCookieData),
             AudioFilePropertyID(kAudioFilePropertyCompressionName),
             AudioFilePropertyID(kAudioFilePropertyPacketTableInfo) }) {
        OSStatus sa = noErr, sb = noErr;
        const Bytes pa = property(a, id, &sa), pb = property(b, id, &sb);
        // Statuses are compared as well as bytes, since a missing property and an empty one both
        // give empty bytes.
        EXPECT_EQ(sb, sa) << std::string(reinterpret_cast<const char*>(&id), 4);
        EXPECT_EQ(pb, pa) << std::string(reinterpret_cast<const char*>(&id), 4);
    }
    const Packets pa = readAll(a), pb = readAll(b);
    // Two empty lists would compare equal, so a minimum is required. At 4096 frames a packet, one
    // second of lossless audio makes 11 packets, just over the bound.
    EXPECT_GT(pa.descriptions.size(), 10u);
    EXPECT_TRUE(pb.bytes == pa.bytes) << "a packet's bytes changed";
    EXPECT_TRUE(sameDescriptions(pb.descriptions, pa.descriptions));
    AudioFileClose(a);
    AudioFileClose(b);

    const std::vector<int> before = lwtest::ffmpegSamples(original);
    // One second at 44100 Hz clears this floor, which keeps two failed decodes from passing as
    // equal.
    EXPECT_GT(before.size(), 40000u);
    EXPECT_TRUE(lwtest::ffmpegSamples(copy) == before) << "ffmpeg decodes other samples from the copy";
}

// Each name becomes a test name suffix through the generator below, so it must be unique and
// contain only letters and digits.
const Encoding kEncodings[] = {
    { "AifcULaw", "u.aifc", "-c:a pcm_mulaw -f aiff", kAudioFormatULaw },
    { "AifcALaw", "a.aifc", "-c:a pcm_alaw -f aiff", kAudioFormatALaw },
    { "AifcIMA4Stereo", "i.aifc", "-ac 2 -c:a adpcm_ima_qt -f aiff", kAudioFormatIMA4 },
    { "CafULaw", "u.caf", "-c:a pcm_mulaw -f caf", kAudioFormatULaw },
    { "CafIMA4Stereo", "i.caf", "-ac 2 -c:a adpcm_ima_qt -f caf", kAudioFormatIMA4 },
    { "CafLosslessStereo", "l.caf", "-ac 2 -c:a alac -f caf", kAudioFormatLossless },
    { "CafMPEGLayer3", "m.caf", "-c:a libmp3lame -f caf", kAudioFormatMPEGLayer3 },
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, EncodedCopy, ::testing::ValuesIn(kEncodings),
    [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// The name is bytes of any encoding, kept as stored.
TEST(EncodedPackets, AnAIFCCompressionNameIsKeptByteForByte)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "named.aifc").string();
    const AudioStreamBasicDescription ulaw = encoded(8000, kAudioFormatULaw, 1, 1, 1, 0);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileCreatePath(path.c_str(), kAudioFileAIFCType, &ulaw, 0, false, &file), noErr);
    // The hex escape ends at L, which is no hex digit. The name is 8 bytes long and isn't valid
    // UTF-8, so any conversion of the text would show up in the comparison.
    const std::string name = "\xB5Law 2:1"; // MacRoman
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyCompressionName, UInt32(name.size()), name.data()),
        noErr);
    const Bytes audio(800, 0xFF); // u-law silence
    // One byte is one packet and one frame here, so 800 bytes are 800 packets and later 800
    // decoded samples. Packets of constant size need no descriptions.
    UInt32 packets = 800;
    ASSERT_EQ(AudioFileWritePackets(file, false, 800, nullptr, 0, &packets, audio.data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    EXPECT_EQ(property(file, kAudioFilePropertyCompressionName), Bytes(name.begin(), name.end()));
    EXPECT_EQ(dataFormat(file).mFormatID, kAudioFormatULaw);
    AudioFileClose(file);
    EXPECT_EQ(lwtest::ffmpegSamples(path).size(), 800u);
}

// Packets of varying size that would not read back as written, or that lie outside the caller's
// buffer, are refused and leave the file as it was.
TEST(EncodedPackets, VariableSizePacketsThatCannotBeRecordedAreRefused)
{
    lwtest::ScratchDir dir;
    const AudioStreamBasicDescription lossless = encoded(44100, kAudioFormatLossless, 2, 0, 4096, 1);
    AudioFileID file = nullptr;
    EXPECT_EQ(audioFileCreatePath((dir / "x.aifc").c_str(), kAudioFileAIFCType, &lossless, 0, false, &file),
        kAudioFileUnsupportedDataFormatError)
        << "AIFC keeps no packet table";
    const std::string path = (dir / "x.caf").string();
    ASSERT_EQ(audioFileCreatePath(path.c_str(), kAudioFileCAFType, &lossless, 0, false, &file), noErr);
    const Bytes data(100, 7);
    struct Case {
        const char* what;
        SInt64 start;
        bool describe;
        AudioStreamPacketDescription description;
        OSStatus status;
    };
    // Each case departs in one way from a valid first write of 40 bytes at offset 0. The second
    // ends at 80 + 40 = 120, beyond the 100-byte buffer; the last starts at packet 1 while the
    // file holds none.
    const Case cases[] = {
        { "no descriptions", 0, false, { 0, 0, 40 }, paramErr },
        { "past the buffer", 0, true, { 80, 0, 40 }, paramErr },
        { "before the buffer", 0, true, { -1, 0, 40 }, paramErr },
        { "not appended", 1, true, { 0, 0, 40 }, kAudioFileInvalidPacketOffsetError },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UInt32 packets = 1;
        EXPECT_EQ(AudioFileWritePackets(file, false, UInt32(data.size()),
                      c.describe ? &c.description : nullptr, c.start, &packets, data.data()),
            c.status);
    }
    // Starting at 1 means that a query which leaves the value untouched can't pass for an empty
    // file.
    UInt64 count = 1;
    UInt32 size = sizeof count;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &count), noErr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(AudioFileClose(file), noErr);

    // A file that holds packets already keeps the cookie they were made with.
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, 4, "kuki"),
        kAudioFileOperationNotSupportedError);
    AudioFileClose(file);
}

} // namespace
