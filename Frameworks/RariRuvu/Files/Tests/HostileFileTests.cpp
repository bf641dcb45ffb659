// Files made to hurt the loop parsers: counts and sizes that claim more than the file holds,
// texts in other encodings, chunks too large to parse. Each gives a clear error or the right
// result, and a parse never allocates more than a bound proportional to the file's size.

#include "AllocationCounter.h"
#include "AudioFileUtilities.h"
#include "CAIFFileParser.h"
#include "CCAFFileParser.h"
#include "CException.h"
#include "CString.h"
#include "CWAVFileParser.h"
#include "IFile.h"
#include "LoopFileFixtures.h"
#include "ZodaMetadataChunks.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/ExtendedAudioFile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace loop;
using looptest::Bytes;

namespace
{

namespace fs = std::filesystem;

void putBE(Bytes& b, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

void putChunk(Bytes& file, const char (&id)[5], const Bytes& body)
{
    file.insert(file.end(), id, id + 4);
    putBE(file, body.size(), 8);
    file.insert(file.end(), body.begin(), body.end());
}

Bytes pairsChunk(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    CAFStrings strings(pairs.begin(), pairs.end());
    return encodeCAFStrings(strings);
}

// A CAF file of 16-bit big-endian PCM at 8000 Hz, one second of clicks, as a two-beat loop, with
// a packet table claiming validFrames.
Bytes cafWithPacketTable(std::uint32_t channels, std::uint64_t validFrames)
{
    constexpr std::uint32_t kFrames = 8000;
    Bytes file = { 'c', 'a', 'f', 'f', 0, 1, 0, 0 };
    Bytes desc;
    double rate = 8000;
    std::uint64_t rateBits;
    std::memcpy(&rateBits, &rate, 8);
    putBE(desc, rateBits, 8);
    putBE(desc, 'lpcm', 4);
    putBE(desc, 0, 4); // big-endian integers
    putBE(desc, 2 * channels, 4);
    putBE(desc, 1, 4);
    putBE(desc, channels, 4);
    putBE(desc, 16, 4);
    putChunk(file, "desc", desc);
    Bytes pakt;
    putBE(pakt, kFrames, 8);
    putBE(pakt, validFrames, 8);
    putBE(pakt, 0, 4);
    putBE(pakt, 0, 4);
    putChunk(file, "pakt", pakt);
    Bytes uuid = pairsChunk({ { "beat count", "2" }, { "time signature", "4/4" } });
    putChunk(file, "uuid", uuid);
    Bytes data;
    putBE(data, 0, 4); // edit count
    for (std::uint32_t frame = 0; frame < kFrames; ++frame)
        for (std::uint32_t c = 0; c < channels; ++c)
            putBE(data, frame % 2000 == 0 ? 0x7000 : 0, 2);
    putChunk(file, "data", data);
    return file;
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What a parse of the file may allocate at most: some times the file, plus the fixed blocks the
// readers use.
std::uint64_t allocationBound(const fs::path& path)
{
    return 32 * fs::file_size(path) + (std::uint64_t(4) << 20);
}

std::string utf8(const rurize::CStringRef& s)
{
    return s ? std::string(s->getUTF8String()) : std::string();
}

// Rewrites the frame count of the file's COMM chunk.
void claimSampleFrames(const fs::path& path, std::uint32_t frames)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const std::size_t comm = bytes.find("COMM");
    ASSERT_NE(comm, std::string::npos) << path;
    Bytes count;
    putBE(count, frames, 4);
    f.seekp(std::streamoff(comm + 10)); // after the ID, the size and the channel count
    f.write(reinterpret_cast<const char*>(count.data()), 4);
}

struct Outcome {
    IFileParserRef parser; // empty when the parse failed
    std::string error;
    std::uint64_t peakBytes = 0;
};

// IFile::create, then a parse of everything, under the allocation counter.
Outcome parseAll(const fs::path& path)
{
    Outcome out;
    lwtest::AllocationScope scope;
    try {
        const IFileRef file = IFile::create(looptest::fileURLFor(path.string()), false, false);
        file->parser()->parse(kParseAll);
        out.parser = file->parser();
    } catch (const rurize::CException& e) {
        out.error = e.getMessage();
    }
    out.peakBytes = scope.peakBytes();
    return out;
}

TEST(HostileFiles, ClaimsBeyondTheFileGiveAClearErrorOrTheRightResult)
{
    lwtest::ScratchDir dir;
    struct Case {
        const char* name;
        const char* extension; // the factory classifies by it
        std::function<void(const fs::path&)> make;
        std::function<void(const Outcome&)> check;
    };
    const auto lengthIsTheData = [](const Outcome& o) {
        ASSERT_TRUE(o.parser) << o.error;
        EXPECT_EQ(o.parser->lengthInFrames(), 8000u);
        EXPECT_EQ(o.parser->loopType(), BasicInfo::kLoop);
        EXPECT_FALSE(o.parser->transients().empty()); // detected from the audio the file holds
    };
    const Case cases[] = {
        // Once a heap overflow (frames x channels wrapped to 4 floats), an 8 GB zero fill and an
        // escaping std::bad_alloc: the packet table's valid frames are held to the packets.
        { "packet table whose frames wrap with the channels", "caf",
            [](const fs::path& p) { writeFile(p, cafWithPacketTable(4, (std::uint64_t(1) << 62) + 1)); },
            lengthIsTheData },
        { "packet table of 2^31 frames", "caf",
            [](const fs::path& p) { writeFile(p, cafWithPacketTable(1, std::uint64_t(1) << 31)); },
            lengthIsTheData },
        { "packet table of 2^40 frames", "caf",
            [](const fs::path& p) { writeFile(p, cafWithPacketTable(1, std::uint64_t(1) << 40)); },
            lengthIsTheData },
        { "packet table of fewer frames than the packets", "caf",
            [](const fs::path& p) { writeFile(p, cafWithPacketTable(1, 6000)); },
            [](const Outcome& o) {
                ASSERT_TRUE(o.parser) << o.error;
                EXPECT_EQ(o.parser->lengthInFrames(), 6000u);
            } },
        // A 'uuid' transient chunk whose count would size 36 + 12n past 64 bits, and a key/value
        // chunk counting 2^32 - 1 pairs.
        { "transient and pair counts beyond the chunks", "caf",
            [](const fs::path& p) {
                Bytes transients = encodeCAFTransients(16, 50, looptest::transients({ 0, 4000 }));
                for (int i = 0; i < 8; ++i)
                    transients[28 + i] = 0xFF;
                Bytes pairs = pairsChunk({ { "beat count", "2" }, { "time signature", "4/4" } });
                for (int i = 16; i < 20; ++i)
                    pairs[i] = 0xFF;
                looptest::makeFile(p.string(), kAudioFileCAFType, 8000, 8000,
                    { { 'uuid', transients }, { 'uuid', pairs } }, { 0, 2000, 4000 });
            },
            [](const Outcome& o) {
                ASSERT_TRUE(o.parser) << o.error;
                EXPECT_EQ(o.parser->numberOfBeats(), 2u);
                EXPECT_FALSE(o.parser->transients().empty());
                EXPECT_EQ(o.parser->transients().front().detected, 1u);
            } },
        // Once "Error: m_str is null!" and no markers: another program's path bytes read as
        // MacRoman, and the parse goes on.
        { "path chunk in MacRoman", "aif",
            [](const fs::path& p) {
                const std::string path = "/Loops/\x8Et\x8E.aif"; // "été" in MacRoman
                looptest::makeFile(p.string(), 'AIFF', 8000, 8000,
                    { { 'APPL', encodeSourcePath(path) },
                        { 'sync', encodeSyncPoints({ MarkerInfo { 9, 7, 1234, {} } }) } });
            },
            [](const Outcome& o) {
                ASSERT_TRUE(o.parser) << o.error;
                EXPECT_EQ(utf8(o.parser->path()), "/Loops/\u00E9t\u00E9.aif");
                std::vector<MarkerInfo> markers;
                o.parser->getMarkers(markers);
                ASSERT_EQ(markers.size(), 1u);
                EXPECT_EQ(markers[0].frame, 1234u);
            } },
        // The XML parser checks an element's attributes pair by pair: such a chunk is not parsed
        // as iXML, yet it is carried into a rewrite unchanged.
        { "iXML element with too many attributes", "wav",
            [](const fs::path& p) {
                std::string xml = "<BWFXML><PROJECT";
                for (std::size_t i = 0; i <= CiXMLMetadata::kMaxAttributesPerElement; ++i)
                    xml += " a" + std::to_string(i) + "=\"\"";
                xml += ">Night</PROJECT></BWFXML>";
                looptest::makeFile(
                    p.string(), 'WAVE', 8000, 8000, { { 'iXML', Bytes(xml.begin(), xml.end()) } });
            },
            [](const Outcome& o) {
                ASSERT_TRUE(o.parser) << o.error;
                auto* wav = dynamic_cast<CWAVFileParser*>(o.parser.get());
                ASSERT_NE(wav, nullptr);
                ASSERT_TRUE(wav->iXMLMetadata());
                EXPECT_TRUE(wav->iXMLMetadata()->document().isNull());
                ASSERT_EQ(wav->chunkBufferList()->count(), 1u);
                EXPECT_EQ(wav->chunkBufferList()->chunkAt(0)->chunkID(), UInt32('iXML'));
            } },
        { "AIFF sample frames beyond the sound data", "aif",
            [](const fs::path& p) {
                looptest::makeFile(p.string(), 'AIFF', 8000, 8000, {});
                claimSampleFrames(p, 0xFFFFFFFF);
            },
            [](const Outcome& o) {
                ASSERT_TRUE(o.parser) << o.error;
                EXPECT_EQ(o.parser->lengthInFrames(), 8000u);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path named = dir / (std::to_string(&c - cases) + "." + c.extension);
        c.make(named);
        const Outcome outcome = parseAll(named);
        c.check(outcome);
        EXPECT_LE(outcome.peakBytes, allocationBound(named)) << fs::file_size(named) << " bytes of file";
    }
}

// A COMM chunk that claims more frames than the sound data holds: the file factory, the audio file
// service and the extended audio file all take the frames the data holds, and reads end there.
TEST(HostileFiles, SampleFramesBeyondTheSoundDataAreCutToTheDataByEveryReader)
{
    constexpr std::int64_t kHeld = 4410; // 0.2 s at 22050 Hz
    struct Case {
        const char* name;
        const char* file;
        const char* make; // writes %s
    };
    const Case cases[] = {
        { "AIFF", "a.aif", "sox -n -r 22050 -c 1 -b 16 %s synth 0.2 sine 330" },
        { "AIFC, not compressed", "n.aifc", "sox -n -r 22050 -c 1 -b 16 -t aifc %s synth 0.2 sine 330" },
        { "AIFC, little-endian", "s.aifc",
            "ffmpeg -loglevel error -f lavfi -i sine=f=330:d=0.2:r=22050 -c:a pcm_s16le -f aiff %s" },
        { "AIFC, 32-bit float", "f.aifc",
            "ffmpeg -loglevel error -f lavfi -i sine=f=330:d=0.2:r=22050 -c:a pcm_f32be -f aiff %s" },
        { "AIFC, u-law", "u.aifc",
            "ffmpeg -loglevel error -f lavfi -i sine=f=330:d=0.2:r=22050 -c:a pcm_mulaw -f aiff %s" },
    };
    lwtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.file).string();
        std::string command = c.make;
        command.replace(command.find("%s"), 2, "'" + path + "'");
        lwtest::commandOutput(command + " 2>&1");
        ASSERT_TRUE(fs::exists(path)) << command;
        claimSampleFrames(path, 0x7FFFFFFF);

        const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
        EXPECT_EQ(file->parser()->lengthInFrames(), std::uint64_t(kHeld));
        std::vector<float> tail(64 * 2);
        EXPECT_EQ(file->fileData()->readFrames(kHeld - 10, 64, tail.data(), true), 10);

        const CFScoped<CFURLRef> url(looptest::createFileURL(path));
        AudioFileID audioFile = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url.get(), kAudioFileReadPermission, 0, &audioFile), noErr);
        AudioStreamBasicDescription format {};
        UInt32 size = sizeof format;
        EXPECT_EQ(AudioFileGetProperty(audioFile, kAudioFilePropertyDataFormat, &size, &format), noErr);
        UInt64 packets = 0;
        size = sizeof packets;
        EXPECT_EQ(
            AudioFileGetProperty(audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
        EXPECT_EQ(std::int64_t(packets * format.mFramesPerPacket), kHeld);
        AudioFileClose(audioFile);

        ExtAudioFileRef ext = nullptr;
        ASSERT_EQ(ExtAudioFileOpenURL(url.get(), &ext), noErr);
        SInt64 frames = 0;
        size = sizeof frames;
        EXPECT_EQ(
            ExtAudioFileGetProperty(ext, kExtAudioFileProperty_FileLengthFrames, &size, &frames), noErr);
        EXPECT_EQ(frames, kHeld);
        AudioStreamBasicDescription client {};
        client.mSampleRate = 22050;
        client.mFormatID = kAudioFormatLinearPCM;
        client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        client.mChannelsPerFrame = 1;
        client.mBitsPerChannel = 32;
        client.mBytesPerFrame = client.mBytesPerPacket = 4;
        client.mFramesPerPacket = 1;
        ASSERT_EQ(
            ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client),
            noErr);
        std::vector<float> samples(1024);
        std::int64_t read = 0;
        for (;;) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = { 1, UInt32(samples.size() * sizeof(float)), samples.data() };
            UInt32 count = UInt32(samples.size());
            ASSERT_EQ(ExtAudioFileRead(ext, &count, &list), noErr);
            if (count == 0)
                break;
            read += count;
            ASSERT_LE(read, kHeld);
        }
        EXPECT_EQ(read, kHeld);
        ExtAudioFileDispose(ext);
    }
}

// A loop is short: audio beyond the analysis limit gets no transients instead of a buffer of its
// decoded size (25 minutes of compressed silence: a few hundred KB of file).
TEST(HostileFiles, LongCompressedAudioGetsNoTransientsAndNoHugeBuffer)
{
    lwtest::ScratchDir dir;
    const fs::path path = dir / "long.caf";
    lwtest::commandOutput("ffmpeg -loglevel error -f lavfi -i anullsrc=r=8000:cl=mono -t 1500 -c:a alac "
                          "-map_metadata -1 -fflags +bitexact -flags:a +bitexact '"
        + path.string() + "'");
    const Outcome outcome = parseAll(path);
    ASSERT_TRUE(outcome.parser) << outcome.error;
    EXPECT_GE(outcome.parser->lengthInFrames(), 1500u * 8000u); // whole packets of 4096 frames
    EXPECT_LT(outcome.parser->lengthInFrames(), 1500u * 8000u + 4096u);
    EXPECT_TRUE(outcome.parser->transients().empty());
    EXPECT_FALSE(outcome.parser->hasTransients());
    EXPECT_LE(outcome.peakBytes, allocationBound(path));
}

// A name in another encoding: the file opens by the bytes of its path, and its name shows the
// bytes that are not UTF-8 as U+FFFD.
TEST(HostileFiles, FileNamedInAnotherEncodingOpens)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Caf\xE9 loop.aif").string(); // Latin-1
    looptest::makeFile(path, 'AIFF', 8000, 8000, {});
    const CURLRef url = looptest::fileURLFor(path);
    const IFileRef file = IFile::create(url, false, false);
    file->parser()->parse(kParseAll);
    EXPECT_EQ(file->parser()->lengthInFrames(), 8000u);
    EXPECT_EQ(utf8(url->getLastPathComponent()), "Caf\uFFFD loop.aif");
}

// An allocation that fails inside a parser is the parser's own error, never a foreign one.
TEST(HostileFiles, AllocationFailureIsTheParsersError)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "loop.aif").string();
    looptest::makeFile(path, 'AIFF', 8000, 8000, {}, { 0, 4000 });
    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    const IFileParserRef parser = file->parser();
    parser->setTimeSignature(4, 0); // no time signature: the grid cannot be sized
    try {
        parser->detectTransients(true);
        FAIL() << "no error";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_EQ(std::string(e.getMessage()),
            "Could not parse file URL '" + urlTextOf(looptest::fileURLFor(path)) + "'.");
    }
}

} // namespace
