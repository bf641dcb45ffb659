// Files made by outside tools open with the right format, length and layout, and their audio
// equals what sox decodes; files we create read back the same way.

#include <AudioToolbox/AudioFile.h>

#include "../src/AudioFilePath.h"

#include <AudioToolbox/AudioFileSaveStatus.h>

#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using audiotoolbox::audioFileCreatePath;
using audiotoolbox::audioFileOpenPath;
using lwtest::commandOutput;
using lwtest::soxSamples;

namespace
{

// Our packets decoded as sox decodes them: interleaved 32-bit samples, left-justified.
std::vector<int32_t> decode(const AudioStreamBasicDescription& f, const std::vector<uint8_t>& bytes)
{
    // The frame holds one sample per channel, so this is the size of one packed sample in bytes:
    // 18 / 6 = 3 for six channels of 24 bits. The channel count must not be zero.
    const uint32_t width = f.mBytesPerFrame / f.mChannelsPerFrame;
    const bool bigEndian = f.mFormatFlags & kAudioFormatFlagIsBigEndian;
    std::vector<int32_t> out;
    // Testing `i + width` rather than `i` keeps the inner loop within the vector when the length
    // isn't a multiple of the sample size; leftover bytes are dropped, and empty input gives an
    // empty result.
    for (size_t i = 0; i + width <= bytes.size(); i += width) {
        uint64_t v = 0;
        // Gathers the sample with its least significant byte first; for big-endian data the index
        // runs backwards. The bytes 12 34 56 (hex) in big-endian order are read as 56, 34, 12 with
        // shifts 0, 8, 16 and give 0x123456.
        for (uint32_t b = 0; b < width; ++b)
            v |= uint64_t(bytes[i + (bigEndian ? width - 1 - b : b)]) << (8 * b);
        if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
            double d;
            // The bits are copied into a float or a double rather than converted, since `v` holds
            // the encoded pattern. Any float width other than 4 is taken as an 8-byte double.
            if (width == 4) {
                uint32_t u = uint32_t(v);
                float x;
                std::memcpy(&x, &u, 4);
                d = x;
            } else
                std::memcpy(&d, &v, 8);
            // Full scale 1.0 becomes 2^31, so 0.5 gives 1073741824. 1.0 itself lands one above the
            // largest int32_t, which is why the next line clamps before the cast: converting an
            // out-of-range double is undefined.
            d = std::round(d * 2147483648.0);
            out.push_back(int32_t(std::max(-2147483648.0, std::min(2147483647.0, d))));
        } else {
            // Moves the sample's top bit to bit 31, so different widths compare on one scale:
            // 24-bit 0x123456 shifts by 8 to 0x12345600, an 8-bit sample shifts by 24. The shift
            // is done in 64 bits and then cut to 32, and fits integers of up to 4 bytes.
            uint32_t u = uint32_t(v << (32 - 8 * width));
            // Unsigned samples have their silence at mid-scale. Flipping the top bit recentres
            // them on zero: 8-bit 0x80 is shifted to 0x80000000 and becomes 0, and 0xFF becomes
            // 0x7F000000.
            if (!(f.mFormatFlags & kAudioFormatFlagIsSignedInteger))
                u ^= 0x80000000u; // offset binary
            out.push_back(int32_t(u));
        }
    }
    return out;
}

// Reads from packet 0 in blocks until a read yields no packets, so the end of the audio must be
// reported as success with a count of zero. Failures are noted with EXPECT because the ASSERT
// macros can't be used in a function that returns a value.
std::vector<uint8_t> readAllPackets(AudioFileID file, const AudioStreamBasicDescription& f)
{
    std::vector<uint8_t> all;
    // Sized for a full block of 1000 packets, which relies on a constant packet size, as linear
    // PCM has.
    std::vector<uint8_t> buffer(1000 * f.mBytesPerPacket);
    for (SInt64 packet = 0;;) {
        // `packets` is both the request and the answer, so it is set to 1000 again for each block.
        // A file of 2205 packets comes back as 1000, 1000, 205 and then 0, which ends the loop.
        UInt32 packets = 1000, bytes = 0;
        EXPECT_EQ(AudioFileReadPackets(file, false, &bytes, nullptr, packet, &packets, buffer.data()), noErr);
        if (packets == 0)
            break;
        // The last block is usually short, so the byte count returned decides how much of the
        // buffer is kept; the rest is stale data from the block before.
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        packet += packets;
    }
    return all;
}

// One row of the table below: how to make a file with an outside tool, and what our reader must
// then report about it. `name` also becomes the end of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct Fixture {
    const char* name;
    const char* file; // made by the command below, in the scratch folder
    // A printf format that gets the path as its single argument. A command that needs the path
    // more than once writes `%1$s` each time; the plain and numbered forms can't be mixed in one
    // string.
    const char* command; // %s is the output path
    UInt32 fileType;
    UInt32 formatID;
    UInt32 flags; // the format flags expected
    // Bits per channel. The expected frame size is worked out from this and `channels`, so it has
    // no field of its own.
    UInt32 bits;
    UInt32 channels;
    double rate;
    UInt32 layoutTag; // 0: no layout ('pty?')
    // The channel bits expected with the UseChannelBitmap tag: 0x3F has six bits set for six
    // channels, 0x37 has five. Rows with another tag expect 0.
    UInt32 layoutBitmap;
};

// Short names that keep the table rows readable. A row without kBE expects little-endian samples,
// or 8-bit ones, which have no byte order.
constexpr UInt32 kBE = kAudioFormatFlagIsBigEndian, kSI = kAudioFormatFlagIsSignedInteger,
                 kPK = kAudioFormatFlagIsPacked, kFL = kAudioFormatFlagIsFloat;

// The rewrite suite further down picks rows by index (2, 8, 11, 12, 13, 14), so add new rows at
// the end or adjust those numbers. The expected type follows the content, not the extension: the
// float file named peak.aiff is expected to be AIFC.
const Fixture kFixtures[] = {
    { "Aiff8BitMono", "a8.aiff", "sox -n -r 22050 -c 1 -b 8 %s synth 0.05 sine 300", 'AIFF', 'lpcm',
        kSI | kPK, 8, 1, 22050, kAudioChannelLayoutTag_Mono, 0 },
    { "Aiff16BitStereo", "a16.aiff", "sox -n -r 44100 -c 2 -b 16 %s synth 0.05 sine 300 sine 500", 'AIFF',
        'lpcm', kBE | kSI | kPK, 16, 2, 44100, kAudioChannelLayoutTag_Stereo, 0 },
    { "Aiff24BitThreeChannels", "a24.aiff",
        "sox -n -r 48000 -c 3 -b 24 %s synth 0.05 sine 300 sine 500 sine 700", 'AIFF', 'lpcm',
        kBE | kSI | kPK, 24, 3, 48000, 0, 0 },
    { "Aiff32BitFourChannels", "a32.aiff",
        "sox -n -r 96000 -c 4 -b 32 %s synth 0.02 sine 300 sine 500 sine 700 sine 900", 'AIFF', 'lpcm',
        kBE | kSI | kPK, 32, 4, 96000, 0, 0 },
    { "AifcSowt", "sowt.aifc",
        "sox -n -r 44100 -c 2 -b 16 -t s16 - synth 0.05 sine 300 sine 500 | python3 -W ignore -c \"import "
        "aifc,sys; "
        "w=aifc.open(sys.argv[1],'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); "
        "w.setcomptype(b'sowt', b''); w.writeframes(sys.stdin.buffer.read()); w.close()\" %s",
        'AIFC', 'lpcm', kSI | kPK, 16, 2, 44100, kAudioChannelLayoutTag_Stereo, 0 },
    { "AifcFloat", "fl32.aifc",
        "sox -n -r 44100 -c 2 -e floating-point -b 32 %s synth 0.05 sine 300 sine 500", 'AIFC', 'lpcm',
        kBE | kFL | kPK, 32, 2, 44100, kAudioChannelLayoutTag_Stereo, 0 },
    { "WavPcm16", "w16.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.05 sine 300 sine 500", 'WAVE', 'lpcm',
        kSI | kPK, 16, 2, 44100, kAudioChannelLayoutTag_Stereo, 0 },
    { "WavFloat", "wf.wav", "sox -n -r 48000 -c 2 -e floating-point -b 32 %s synth 0.05 sine 300 sine 500",
        'WAVE', 'lpcm', kFL | kPK, 32, 2, 48000, kAudioChannelLayoutTag_Stereo, 0 },
    { "WavExtensibleSixChannels", "w6.wav",
        "sox -n -r 48000 -c 6 -b 24 %s synth 0.05 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700",
        'WAVE', 'lpcm', kSI | kPK, 24, 6, 48000, kAudioChannelLayoutTag_UseChannelBitmap, 0x3F },
    { "Wav8BitUnsigned", "w8.wav", "sox -n -r 8000 -c 1 -b 8 %s synth 0.05 sine 300", 'WAVE', 'lpcm', kPK, 8,
        1, 8000, kAudioChannelLayoutTag_Mono, 0 },
    { "Caf16BitStereo", "c16.caf", "sox -n -r 44100 -c 2 -b 16 %s synth 0.05 sine 300 sine 500", 'caff',
        'lpcm', kBE | kSI | kPK, 16, 2, 44100, kAudioChannelLayoutTag_Stereo, 0 },
    { "Caf24BitSixChannels", "c24.caf",
        "sox -n -r 48000 -c 6 -b 24 %s synth 0.05 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700",
        'caff', 'lpcm', kBE | kSI | kPK, 24, 6, 48000, 0, 0 },
    { "SndfileFloatAiffWithPeak", "peak.aiff",
        "sox -n -r 44100 -c 2 %1$s.wav synth 0.05 sine 300 sine 500 && sndfile-convert -float32 %1$s.wav "
        "%1$s",
        'AIFC', 'lpcm', kBE | kFL | kPK, 32, 2, 44100, kAudioChannelLayoutTag_Stereo, 0 },
    { "FfmpegBroadcastWave", "bext.wav",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "sine=frequency=300:duration=0.05:sample_rate=48000 -ac 2 "
        "-write_bext 1 -metadata originator=me %1$s",
        'WAVE', 'lpcm', kSI | kPK, 16, 2, 48000, kAudioChannelLayoutTag_Stereo, 0 },
    { "FfmpegCaf24", "ff.caf",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "sine=frequency=300:duration=0.05:sample_rate=48000 -ac 2 "
        "-c:a pcm_s24be %1$s",
        'caff', 'lpcm', kBE | kSI | kPK, 24, 2, 48000, kAudioChannelLayoutTag_Stereo, 0 },
    { "FfmpegWavExtensibleFiveChannels", "ff5.wav",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "sine=frequency=300:duration=0.05:sample_rate=44100 "
        "-af 'pan=5.0|c0=c0|c1=0.5*c0|c2=0.25*c0|c3=0.1*c0|c4=0.7*c0' -c:a pcm_s24le %1$s",
        'WAVE', 'lpcm', kSI | kPK, 24, 5, 44100, kAudioChannelLayoutTag_UseChannelBitmap, 0x37 },
};

// Empty, but it ties the tests to a row type. It is separate from the rewrite class so that each
// can be given its own choice of rows.
class OutsideFixture : public ::testing::TestWithParam<Fixture>
{
};

// Runs once per row: makes the file, opens it, then checks type, format, length, layout and
// finally the samples. ASSERT guards the steps whose results later ones use; EXPECT lets the
// others report together.
TEST_P(OutsideFixture, OpensWithFormatLengthLayoutAndSoxSamples)
{
    const Fixture& fx = GetParam();
    lwtest::ScratchDir dir;
    const std::string path = (dir / fx.file).string();
    char command[1024];
    // The path goes in already quoted for the shell. Where a command appends to it, as in
    // `%1$s.wav`, the shell joins the quoted part and the suffix into one word.
    std::snprintf(command, sizeof command, fx.command, ("'" + path + "'").c_str()); // %1$s: the path
    commandOutput(command);

    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    // `size` goes in as the room available and comes back as the bytes filled in, so it is set
    // anew before each property call in these tests.
    UInt32 type = 0, size = sizeof type;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), noErr);
    EXPECT_EQ(type, fx.fileType);

    AudioStreamBasicDescription f {};
    size = sizeof f;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f), noErr);
    EXPECT_EQ(f.mFormatID, fx.formatID);
    EXPECT_EQ(f.mFormatFlags, fx.flags);
    EXPECT_EQ(f.mBitsPerChannel, fx.bits);
    EXPECT_EQ(f.mChannelsPerFrame, fx.channels);
    EXPECT_EQ(f.mSampleRate, fx.rate);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    // Bits are rounded up to whole bytes per sample and samples are packed without padding: 24
    // bits and six channels give 6 * 3 = 18.
    EXPECT_EQ(f.mBytesPerFrame, fx.channels * ((fx.bits + 7) / 8));

    UInt64 packets = 0;
    size = sizeof packets;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
    // `sox --i -s` prints the samples per channel, which equals our packet count because a packet
    // is one frame. The newline matches the one sox ends its output with.
    EXPECT_EQ(std::to_string(packets) + "\n", commandOutput("sox --i -s '" + path + "'"));
    UInt64 bytes = 0;
    size = sizeof bytes;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes), noErr);
    // The byte count must cover the sample data alone, with no header or pad bytes: 2205 stereo
    // 16-bit frames make 8820.
    EXPECT_EQ(bytes, packets * f.mBytesPerFrame);

    // A channel layout has a variable length, a fixed head followed by channel descriptions, so it
    // is read into a byte buffer with room to spare instead of straight into the struct.
    std::vector<uint8_t> layoutBytes(256);
    size = static_cast<UInt32>(layoutBytes.size());
    const OSStatus layoutStatus
        = AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, layoutBytes.data());
    // A row with tag 0 requires the property itself to be refused; an empty layout returned with
    // success would fail here.
    if (fx.layoutTag == 0) {
        EXPECT_EQ(layoutStatus, kAudioFileUnsupportedPropertyError);
    } else {
        ASSERT_EQ(layoutStatus, noErr);
        AudioChannelLayout layout;
        // Copies the head only, the size of a layout with no descriptions. The other fields of
        // `layout` stay unset, so nothing beyond the head may be read from it.
        std::memcpy(&layout, layoutBytes.data(), AudioChannelLayoutByteSize(0));
        EXPECT_EQ(layout.mChannelLayoutTag, fx.layoutTag);
        EXPECT_EQ(layout.mChannelBitmap, fx.layoutBitmap);
    }

    // sox reads the same file and gives 32-bit samples, the scale `decode` produces, so the two
    // lists can be compared one to one.
    const std::vector<int32_t> expected = soxSamples<int32_t>(path, "s32");
    const std::vector<int32_t> ours = decode(f, readAllPackets(file, f));
    // Must stop the test on a mismatch, because the float loop indexes `expected` by positions in
    // `ours`.
    ASSERT_EQ(ours.size(), expected.size());
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        // sox rounds floats to integers its own way: one step apart at most.
        size_t off = 0;
        // The difference is taken in 64 bits, since two int32_t values can be up to 4294967295
        // apart. Counting the misses gives one failure rather than one per sample.
        for (size_t i = 0; i < ours.size(); ++i)
            if (std::abs(int64_t(ours[i]) - int64_t(expected[i])) > 1)
                ++off;
        EXPECT_EQ(off, 0u);
    } else {
        EXPECT_EQ(ours, expected);
    }
    EXPECT_EQ(AudioFileClose(file), noErr);
}

// A rewrite of a file made by another program keeps every chunk byte for byte and the audio
// bit for bit, and the other programs still read it the same.
class OutsideRewrite : public ::testing::TestWithParam<Fixture>
{
};

// Takes a snapshot of chunks and audio, adds one chunk through our writer, and takes the snapshot
// again. Apart from the added chunk the two must be equal, and the outside tools must describe the
// file as before.
TEST_P(OutsideRewrite, RewriteKeepsTheirChunksAndToolsStillReadIt)
{
    const Fixture& fx = GetParam();
    lwtest::ScratchDir dir;
    const std::string path = (dir / fx.file).string();
    char command[1024];
    std::snprintf(command, sizeof command, fx.command, ("'" + path + "'").c_str());
    commandOutput(command);
    const std::string quoted = "'" + path + "'";
    // Both tools have to be asked before the rewrite, as it changes the file at this same path.
    const std::string soxBefore = commandOutput("sox --i -D -r -c -b " + quoted);
    const std::string ffprobeBefore = commandOutput(
        "ffprobe -v error -show_entries stream=sample_rate,channels,codec_name:format=duration -of compact "
        + quoted);

    // Hands its results back through reference parameters because ASSERT needs a function
    // returning void. It opens and closes the file itself, so it sees what is stored at the path
    // and not the state of another open handle.
    auto snapshot
        = [&](std::vector<std::pair<UInt32, std::vector<uint8_t>>>& chunks, std::vector<uint8_t>& audio) {
              AudioFileID file = nullptr;
              ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
              UInt32 size = 0;
              // The size is asked for first, then the IDs are fetched; each takes 4 bytes, hence
              // the division.
              ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, nullptr), noErr);
              std::vector<UInt32> ids(size / 4);
              ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data()), noErr);
              // Chunks are recorded as pairs of ID and body in the order reported, so the
              // comparison later also catches chunks that changed places.
              for (UInt32 id : ids) {
                  UInt32 count = 0;
                  AudioFileCountUserData(file, id, &count);
                  // An ID can occur more than once in a file, so each occurrence is fetched by its
                  // index under that ID.
                  for (UInt32 i = 0; i < count; ++i) {
                      UInt32 bytes = 0;
                      ASSERT_EQ(AudioFileGetUserDataSize(file, id, i, &bytes), noErr);
                      std::vector<uint8_t> body(bytes);
                      ASSERT_EQ(AudioFileGetUserData(file, id, i, &bytes, body.data()), noErr);
                      // The audio chunk, 'SSND' in AIFF and AIFC and 'data' in WAVE and CAF, is
                      // left out of the list; its samples are compared separately through `audio`.
                      if (id != 'SSND' && id != 'data')
                          chunks.emplace_back(id, std::move(body));
                  }
              }
              AudioStreamBasicDescription f {};
              size = sizeof f;
              AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f);
              audio = readAllPackets(file, f);
              AudioFileClose(file);
          };
    std::vector<std::pair<UInt32, std::vector<uint8_t>>> chunksBefore, chunksAfter;
    std::vector<uint8_t> audioBefore, audioAfter;
    snapshot(chunksBefore, audioBefore);

    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    const std::vector<uint8_t> tag(300, 7);
    // Adding a chunk is what makes the writer change the file. Index 0 names the first chunk with
    // this ID.
    ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, UInt32(tag.size()), tag.data()), noErr);
    // Has to come before the second snapshot and the tool calls, which read the file afresh by its
    // path.
    ASSERT_EQ(AudioFileClose(file), noErr);

    snapshot(chunksAfter, audioAfter);
    EXPECT_EQ(audioAfter, audioBefore);
    // Guards the next two steps: `back` and `pop_back` on an empty vector are undefined.
    ASSERT_FALSE(chunksAfter.empty());
    EXPECT_EQ(chunksAfter.back().first, UInt32('ZZZZ'));
    // Takes our own chunk off the end, so what remains must match the earlier list in IDs, bodies
    // and order.
    chunksAfter.pop_back();
    EXPECT_EQ(chunksAfter, chunksBefore);
    EXPECT_EQ(commandOutput("sox --i -D -r -c -b " + quoted), soxBefore);
    EXPECT_EQ(commandOutput("ffprobe -v error -show_entries "
                            "stream=sample_rate,channels,codec_name:format=duration -of compact "
                  + quoted),
        ffprobeBefore);
    // Checks just that sndfile-info gets far enough to print a duration, not its value. The
    // redirect brings its error output into the searched text.
    EXPECT_NE(commandOutput("sndfile-info " + quoted + " 2>&1").find("Duration"), std::string::npos);
}

// The lambda ends each test's name with the row's `name`, so a failure shows the fixture and not a
// bare index.
INSTANTIATE_TEST_SUITE_P(Sox, OutsideFixture, ::testing::ValuesIn(kFixtures),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// One file of each container from each outside tool.
INSTANTIATE_TEST_SUITE_P(Tools, OutsideRewrite,
    ::testing::Values(kFixtures[2], kFixtures[8], kFixtures[11], kFixtures[12], kFixtures[13], kFixtures[14]),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// Describes packed linear PCM with one frame per packet, so frame and packet sizes are equal: five
// channels of 24 bits give 15 bytes. Arguments aren't checked, which lets the rejection test build
// formats with no channels or a rate of 0.
AudioStreamBasicDescription pcm(double rate, UInt32 channels, UInt32 bits, UInt32 flags)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = channels * ((bits + 7) / 8);
    f.mFramesPerPacket = 1;
    return f;
}

// One container and sample format to write. `type` and `format` go to the create call, and
// `format` also decides how the test audio is generated.
struct Created {
    const char* name;
    const char* file;
    UInt32 type;
    AudioStreamBasicDescription format;
};

class CreatedFile : public ::testing::TestWithParam<Created>
{
};

// What we write, sox reads as the same samples, and we read back the same bytes.
TEST_P(CreatedFile, WrittenAudioReadsBackAndSoxAgrees)
{
    const Created& c = GetParam();
    lwtest::ScratchDir dir;
    const std::string path = (dir / c.file).string();
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileCreatePath(path.c_str(), c.type, &c.format, 0, false, &file), noErr);
    // More than three read blocks of 1000, with a last block of one packet. Being odd, it also
    // gives an odd number of audio bytes in the mono 8-bit and 24-bit rows (3001 and 9003), where
    // AIFF and WAVE need a pad byte that must not show up as audio.
    const UInt32 frames = 3001;
    std::vector<uint8_t> audio(frames * c.format.mBytesPerFrame);
    // A fixed pattern in which neighbouring bytes differ, so swapped or shifted bytes show up.
    // Byte 10 is (370 + 3) & 0xFF = 117. The `i / 3` term keeps it from simply repeating every 256
    // bytes.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t((i * 37 + i / 3) & 0xFF);
    if (c.format.mFormatFlags & kAudioFormatFlagIsFloat) // finite, in range, and exact in 24 bits
        for (size_t i = 0; i < audio.size(); i += 4) {
            // Rounding to a multiple of 2^-23, at no more than half scale, makes the value k /
            // 2^23. `decode` multiplies by 2^31 and gets exactly 256 * k, so the comparison with
            // sox below needs no tolerance for rounding.
            const float v = float(std::round(std::sin(double(i) * 0.001) * 0.5 * 8388608.0) / 8388608.0);
            std::memcpy(&audio[i], &v, 4);
            // `memcpy` stored the float in the host's order, taken here to be little-endian, so a
            // big-endian format has its four bytes reversed: 0 with 3, 1 with 2.
            if (c.format.mFormatFlags & kAudioFormatFlagIsBigEndian)
                std::swap(audio[i], audio[i + 3]), std::swap(audio[i + 1], audio[i + 2]);
        }
    // Two writes: the second continues where the first ended.
    UInt32 first = 1000, second = frames - 1000;
    ASSERT_EQ(
        AudioFileWritePackets(file, false, first * c.format.mBytesPerFrame, nullptr, 0, &first, audio.data()),
        noErr);
    // Starts at packet 1000, right after the first write, with the remaining 2001 packets. The
    // data pointer is moved on by the same 1000 frames.
    ASSERT_EQ(AudioFileWritePackets(file, false, second * c.format.mBytesPerFrame, nullptr, 1000, &second,
                  audio.data() + 1000 * c.format.mBytesPerFrame),
        noErr);
    // The file must be closed before it is opened again and before sox reads it.
    ASSERT_EQ(AudioFileClose(file), noErr);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &f), noErr);
    // Uses the format read back from the file, not the one asked for. If the file described its
    // audio wrongly, the decoded samples in the next check would differ from what sox finds.
    EXPECT_EQ(readAllPackets(file, f), audio);
    EXPECT_EQ(decode(f, audio), soxSamples<int32_t>(path, "s32"));
    AudioFileClose(file);
}

// CAF and AIFC appear with both byte orders, while the AIFF rows are big-endian and the WAVE rows
// little-endian or 8-bit unsigned, in line with the rejections tested below.
const Created kCreated[] = {
    { "Aiff16", "o16.aiff", 'AIFF', pcm(44100, 2, 16, kBE | kSI | kPK) },
    { "Aiff24Mono", "o24.aiff", 'AIFF', pcm(48000, 1, 24, kBE | kSI | kPK) },
    { "AifcSowt", "osowt.aifc", 'AIFC', pcm(44100, 2, 16, kSI | kPK) },
    { "AifcFloat", "ofl.aifc", 'AIFC', pcm(44100, 2, 32, kBE | kFL | kPK) },
    { "Wav24", "o24.wav", 'WAVE', pcm(96000, 3, 24, kSI | kPK) },
    { "Wav8Unsigned", "o8.wav", 'WAVE', pcm(8000, 1, 8, kPK) },
    { "WavFloat", "of.wav", 'WAVE', pcm(44100, 2, 32, kFL | kPK) },
    { "CafLittleEndian", "ol.caf", 'caff', pcm(44100, 2, 16, kSI | kPK) },
    { "CafBigEndian24", "ob.caf", 'caff', pcm(44100, 5, 24, kBE | kSI | kPK) },
    { "Next16", "o16.au", 'NeXT', pcm(22050, 2, 16, kBE | kSI | kPK) },
};

INSTANTIATE_TEST_SUITE_P(Formats, CreatedFile, ::testing::ValuesIn(kCreated),
    [](const ::testing::TestParamInfo<Created>& info) { return std::string(info.param.name); });

// The refusal must give the right status, leave the handle null and create nothing on disk.
TEST(AudioFileCreate, RejectsFormatsTheContainerCannotHold)
{
    lwtest::ScratchDir dir;
    // The format error is for a known container given samples, channels or a rate it can't take;
    // the file type error is for a container that can't be created at all, whatever the format.
    // Rates of 0, 0.5 and 2e7 are all out of range.
    struct Case {
        UInt32 type;
        AudioStreamBasicDescription format;
        OSStatus status;
    } cases[] = {
        { 'AIFF', pcm(44100, 2, 16, kSI | kPK), kAudioFileUnsupportedDataFormatError }, // little-endian
        { 'AIFF', pcm(44100, 2, 32, kBE | kFL | kPK),
            kAudioFileUnsupportedDataFormatError }, // float needs AIFC
        { 'WAVE', pcm(44100, 2, 16, kBE | kSI | kPK), kAudioFileUnsupportedDataFormatError }, // big-endian
        { 'WAVE', pcm(44100, 0, 16, kSI | kPK), kAudioFileUnsupportedDataFormatError },
        { 'caff', pcm(0, 2, 16, kSI | kPK), kAudioFileUnsupportedDataFormatError },
        { 'AIFF', pcm(0.5, 2, 16, kBE | kSI | kPK), kAudioFileUnsupportedDataFormatError },
        { 'caff', pcm(2e7, 2, 16, kSI | kPK), kAudioFileUnsupportedDataFormatError },
        { 'Sd2f', pcm(44100, 2, 16, kBE | kSI | kPK), kAudioFileUnsupportedFileTypeError },
        { 'MPG3', pcm(44100, 2, 16, kBE | kSI | kPK), kAudioFileUnsupportedFileTypeError },
    };
    for (const Case& c : cases) {
        // Starts as null for each case, so the check after the call would notice a handle set
        // despite the error. The cases share one path, which lets a single look after the loop
        // cover them all.
        AudioFileID file = nullptr;
        const std::string path = (dir / "x").string();
        EXPECT_EQ(audioFileCreatePath(path.c_str(), c.type, &c.format, 0, true, &file), c.status);
        EXPECT_EQ(file, nullptr);
    }
    // No file was left behind by a rejected format.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(AudioFileCreate, ExistingFileNeedsEraseFlag)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "x.wav").string();
    // The temporary stream is destroyed at the end of the statement, so the text is written and
    // the file closed before the next call.
    std::ofstream(path) << "old";
    const AudioStreamBasicDescription f = pcm(44100, 1, 16, kSI | kPK);
    AudioFileID file = nullptr;
    // Any error will do here; the test doesn't fix which one.
    EXPECT_NE(audioFileCreatePath(path.c_str(), 'WAVE', &f, 0, false, &file), noErr);
    ASSERT_EQ(audioFileCreatePath(path.c_str(), 'WAVE', &f, kAudioFileFlags_EraseFile, true, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    // No audio was written, so this shows that closing alone leaves a valid WAVE file in place of
    // the old text.
    EXPECT_EQ(commandOutput("sox --i -t '" + path + "'"), "wav\n");
}

// Reads the file as raw bytes. A file that can't be opened gives an empty string, so a deleted
// file also fails a comparison with "old".
std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Erasing keeps the old file whole until the new one is closed: one dropped unclosed (a caller
// that failed) leaves it as it was, and nothing beside it.
TEST(AudioFileCreate, AnErasedFileStaysWholeUntilTheNewOneIsClosed)
{
    const AudioStreamBasicDescription f = pcm(44100, 1, 16, kSI | kPK);
    const std::int16_t samples[4] = { 1, 2, 3, 4 };
    // A new scratch folder is made for each turn, since the count at the end must see just that
    // turn's files.
    for (const bool closed : { true, false }) {
        SCOPED_TRACE(closed ? "closed" : "dropped");
        lwtest::ScratchDir dir;
        const std::string path = (dir / "x.wav").string();
        std::ofstream(path) << "old";
        AudioFileID file = nullptr;
        ASSERT_EQ(
            audioFileCreatePath(path.c_str(), 'WAVE', &f, kAudioFileFlags_EraseFile, true, &file), noErr);
        UInt32 packets = 4;
        ASSERT_EQ(AudioFileWritePackets(file, false, sizeof samples, nullptr, 0, &packets, samples), noErr);
        // Checked after audio has been written but before the close, so the new data has to be
        // kept somewhere other than this path until then.
        EXPECT_EQ(contentsOf(path), "old") << "the old file is still whole while the new one is written";
        if (closed) {
            ASSERT_EQ(AudioFileClose(file), noErr);
            EXPECT_EQ(commandOutput("sox --i -s '" + path + "'"), "4\n");
        } else {
            // Ends the handle without the new file taking the old one's place.
            ASSERT_EQ(AudioFileDiscard(file), noErr);
            EXPECT_EQ(contentsOf(path), "old");
        }
        // The one entry allowed is x.wav itself; a leftover working file would make it 2. The `{}`
        // is the end iterator.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
            << "a file is left beside";
    }
}

// A file no name reaches any more, created through its descriptor, is written in place.
TEST(AudioFileCreate, AnUnnamedFileIsErasedInPlaceThroughItsDescriptor)
{
    lwtest::ScratchDir dir;
    // O_TMPFILE creates a file with no directory entry. Not every file system supports it, which
    // the message on the next check points out.
    const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << "the file system has no unnamed files";
    ASSERT_EQ(::write(fd, "old", 3), 3);
    // This path leads a call that takes names to the open descriptor's file. As the file has no
    // directory entry, a finished new file can't be renamed over it, so it must be overwritten
    // directly.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const AudioStreamBasicDescription f = pcm(44100, 1, 16, kSI | kPK);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileCreatePath(path.c_str(), 'WAVE', &f, kAudioFileFlags_EraseFile, true, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    char head[4] = {};
    // `pread` with offset 0 is used because the write above left the descriptor's position at 3.
    // Our own descriptor stays open after the audio file is closed, so the result can be read
    // through it.
    EXPECT_EQ(::pread(fd, head, sizeof head, 0), 4);
    // `head` has no terminating zero, so the length is given explicitly.
    EXPECT_EQ(std::string(head, 4), "RIFF");
    // Zero entries: no working file is left, and the unnamed file was not given a name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
    ::close(fd);
}

// The URL calls: create refuses an existing file unless told to erase it; initialise replaces it.
TEST(AudioFileURL, CreateInitializeAndOpenByURL)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "u.caf").string();
    // A CF Create function returns a reference the caller owns. `held` keeps it for the whole
    // test, and `url` is a plain borrowed copy.
    const CFScoped<CFURLRef> held(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    const CFURLRef url = held.get();
    ASSERT_NE(url, nullptr);
    // Little-endian signed 24-bit suits both CAF and WAVE, so the same format serves when the file
    // changes container below.
    const AudioStreamBasicDescription f = pcm(48000, 2, 24, kSI | kPK);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, 'caff', &f, 0, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    EXPECT_NE(AudioFileCreateWithURL(url, 'caff', &f, 0, &file), noErr);
    // Asks for another container than the existing one, so the type check at the end proves the
    // file was replaced. The name still ends in .caf, so the type must come from the content.
    ASSERT_EQ(AudioFileInitializeWithURL(url, 'WAVE', &f, 0, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), noErr);
    UInt32 type = 0, size = sizeof type;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), noErr);
    EXPECT_EQ(type, UInt32('WAVE'));
    AudioFileClose(file);
}

// The file-reference calls: names are names (a '/' makes no path), and Initialize replaces.
TEST(AudioFileFSRef, CreateInFolderAndReopen)
{
    lwtest::ScratchDir dir;
    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.path().c_str()), &folder, nullptr), noErr);
    // Big-endian 16-bit is accepted by both AIFF and AIFC, so the format can be reused for the
    // replacement.
    const AudioStreamBasicDescription f = pcm(44100, 1, 16, kBE | kSI | kPK);
    AudioFileID file = nullptr;
    // Were the slash taken as a separator, this would reach into a subfolder; the name on the next
    // line would reach the parent folder. Both must be refused as bad parameters.
    EXPECT_EQ(AudioFileCreate(&folder, CFSTR("a/b.aif"), 'AIFF', &f, 0, nullptr, &file), paramErr);
    EXPECT_EQ(AudioFileCreate(&folder, CFSTR(".."), 'AIFF', &f, 0, nullptr, &file), paramErr);
    FSRef made;
    // A colon, spaces and a non-ASCII letter are allowed in a name and must arrive on disk
    // unchanged, as the check after the close confirms. `made` receives a reference to the new
    // file.
    ASSERT_EQ(AudioFileCreate(&folder, CFSTR("Loop: 1 é.aif"), 'AIFF', &f, 0, &made, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    EXPECT_TRUE(std::filesystem::exists(dir / "Loop: 1 é.aif"));
    // The same reference is used to replace the file and then to open it, so it must still find
    // the file after the replacement.
    ASSERT_EQ(AudioFileInitialize(&made, 'AIFC', &f, 0, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    ASSERT_EQ(AudioFileOpen(&made, kAudioFileReadPermission, 0, &file), noErr);
    UInt32 type = 0, size = sizeof type;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), noErr);
    EXPECT_EQ(type, UInt32('AIFC'));
    AudioFileClose(file);
}

} // namespace
