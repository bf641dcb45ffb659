// Chunks as user data, filler space, rewriting, the chunk-kept properties (info, markers, layout)
// and files that lie about their sizes.

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileByteAccount.h>
#include <AudioToolbox/AudioFileFormatNotRead.h>
#include <AudioToolbox/AudioFileSaveStatus.h>
#include <AudioToolbox/AudioFileUserData.h>

#include "../src/AudioFilePath.h"

#include <AllocationCounter.h>
#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using audiotoolbox::audioFileCreatePath;
using audiotoolbox::audioFileOpenPath;
using lwtest::commandOutput;

namespace
{

using Bytes = std::vector<uint8_t>;

// Checks audio files from both sides: what the library reports about a file and which bytes lie on
// disk. Most tests make a small file, open it for writing, change chunks or properties, close it,
// and then look again; changes to chunks reach the disk at the close, so the status of the close
// is the status of the save. chunksOf reads the disk without the library, as a second opinion. The
// later tests build damaged, sparse or streamed files byte by byte from small helpers and state
// how far each must open.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the path held. The stream is a temporary, so it is flushed and closed before
// the function returns and the file can be opened at once.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One chunk as chunksOf finds it. The ID holds its first character in the highest byte, so it
// compares equal to literals such as 'data'. The body leaves out the header and any pad byte.
struct ChunkAt {
    uint32_t id;
    uint64_t offset; // of the header
    Bytes body;
};

// The top-level chunks of a well-formed file, as laid out on disk.
std::vector<ChunkAt> chunksOf(const Bytes& file)
{
    std::vector<ChunkAt> out;
    // The first four bytes settle the container. Whatever is neither CAF nor RIFF is read as AIFF,
    // with big-endian 32-bit sizes.
    const bool caf = file.size() >= 4 && std::memcmp(file.data(), "caff", 4) == 0;
    const bool riff = file.size() >= 4 && std::memcmp(file.data(), "RIFF", 4) == 0;
    // AIFF and WAVE begin with an ID, a size and a form type, 12 bytes; CAF begins with its ID,
    // version and flags, 8 bytes. Chunk headers are the other way about: 12 bytes in CAF, whose
    // sizes have 64 bits, and 8 in the others.
    size_t pos = caf ? 8 : 12;
    const size_t header = caf ? 12 : 8;
    while (pos + header <= file.size()) {
        const uint8_t* h = file.data() + pos;
        // The ID is read as characters in file order in all three containers; only the size that
        // follows it is little-endian in RIFF.
        const uint32_t id = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        uint64_t size = 0;
        if (caf)
            for (int i = 0; i < 8; ++i)
                size = size << 8 | h[4 + i];
        else if (riff)
            size = h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24;
        else
            size = uint32_t(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
        // The loop condition keeps pos + header within the file, so the subtraction cannot wrap.
        // Adding size to pos instead could overflow for a huge CAF size. A chunk that runs past
        // the end stops the walk and is left out.
        if (size > file.size() - pos - header)
            break;
        out.push_back({ id, pos, Bytes(h + header, h + header + size) });
        // AIFF and WAVE pad an odd body with one byte that its size does not count: after a body
        // of 9 bytes the next header lies 8 + 9 + 1 = 18 bytes on. CAF has no padding.
        pos += header + size + (!caf && (size & 1) ? 1 : 0);
    }
    return out;
}

// Gives the first chunk with this ID, or null. The pointer leads into the caller's vector, so the
// vector must outlive it; where the vector is a temporary, the tests use the pointer only within
// the same expression.
const ChunkAt* find(const std::vector<ChunkAt>& chunks, uint32_t id)
{
    for (const auto& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Interleaved 16-bit samples: two channels make 4 bytes a frame, and a packet is one frame, so
// packet counts and frame counts are the same number in the tests.
AudioStreamBasicDescription pcm16(UInt32 channels, bool bigEndian)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked
        | (bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 2 * channels;
    f.mFramesPerPacket = 1;
    return f;
}

// A file of ours with some audio in it.
void makeFile(const std::string& path, UInt32 type, UInt32 channels = 2, UInt32 frames = 5000)
{
    AudioFileID file = nullptr;
    // Samples are big-endian in AIFF only; the WAVE and CAF files made here are little-endian. Two
    // channels and 5000 frames give 20000 bytes of audio.
    const AudioStreamBasicDescription f = pcm16(channels, type != 'WAVE' && type != 'caff');
    ASSERT_EQ(audioFileCreatePath(path.c_str(), type, &f, 0, false, &file), noErr);
    Bytes audio(frames * f.mBytesPerFrame);
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a lost, swapped
    // or slightly shifted stretch of audio shows when the bytes are compared.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t(i * 7 + 3);
    UInt32 packets = frames;
    ASSERT_EQ(
        AudioFileWritePackets(file, false, UInt32(audio.size()), nullptr, 0, &packets, audio.data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
}

// Reads the whole audio through the library, so the result stays the same when a save moves the
// audio chunk but keeps its content. A file that does not open fails the test and gives an empty
// result.
Bytes audioBytes(const std::string& path)
{
    AudioFileID file = nullptr;
    EXPECT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    if (!file)
        return {};
    UInt64 count = 0;
    UInt32 size = sizeof count;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &count);
    Bytes out(count);
    UInt32 n = UInt32(count);
    EXPECT_EQ(AudioFileReadBytes(file, false, 0, &n, out.data()), noErr);
    AudioFileClose(file);
    return out;
}

// Asks for the size first and makes room for size / 4 IDs. An ID that several chunks share is
// listed once, as ManyChunksKeepTheirIndexThroughChanges checks.
std::vector<UInt32> chunkIDs(AudioFileID file)
{
    UInt32 size = 0;
    EXPECT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, nullptr), noErr);
    std::vector<UInt32> ids(size / 4);
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data()), noErr);
    return ids;
}

// Gives an empty result both for a chunk that is not there and for one with no bytes, so tests
// that must tell them apart count the chunks as well.
Bytes userData(AudioFileID file, UInt32 id, UInt32 index)
{
    UInt32 size = 0;
    if (AudioFileGetUserDataSize(file, id, index, &size) != noErr)
        return {};
    Bytes out(size);
    EXPECT_EQ(AudioFileGetUserData(file, id, index, &size, out.data()), noErr);
    return out;
}

// The create call hands over a reference, and the returned holder releases it.
CFScoped<CFStringRef> makeCFString(const char* text)
{
    return CFScoped<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

// Takes the characters up to the terminating zero, without it. For bytes that contain zeros there
// is text, which is given a length.
Bytes bytesOf(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// The parameter is the container's type code, so each TEST_P on this class runs once for AIFF,
// once for WAVE and once for CAF.
class ByType : public ::testing::TestWithParam<UInt32>
{
};

std::string extension(UInt32 type)
{
    return type == 'WAVE' ? ".wav" : type == 'caff' ? ".caf" : ".aiff";
}

std::string fileNameFor(UInt32 type)
{
    std::string name = "f";
    name += extension(type);
    return name;
}

TEST_P(ByType, UserDataAppendsReplacesAndRemovesByIndex)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    const Bytes audioBefore = audioBytes(path);

    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    // The lengths are 10, 6 and 9 bytes, so the replacement is odd and needs a pad byte in AIFF
    // and WAVE. It is also shorter than what it replaces.
    const Bytes a = bytesOf("first, odd"), b = bytesOf("second"), c = bytesOf("replaced!");
    EXPECT_EQ(
        AudioFileSetUserData(file, 'ZZZZ', 0, UInt32(a.size()), a.data()), noErr); // index == count appends
    EXPECT_EQ(AudioFileSetUserData(file, 'ZZZZ', 1, UInt32(b.size()), b.data()), noErr);
    // Two chunks exist at this point: index 2 would append a third, while 3 would leave a gap and
    // is refused without changing anything.
    EXPECT_EQ(AudioFileSetUserData(file, 'ZZZZ', 3, UInt32(b.size()), b.data()), paramErr); // past the end
    EXPECT_EQ(
        AudioFileSetUserData(file, 'ZZZZ', 0, UInt32(c.size()), c.data()), noErr); // index < count replaces
    EXPECT_EQ(AudioFileSetUserData(file, 'YYYY', 0, UInt32(a.size()), a.data()), noErr);
    EXPECT_EQ(AudioFileRemoveUserData(file, 'YYYY', 0), noErr);
    // The removal before this one took the only 'YYYY', so index 0 no longer names a chunk.
    EXPECT_EQ(AudioFileRemoveUserData(file, 'YYYY', 0), kAudioFileInvalidChunkError);
    ASSERT_EQ(AudioFileClose(file), noErr);

    // Opened again so that the counts and bodies come from the saved file and not from what the
    // first handle remembered.
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    UInt32 count = 0;
    EXPECT_EQ(AudioFileCountUserData(file, 'ZZZZ', &count), noErr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(userData(file, 'ZZZZ', 0), c);
    EXPECT_EQ(userData(file, 'ZZZZ', 1), b);
    EXPECT_EQ(AudioFileCountUserData(file, 'YYYY', &count), noErr);
    EXPECT_EQ(count, 0u);
    // A short buffer gets the first bytes.
    char head[3];
    // In: the room in the buffer. Out: the bytes copied. A buffer shorter than the chunk is no
    // error; it gets 3 of the 9 bytes.
    UInt32 size = 3;
    EXPECT_EQ(AudioFileGetUserData(file, 'ZZZZ', 0, &size, head), noErr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(head, 3), "rep");
    AudioFileClose(file);
    EXPECT_EQ(audioBytes(path), audioBefore);
    // Only the file itself is left in its folder: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_P(ByType, DescribingAndFillerChunksCannotBeWrittenAndFillerNeverShows)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    // The order is used below: entry 0 describes the format, entry 1 holds the audio and entry 2
    // is the container's filler.
    const std::vector<UInt32> blocked = GetParam() == 'WAVE' ? std::vector<UInt32> { 'fmt ', 'data', 'JUNK' }
        : GetParam() == 'caff'                               ? std::vector<UInt32> { 'desc', 'data', 'free' }
                                                             : std::vector<UInt32> { 'COMM', 'SSND', 'FLLR' };
    const Bytes x = bytesOf("xxxx");
    for (UInt32 id : blocked)
        EXPECT_EQ(AudioFileSetUserData(file, id, 0, 4, x.data()), kAudioFileInvalidChunkError);
    // Describing chunks read as user data; filler is not there at all, though the file has some.
    EXPECT_FALSE(userData(file, blocked[0], 0).empty());
    // Starts at 9 so that a count of 0 can only come from the call.
    UInt32 count = 9;
    EXPECT_EQ(AudioFileCountUserData(file, blocked[2], &count), noErr);
    EXPECT_EQ(count, 0u);
    // Read straight from the disk, the filler is there. This is what gives the zero count its
    // meaning: the library hides the chunk, it is not absent.
    EXPECT_NE(find(chunksOf(readFile(path)), blocked[2]), nullptr);
    for (UInt32 id : chunkIDs(file))
        EXPECT_NE(id, blocked[2]);
    AudioFileClose(file);
}

// Small metadata goes into the filler before the audio, without moving it; what does not fit
// follows the audio.
TEST_P(ByType, MetadataFillsFillerFirstThenFollowsTheAudio)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    const std::vector<ChunkAt> before = chunksOf(readFile(path));
    const uint32_t audioID = GetParam() == 'WAVE' || GetParam() == 'caff' ? 'data' : 'SSND';
    // Where the audio chunk's header lay before the edit, the mark that the positions after the
    // save are compared with.
    const uint64_t audioAt = find(before, audioID)->offset;

    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    // One body that fits the filler makeFile's file comes with and one that does not, so a single
    // save takes both paths.
    const Bytes small(100, 's'), large(20000, 'l');
    ASSERT_EQ(AudioFileSetUserData(file, 'smal', 0, UInt32(small.size()), small.data()), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'larg', 0, UInt32(large.size()), large.data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    const std::vector<ChunkAt> after = chunksOf(readFile(path));
    ASSERT_NE(find(after, audioID), nullptr);
    ASSERT_NE(find(after, 'smal'), nullptr);
    ASSERT_NE(find(after, 'larg'), nullptr);
    EXPECT_LT(find(after, 'smal')->offset, find(after, audioID)->offset);
    if (GetParam() == 'caff') {
        // Readers expect the audio chunk of a CAF file last: the audio moves instead.
        EXPECT_GT(find(after, audioID)->offset, audioAt);
        EXPECT_LT(find(after, 'larg')->offset, find(after, audioID)->offset);
    } else {
        EXPECT_EQ(find(after, audioID)->offset, audioAt);
        EXPECT_GT(find(after, 'larg')->offset, audioAt);
    }
    // The large body is compared byte for byte, since it is the one that had to find a new place.
    EXPECT_EQ(find(after, 'larg')->body, large);
    // Outside readers still read the file, at its length.
    EXPECT_EQ(commandOutput("sox --i -s '" + path + "'"), "5000\n");
}

// A rewrite keeps the audio bit for bit and every other chunk byte for byte.
TEST_P(ByType, RewriteKeepsForeignChunksAndAudio)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    // An odd length, so that the rewrite has to handle a pad byte after this chunk in AIFF and
    // WAVE. The 5-byte text below is odd as well.
    Bytes foreign(777);
    for (size_t i = 0; i < foreign.size(); ++i)
        foreign[i] = uint8_t(i * 13);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'PEAK', 0, UInt32(foreign.size()), foreign.data()), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'iXML', 0, 5, "<x/>\n"), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    // Taken after the first save, so the comparison below covers the second rewrite alone, the one
    // that meets chunks already in the file.
    const Bytes audio = audioBytes(path);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    const std::vector<UInt32> idsBefore = chunkIDs(file);
    // The temporary vector lives until the end of the whole statement, so its bytes are valid for
    // the length of the call.
    ASSERT_EQ(AudioFileSetUserData(file, 'basc', 0, 84, Bytes(84, 1).data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    EXPECT_EQ(audioBytes(path), audio);
    const std::vector<ChunkAt> chunks = chunksOf(readFile(path));
    ASSERT_NE(find(chunks, 'PEAK'), nullptr);
    EXPECT_EQ(find(chunks, 'PEAK')->body, foreign);
    EXPECT_EQ(find(chunks, 'iXML')->body, bytesOf("<x/>\n"));
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    // The new chunk fits the filler before the audio; the others keep their order.
    std::vector<UInt32> expected = idsBefore;
    // The audio is the last ID in the list, so end() - 1 puts the new ID directly before it and
    // behind the chunks that were there already.
    expected.insert(expected.end() - 1, 'basc');
    EXPECT_EQ(chunkIDs(file), expected);
    AudioFileClose(file);
}

TEST_P(ByType, ReadOnlyFileRefusesChanges)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    // Refused at the call itself, not later at the close. With nothing changed there is nothing to
    // save, and the close below reports no error.
    EXPECT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), kAudioFilePermissionsError);
    UInt32 packets = 1;
    EXPECT_EQ(
        AudioFileWritePackets(file, false, 4, nullptr, 0, &packets, "abcd"), kAudioFilePermissionsError);
    EXPECT_EQ(AudioFileClose(file), noErr);
}

TEST_P(ByType, MarkersRoundTrip)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    struct M {
        double frame;
        const char* name;
        SInt32 id;
    };
    // The positions are not in order, 4999 before 2000, so the test also shows that the list comes
    // back as given and not sorted. One marker has no name, one has text outside ASCII and one has
    // a name of odd length.
    const M wanted[]
        = { { 0, "Start", 1 }, { 1234, "Ünïcode ✓", 2 }, { 4999, nullptr, 3 }, { 2000, "odd", 4 } };
    // The caller's IDs are kept when they are unique and positive; otherwise the markers are numbered
    // 1, 2, … so that no name lands on another marker.
    struct Case {
        const char* name;
        SInt32 given[4];
    };
    // All three cases must read back as 1, 2, 3, 4. The repeated IDs 7, 7, 9, 9 are numbered anew
    // as a whole; not even the first 7 is kept.
    const Case cases[]
        = { { "own IDs", { 1, 2, 3, 4 } }, { "all zero", { 0, 0, 0, 0 } }, { "repeated", { 7, 7, 9, 9 } } };
    // The cases share one file, so the second and third also replace a list that is already there.
    // The size check for four markers would fail if old ones were left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker list has a variable length, so it is built in a byte vector sized for its
        // header and four markers.
        std::vector<uint8_t> listBytes(NumAudioFileMarkersToNumBytes(4));
        auto* list = reinterpret_cast<AudioFileMarkerList*>(listBytes.data());
        list->mNumberMarkers = 4;
        for (int i = 0; i < 4; ++i) {
            AudioFileMarker m {};
            m.mFramePosition = wanted[i].frame;
            m.mName = wanted[i].name
                ? CFStringCreateWithCString(nullptr, wanted[i].name, kCFStringEncodingUTF8)
                : nullptr;
            m.mMarkerID = c.given[i];
            // The size of a list of i markers is also the offset of marker i. Copying with memcpy
            // keeps the test from relying on the vector's bytes being laid out as marker objects.
            std::memcpy(listBytes.data() + NumAudioFileMarkersToNumBytes(i), &m, sizeof m);
        }
        AudioFileID file = nullptr;
        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
        ASSERT_EQ(AudioFileSetProperty(
                      file, kAudioFilePropertyMarkerList, UInt32(listBytes.size()), listBytes.data()),
            noErr);
        ASSERT_EQ(AudioFileClose(file), noErr);
        for (int i = 0; i < 4; ++i) {
            AudioFileMarker m;
            // The names were created above and still belong to the test. They are released after
            // the close, when the file has no more use for them.
            std::memcpy(&m, listBytes.data() + NumAudioFileMarkersToNumBytes(i), sizeof m);
            if (m.mName)
                CFRelease(m.mName);
        }

        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
        UInt32 size = 0;
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMarkerList, &size, nullptr), noErr);
        ASSERT_EQ(size, NumAudioFileMarkersToNumBytes(4));
        std::vector<uint8_t> got(size);
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, got.data()), noErr);
        for (int i = 0; i < 4; ++i) {
            AudioFileMarker m;
            std::memcpy(&m, got.data() + NumAudioFileMarkersToNumBytes(i), sizeof m);
            EXPECT_EQ(m.mFramePosition, wanted[i].frame);
            EXPECT_EQ(m.mMarkerID, wanted[i].id);
            // A marker without a name must come back with null and not with an empty string.
            if (!wanted[i].name) {
                EXPECT_EQ(m.mName, nullptr);
                continue;
            }
            ASSERT_NE(m.mName, nullptr);
            char text[64] = {};
            CFStringGetCString(m.mName, text, sizeof text, kCFStringEncodingUTF8);
            EXPECT_STREQ(text, wanted[i].name);
            // Each name read from the list comes with a reference for the caller to release.
            CFRelease(m.mName);
        }
        AudioFileClose(file);
    }
}

TEST_P(ByType, InfoDictionaryRoundTripsNonAsciiText)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam());
    const char* entries[][2] = { { "title", "Café Loop" }, { "artist", "Ødegård" }, { "copyright", "© 2026" },
        { "comments", "abc" } };
    const CFScoped<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // The key and value holders end with each statement; the dictionary keeps its own references
    // through the CFType callbacks.
    for (auto& e : entries)
        CFDictionarySetValue(dict.get(), makeCFString(e[0]).get(), makeCFString(e[1]).get());
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    // The property's value is the reference itself, so the call gets the address of a variable
    // that holds it, and the size of a pointer.
    CFDictionaryRef value = dict.get();
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyInfoDictionary, sizeof value, &value), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    CFDictionaryRef got = nullptr;
    UInt32 size = sizeof got;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &got), noErr);
    AudioFileClose(file);
    // Takes over the reference the property call handed out. The values looked up below are
    // borrowed from the dictionary and stay valid while this holder lives.
    const CFScoped<CFDictionaryRef> held(got);
    ASSERT_NE(got, nullptr);
    for (auto& e : entries) {
        auto v = static_cast<CFStringRef>(CFDictionaryGetValue(got, makeCFString(e[0]).get()));
        ASSERT_NE(v, nullptr) << e[0];
        char text[64] = {};
        CFStringGetCString(v, text, sizeof text, kCFStringEncodingUTF8);
        EXPECT_STREQ(text, e[1]);
    }
}

// Lookups by ID and index stay right as chunks come and go, in a file of many chunks.
TEST_P(ByType, ManyChunksKeepTheirIndexThroughChanges)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    // Ten frames of audio keep the file small; the work here is in its 3000 chunks.
    makeFile(path, GetParam(), 2, 10);
    auto body = [](int n) { return bytesOf(("tick " + std::to_string(n)).c_str()); };
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    // Every third chunk a 'tock', the others 'tick': tick k holds body(k + k / 2 + 1), tock k body(3k).
    for (int n = 0; n < 3000; ++n) {
        const UInt32 id = n % 3 == 0 ? 'tock' : 'tick';
        UInt32 index = 0;
        // The number of chunks with this ID is the index that appends, so asking for the count
        // before each write also checks the count as the file grows.
        ASSERT_EQ(AudioFileCountUserData(file, id, &index), noErr);
        const Bytes b = body(n);
        ASSERT_EQ(AudioFileSetUserData(file, id, index, UInt32(b.size()), b.data()), noErr);
    }
    ASSERT_EQ(AudioFileClose(file), noErr);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    UInt32 count = 0;
    ASSERT_EQ(AudioFileCountUserData(file, 'tick', &count), noErr);
    ASSERT_EQ(count, 2000u);
    ASSERT_EQ(AudioFileRemoveUserData(file, 'tick', 0), noErr);
    // Index 999 is counted after the first removal, so it names the tick that was number 1000 at
    // the start, body(1501). Tock 500, removed next, is body(1500).
    ASSERT_EQ(AudioFileRemoveUserData(file, 'tick', 999), noErr);
    ASSERT_EQ(AudioFileRemoveUserData(file, 'tock', 500), noErr);
    const Bytes last = bytesOf("last");
    // 2000 ticks less two leave indexes 0 to 1997, so 1998 appends.
    ASSERT_EQ(AudioFileSetUserData(file, 'tick', 1998, UInt32(last.size()), last.data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    // The ticks are the first 2000 without their first and the one at index 1000, then "last".
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileCountUserData(file, 'tick', &count), noErr);
    EXPECT_EQ(count, 1999u);
    EXPECT_EQ(userData(file, 'tick', 0), body(2));
    // Either side of the second gap: index 998 was tick 999, body(999 + 499 + 1), and index 999
    // was tick 1001, body(1001 + 500 + 1). An index that was off by one after a removal would show
    // here.
    EXPECT_EQ(userData(file, 'tick', 998), body(1499));
    EXPECT_EQ(userData(file, 'tick', 999), body(1502));
    EXPECT_EQ(userData(file, 'tick', 1998), last);
    ASSERT_EQ(AudioFileCountUserData(file, 'tock', &count), noErr);
    EXPECT_EQ(count, 999u);
    // The same check around the tock that was taken out: 3 * 499 = 1497 before the gap and 3 * 501
    // = 1503 after it.
    EXPECT_EQ(userData(file, 'tock', 499), body(1497));
    EXPECT_EQ(userData(file, 'tock', 500), body(1503));
    const std::vector<UInt32> ids = chunkIDs(file);
    // The list names each kind of chunk once, however many chunks share the ID.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UInt32('tick')), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UInt32('tock')), 1);
    AudioFileClose(file);
}

TEST_P(ByType, RemovingEveryChunkOfAnIdKeepsTheOthersInOrder)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / fileNameFor(GetParam())).string();
    makeFile(path, GetParam(), 2, 10);
    const Bytes audioBefore = audioBytes(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    // tick 0, tock 1, tick 2, tock 3, tick 4, ... with the tocks between the ticks.
    for (int n = 0; n < 40; ++n) {
        const UInt32 id = n % 2 ? 'tock' : 'tick';
        const Bytes b = bytesOf(std::to_string(n).c_str());
        // n / 2 is the number of chunks with this ID so far, so each call appends: n = 7 is tock
        // 3.
        ASSERT_EQ(AudioFileSetUserData(file, id, UInt32(n / 2), UInt32(b.size()), b.data()), noErr);
    }
    ASSERT_EQ(AudioFileClose(file), noErr);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    EXPECT_EQ(AudioFileRemoveAllUserData(file, 'tick'), noErr);
    // Removing all chunks of an ID that has none is no error, unlike AudioFileRemoveUserData with
    // an index that is not there.
    EXPECT_EQ(AudioFileRemoveAllUserData(file, 'none'), noErr);
    // What describes the audio stays.
    const UInt32 describing = GetParam() == 'WAVE' ? 'fmt ' : GetParam() == 'caff' ? 'desc' : 'COMM';
    EXPECT_EQ(AudioFileRemoveAllUserData(file, describing), kAudioFileInvalidChunkError);
    const Bytes added = bytesOf("added");
    // No tick is left, so index 0 appends again within the same session, before anything has been
    // saved.
    EXPECT_EQ(AudioFileSetUserData(file, 'tick', 0, UInt32(added.size()), added.data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    UInt32 count = 0;
    ASSERT_EQ(AudioFileCountUserData(file, 'tick', &count), noErr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(userData(file, 'tick', 0), added);
    ASSERT_EQ(AudioFileCountUserData(file, 'tock', &count), noErr);
    // Tock i was written at n = 2i + 1, so the twenty bodies must run 1, 3, 5 up to 39 with no
    // gap.
    ASSERT_EQ(count, 20u);
    for (UInt32 i = 0; i < count; ++i)
        EXPECT_EQ(userData(file, 'tock', i), bytesOf(std::to_string(2 * i + 1).c_str()));
    EXPECT_EQ(AudioFileRemoveAllUserData(file, 'tock'), kAudioFilePermissionsError);
    AudioFileClose(file);
    EXPECT_EQ(audioBytes(path), audioBefore);
}

INSTANTIATE_TEST_SUITE_P(Containers, ByType,
    ::testing::Values(UInt32('AIFF'), UInt32('WAVE'), UInt32('caff')),
    [](const ::testing::TestParamInfo<UInt32>& info) {
        // Gives the tests names that can be read and filtered by container. The std::string in the
        // first branch makes the whole expression a string.
        return info.param == 'WAVE' ? std::string("Wave") : info.param == 'caff' ? "Caf" : "Aiff";
    });

TEST(AudioFileInfo, TextThatIsNotUtf8ReadsAsMacRoman)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "f.aiff").string();
    makeFile(path, 'AIFF');
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    const uint8_t macRoman[] = { 'C', 'a', 'f', 0x8E }; // 0x8E is "é" in MacRoman, invalid alone in UTF-8
    ASSERT_EQ(AudioFileSetUserData(file, 'NAME', 0, sizeof macRoman, macRoman), noErr);
    CFDictionaryRef got = nullptr;
    UInt32 size = sizeof got;
    // Asked before the close, so the title comes from the chunk just set and not yet saved. The
    // dictionary is used after the file is closed, which works because the test holds its own
    // reference.
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &got), noErr);
    AudioFileClose(file);
    const CFScoped<CFDictionaryRef> held(got);
    auto v = static_cast<CFStringRef>(CFDictionaryGetValue(got, CFSTR("title")));
    ASSERT_NE(v, nullptr);
    char text[16] = {};
    CFStringGetCString(v, text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_STREQ(text, "Café");
}

TEST(AudioFileLayout, LayoutsRoundTripInEachContainer)
{
    lwtest::ScratchDir dir;
    // What is set and what must be read back. The tags differ between containers because each
    // keeps a layout in its own form.
    struct Case {
        UInt32 type;
        const char* name;
        AudioChannelLayoutTag tag;
        AudioChannelBitmap bitmap;
        AudioChannelLayoutTag readTag;
    } cases[] = {
        { 'caff', "l.caf", kAudioChannelLayoutTag_MPEG_5_1_A, 0, kAudioChannelLayoutTag_MPEG_5_1_A },
        { 'AIFF', "l.aiff", kAudioChannelLayoutTag_MPEG_5_1_C, 0, kAudioChannelLayoutTag_MPEG_5_1_C },
        // WAVE keeps a speaker mask.
        { 'WAVE', "l.wav", kAudioChannelLayoutTag_UseChannelBitmap, 0x60F,
            kAudioChannelLayoutTag_UseChannelBitmap },
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        // Six channels, to match the layouts in the table: the bitmap 0x60F has six bits set.
        makeFile(path, c.type, 6, 100);
        AudioFileID file = nullptr;
        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
        AudioChannelLayout layout {};
        layout.mChannelLayoutTag = c.tag;
        layout.mChannelBitmap = c.bitmap;
        ASSERT_EQ(AudioFileSetProperty(
                      file, kAudioFilePropertyChannelLayout, AudioChannelLayoutByteSize(0), &layout),
            noErr);
        // A layout for two channels does not fit a file of six, so it is refused. The check after
        // reopening shows that the refusal left the first layout in place.
        AudioChannelLayout stereo {};
        stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
        EXPECT_EQ(AudioFileSetProperty(
                      file, kAudioFilePropertyChannelLayout, AudioChannelLayoutByteSize(0), &stereo),
            paramErr);
        ASSERT_EQ(AudioFileClose(file), noErr);
        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
        AudioChannelLayout got {};
        UInt32 size = sizeof got;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, &got), noErr) << c.name;
        EXPECT_EQ(got.mChannelLayoutTag, c.readTag) << c.name;
        EXPECT_EQ(got.mChannelBitmap, c.bitmap) << c.name;
        AudioFileClose(file);
    }
}

// Adds a chunk before the audio chunk of the file at the first argument, in the container's own
// form (a pad byte after an odd body where the container has them): the second argument is a Python
// tuple of the chunk's ID and body.
const char* const kAddChunk = R"(python3 -c "
import struct, sys
path, (ident, body) = sys.argv[1], eval(sys.argv[2])
b = bytearray(open(path, 'rb').read())
caf, riff = b[:4] == b'caff', b[:4] == b'RIFF'
form = '>q' if caf else '<I' if riff else '>I'
chunk = ident + struct.pack(form, len(body)) + body + (b'' if caf or len(body) % 2 == 0 else bytes(1))
at = b.find(b'data' if caf or riff else b'SSND', 8 if caf else 12)
b[at:at] = chunk
if not caf:
    b[4:8] = struct.pack(form, len(b) - 8)
open(path, 'wb').write(b)
")";

// Files as other programs write them, with texts, odd sizes, chunks of their own and encodings:
// their headers account for every byte they hold, so nothing refuses to save them. A chunk given
// after a file's command is added with kAddChunk.
TEST(AudioFileUncountedAudio, NoneInFilesOtherProgramsWrite)
{
    lwtest::ScratchDir dir;
    // 0.37 s at 44100 Hz is 16317 frames, an odd number, so one channel of 8-bit samples gives an
    // audio chunk that needs a pad byte.
    const std::string sine
        = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.37 -metadata title=Tone ";
    // A file is made by a shell command, with an optional step that puts one more chunk in front
    // of its audio.
    struct Case {
        const char* name;
        std::string make; // writes %s
        const char* chunk = nullptr; // a chunk added before the audio: (ID, body) as Python bytes
    };
    const Case files[] = {
        { "sox8.aiff", "sox -n -r 44100 -c 1 -b 8 %s synth 0.37 sine 440" },
        { "sox16.aiff", "sox -n -r 44100 -c 2 -b 16 %s synth 0.37 sine 440" },
        { "sox24-odd.aiff", "sox -n -r 11025 -c 1 -b 24 %s synth 0.3001 sine 440" },
        { "sox32.aiff", "sox -n -r 22050 -c 2 -b 32 %s synth 0.37 sine 440" },
        { "sox.wav", "sox -n -r 22050 -c 3 -b 24 %s synth 0.37 sine 440" },
        { "sox8-odd.wav", "sox -n -r 8000 -c 1 -b 8 %s synth 0.3001 sine 440" },
        { "sox-float.wav", "sox -n -r 44100 -c 2 -e float -b 32 %s synth 0.37 sine 440" },
        { "sox-float.aifc", "sox -n -r 48000 -c 2 -e float -b 32 %s synth 0.37 sine 440" },
        { "ulaw.wav", "sox -n -r 8000 -c 1 -e u-law %s synth 0.37 sine 440" },
        { "ffmpeg.aiff", sine + "-ac 1 -c:a pcm_s16be %s" },
        { "id3.aiff", sine + "-ac 2 -c:a pcm_s16be -write_id3v2 1 %s" },
        { "appl-odd.aiff", "sox -n -r 44100 -c 1 -b 16 %s synth 0.37 sine 440",
            "(b'APPL', b'abcdodd bytes')" },
        { "anno-odd.aiff", "sox -n -r 8000 -c 1 -b 8 %s synth 0.3001 sine 440", "(b'ANNO', b'an odd note')" },
        { "sowt.aifc", sine + "-ac 2 -c:a pcm_s16le -f aiff %s" },
        { "ima4.aifc", sine + "-ac 2 -c:a adpcm_ima_qt -f aiff %s" },
        { "alaw.aifc", sine + "-ac 1 -c:a pcm_alaw -f aiff %s" },
        { "ulaw.aifc", sine + "-ac 1 -c:a pcm_mulaw -f aiff %s" },
        { "ffmpeg.wav", sine + "-ac 1 -c:a pcm_u8 %s" },
        { "float.wav", sine + "-ac 2 -c:a pcm_f32le %s" },
        { "bext.wav", sine + "-ac 2 -c:a pcm_s24le -write_bext 1 -metadata description=Tone %s" },
        { "cue.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.37 sine 440",
            "(b'cue ', struct.pack('<I6I', 1, 1, 0, 0x61746164, 0, 0, 100))" },
        { "smpl.wav", "sox -n -r 44100 -c 1 -b 16 %s synth 0.37 sine 440",
            "(b'smpl', struct.pack('<15I', 0, 0, 22676, 60, 0, 0, 0, 1, 0, 0, 0, 100, 5000, 0, 0))" },
        { "note-odd.wav", "sox -n -r 8000 -c 1 -b 8 %s synth 0.37 sine 440", "(b'note', b'odd')" },
        { "pcm.caf", sine + "-ac 2 -c:a pcm_s24le %s" },
        { "six.caf", sine + "-ac 6 -c:a pcm_s16be %s" },
        { "s8.caf", sine + "-ac 1 -c:a pcm_s8 %s" },
        { "ima4.caf", sine + "-ac 1 -c:a adpcm_ima_qt %s" },
        { "alac.caf", sine + "-ac 2 -c:a alac %s" },
        { "mp3.caf", sine + "-ac 2 -c:a libmp3lame %s" },
        { "free.caf", sine + "-ac 2 -c:a pcm_s16be %s", "(b'free', bytes(37))" },
    };
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::string command = c.make;
        // Each command in the table contains %s exactly once, and a new one must too: without it
        // find returns npos and replace throws. The path is quoted for the shell.
        command.replace(command.find("%s"), 2, "'" + path + "'");
        // The output is dropped. If the tool is missing or fails, the file does not exist and the
        // open below fails under the file's name.
        commandOutput(command + " 2>&1");
        if (c.chunk)
            commandOutput(std::string(kAddChunk) + " '" + path + "' \"" + c.chunk + "\" 2>&1");
        AudioFileID file = nullptr;
        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
        AudioFileByteAccount account {};
        UInt32 size = sizeof account;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyByteAccount, &size, &account), noErr);
        // When the account disagrees, the message gives the chunk's ID in hexadecimal, its offset,
        // and the stated size against the one found, enough to find the place in the file.
        EXPECT_EQ(account.mDisagreement, kAudioFileAccountsForEveryByte)
            << "chunk " << std::hex << account.mChunkID << std::dec << " at " << account.mOffset << ": "
            << account.mStated << " against " << account.mFound;
        AudioFileClose(file);
    }
}

TEST(AudioFilePacketTable, OnlyFilesWithOneAnswer)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "p.caf").string();
    makeFile(path, 'caff');
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    AudioFilePacketTableInfo info {};
    UInt32 size = sizeof info;
    // A CAF file of plain PCM has no packet table until one is set, so the property is not
    // supported at first.
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info),
        kAudioFileUnsupportedPropertyError);
    // Valid, priming and remainder frames add up to the file's 5000: 4900 + 64 + 36.
    const AudioFilePacketTableInfo set { 4900, 64, 36 };
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, sizeof set, &set), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info), noErr);
    EXPECT_EQ(info.mNumberValidFrames, 4900);
    EXPECT_EQ(info.mPrimingFrames, 64);
    EXPECT_EQ(info.mRemainderFrames, 36);
    AudioFileClose(file);
}

TEST(AudioFileAudio, ReadingPastTheEndAndTrimming)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "e.wav").string();
    makeFile(path, 'WAVE', 2, 100);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    Bytes buffer(1000);
    // The file holds 100 frames of 4 bytes, 400 in all. A read of 100 bytes from 350 gets the 50
    // that are left and the end-of-file status along with them; a read from 400 gets none.
    UInt32 bytes = 100;
    EXPECT_EQ(AudioFileReadBytes(file, false, 350, &bytes, buffer.data()), kAudioFileEndOfFileError);
    EXPECT_EQ(bytes, 50u);
    bytes = 10;
    EXPECT_EQ(AudioFileReadBytes(file, false, 400, &bytes, buffer.data()), kAudioFileEndOfFileError);
    EXPECT_EQ(bytes, 0u);
    // Reading by packets ends differently from reading by bytes: from packet 90 only 10 of the 50
    // exist, 40 bytes, and the short read is no error.
    UInt32 packets = 50, got = 0;
    EXPECT_EQ(AudioFileReadPackets(file, false, &got, nullptr, 90, &packets, buffer.data()), noErr);
    EXPECT_EQ(packets, 10u);
    EXPECT_EQ(got, 40u);
    packets = 5;
    EXPECT_EQ(AudioFileReadPackets(file, false, &got, nullptr, -1, &packets, buffer.data()),
        kAudioFileInvalidPacketOffsetError);
    // The packet count may be set lower, which cuts the audio, but not higher: once it is 60,
    // asking for 70 is refused. Another program then reads 60 frames from the closed file.
    UInt64 count = 60;
    ASSERT_EQ(
        AudioFileSetProperty(file, kAudioFilePropertyAudioDataPacketCount, sizeof count, &count), noErr);
    count = 70;
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyAudioDataPacketCount, sizeof count, &count),
        kAudioFileInvalidPacketOffsetError);
    ASSERT_EQ(AudioFileClose(file), noErr);
    EXPECT_EQ(commandOutput("sox --i -s '" + path + "'"), "60\n");
}

TEST(AudioFileAudio, CafBeingWrittenReadsWithTheAudioSoFar)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "rec.caf").string();
    const AudioStreamBasicDescription f = pcm16(2, false);
    AudioFileID writer = nullptr;
    ASSERT_EQ(audioFileCreatePath(path.c_str(), 'caff', &f, 0, false, &writer), noErr);
    // 300 frames of 4 bytes, all of the same value, since only the count matters here.
    Bytes audio(4 * 300, 9);
    UInt32 packets = 300;
    ASSERT_EQ(AudioFileWritePackets(writer, false, UInt32(audio.size()), nullptr, 0, &packets, audio.data()),
        noErr);
    AudioFileID reader = nullptr;
    // Opened while the writer still has the file, so the reader must find all 300 packets before
    // any close has finished the header.
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &reader), noErr);
    UInt64 count = 0;
    UInt32 size = sizeof count;
    ASSERT_EQ(AudioFileGetProperty(reader, kAudioFilePropertyAudioDataPacketCount, &size, &count), noErr);
    EXPECT_EQ(count, 300u);
    AudioFileClose(reader);
    ASSERT_EQ(AudioFileClose(writer), noErr);
    EXPECT_EQ(commandOutput("sox --i -s '" + path + "'"), "300\n");
}

// A variable-rate CAF file: each packet comes with its description.
TEST(AudioFileAudio, VariableRatePacketsOfACafFile)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "v.caf").string();
    // Builds the file from its parts: a format chunk, a packet table and the audio. The claimed
    // packet count is separate from the table's entries so that the two can disagree.
    auto caf = [](std::uint64_t claimedPackets, const Bytes& table, const Bytes& audio) {
        // 32 bytes: 44100 as a 64-bit float, the format ID, no flags, 0 bytes a packet because the
        // size varies, 1024 frames a packet, 2 channels and 0 bits a channel.
        Bytes desc = { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0, 'a', 'a', 'c', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            4, 0, 0, 0, 0, 2, 0, 0, 0, 0 };
        Bytes pakt;
        for (int i = 7; i >= 0; --i)
            pakt.push_back(std::uint8_t(claimedPackets >> (8 * i)));
        // The valid frames, then eight zero bytes that serve as two 32-bit fields, the priming and
        // the remainder frames. With the packet count before them the table's header is 24 bytes.
        for (std::uint64_t v : { std::uint64_t(3000), std::uint64_t(0) })
            for (int i = 7; i >= 0; --i)
                pakt.push_back(std::uint8_t(v >> (8 * i)));
        pakt.insert(pakt.end(), table.begin(), table.end());
        Bytes file = { 'c', 'a', 'f', 'f', 0, 1, 0, 0 };
        auto chunk = [&](const char* id, const Bytes& body) {
            file.insert(file.end(), id, id + 4);
            for (int i = 7; i >= 0; --i)
                file.push_back(std::uint8_t(std::uint64_t(body.size()) >> (8 * i)));
            file.insert(file.end(), body.begin(), body.end());
        };
        chunk("desc", desc);
        chunk("pakt", pakt);
        // The audio of a CAF data chunk comes after a 4-byte edit count, which the chunk's size
        // includes.
        Bytes data = { 0, 0, 0, 0 };
        data.insert(data.end(), audio.begin(), audio.end());
        chunk("data", data);
        return file;
    };
    // 5 + 200 + 7 bytes. Each byte holds its own offset, so the first byte of a packet tells where
    // the packet was read from.
    Bytes audio(212);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t(i);
    // Packet sizes are stored seven bits to a byte, with the top bit set on all but the last: 0x81
    // 0x48 is 1 * 128 + 72 = 200. In PacketsPastTheData the last size is 127, and 5 + 200 + 127 =
    // 332 is more than the 212 bytes there are, so two packets remain. In UnfinishedNumber 0x81
    // promises another byte that does not come, and only the 5 counts. A claimed count of a
    // million million must not matter either.
    struct Case {
        const char* name;
        std::uint64_t claimed;
        Bytes table;
        UInt64 packets;
    } cases[] = {
        { "Whole", 3, { 5, 0x81, 0x48, 7 }, 3 }, // 5, 200, 7 bytes
        { "CountPastTheTable", 1000000000000ull, { 5, 0x81, 0x48, 7 }, 3 },
        { "PacketsPastTheData", 3, { 5, 0x81, 0x48, 0x7F }, 2 }, // the last would end after the audio
        { "UnfinishedNumber", 3, { 5, 0x81 }, 1 },
    };
    for (const Case& c : cases) {
        writeFile(path, caf(c.claimed, c.table, audio));
        AudioFileID file = nullptr;
        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr) << c.name;
        UInt64 packets = 0;
        UInt32 size = sizeof packets;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
        EXPECT_EQ(packets, c.packets) << c.name;
        AudioFilePacketTableInfo table {};
        size = sizeof table;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &table), noErr);
        // The valid frames come from the table's header and stay 3000 even where fewer packets can
        // be read.
        EXPECT_EQ(table.mNumberValidFrames, 3000);
        Bytes out(1000);
        AudioStreamPacketDescription descriptions[8] = {};
        UInt32 count = 8, bytes = 0;
        // Starts at packet 1 and asks for more than there are. For the file with a single packet
        // this is already the end, and the read still gives no error.
        ASSERT_EQ(AudioFileReadPackets(file, false, &bytes, descriptions, 1, &count, out.data()), noErr);
        if (c.packets == 3) {
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(bytes, 207u);
            EXPECT_EQ(descriptions[0].mStartOffset, 0);
            EXPECT_EQ(descriptions[0].mDataByteSize, 200u);
            // Offsets are counted from the start of the buffer, not of the file: the 7-byte packet
            // follows the 200 bytes of the one before it.
            EXPECT_EQ(descriptions[1].mStartOffset, 200);
            EXPECT_EQ(descriptions[1].mDataByteSize, 7u);
            EXPECT_EQ(out[0], 5); // the second packet starts after the first's 5 bytes
            UInt32 maximum = 0;
            size = sizeof maximum;
            EXPECT_EQ(
                AudioFileGetProperty(file, kAudioFilePropertyMaximumPacketSize, &size, &maximum), noErr);
            EXPECT_EQ(maximum, 200u);
        }
        AudioFileClose(file);
    }
}

// ---- Files that lie --------------------------------------------------------------------------

Bytes be32(uint32_t v)
{
    return { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
}
// RIFF stores its numbers lowest byte first; AIFF and CAF use be32.
Bytes le32(uint32_t v)
{
    return { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
}
// Joins the parts in order. The files below are written as lists of fields, which keeps each size
// next to what it is meant to count.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Takes a length so that the characters may include zero bytes, and so that no terminator gets
// into the file.
Bytes text(const char* s, size_t n)
{
    return Bytes(s, s + n);
}

// A sound format chunk of 18 bytes: 2 channels, 4 frames, 16 bits and the rate as an 80-bit float.
// The exponent 0x400E less the bias 16383 is 15, which makes the leading mantissa bits 0xAC44 the
// whole number 44100.
const Bytes kComm = cat({ text("COMM", 4), be32(18), { 0, 2 }, be32(4), { 0, 16 },
    { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 } });
// The container size counts the 4-byte form type and the chunks, but not the 8 bytes of ID and
// size before them. Here it is correct; tests that need a wrong one change it afterwards.
Bytes aiff(const Bytes& chunks, const char* form = "AIFF")
{
    return cat({ text("FORM", 4), be32(uint32_t(chunks.size() + 4)), text(form, 4), chunks });
}
// The declared size is given apart from the actual audio so that it can lie. A true one counts the
// offset and block size fields as well: 8 + 16 for 16 bytes of audio.
Bytes ssnd(uint32_t declared, size_t actual)
{
    return cat({ text("SSND", 4), be32(declared), be32(0), be32(0), Bytes(actual, 0x11) });
}
// Plain PCM, 2 channels at 44100 Hz: 4 bytes a frame, so 176400 bytes a second, and 16 bits a
// sample.
const Bytes kFmt
    = cat({ text("fmt ", 4), le32(16), { 1, 0, 2, 0 }, le32(44100), le32(176400), { 4, 0, 16, 0 } });
Bytes wave(const Bytes& chunks)
{
    return cat({ text("RIFF", 4), le32(uint32_t(chunks.size() + 4)), text("WAVE", 4), chunks });
}

// A CAF file of variable-size packets (3 of 4 bytes, 1024 frames each), chunk by chunk: 'desc',
// 'kuki' with the given body, 'pakt' with the given entries after its header, audio.
const Bytes kVariableDesc
    = cat({ text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 }, { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 },
        text("aac ", 4), be32(0), be32(0), be32(1024), be32(2), be32(0) });
// The size 16 is the 4-byte edit count and 12 bytes of audio, three packets of 4.
const Bytes kVariableAudio = cat({ text("data", 4), { 0, 0, 0, 0, 0, 0, 0, 16 }, be32(0), Bytes(12, 5) });
// A packet table for three packets and 0x0C00 = 3072 valid frames, 3 * 1024. claimedExtra raises
// the stated size without adding bytes: with three entries and 8 extra it says 35 where 27 follow.
// The size is written as a single byte, so 24 plus entries plus extra must stay below 256.
Bytes variableTable(const Bytes& entries, std::uint64_t claimedExtra = 0)
{
    const auto size = std::uint8_t(24 + entries.size() + claimedExtra);
    return cat({ text("pakt", 4), { 0, 0, 0, 0, 0, 0, 0, size }, { 0, 0, 0, 0, 0, 0, 0, 3 },
        { 0, 0, 0, 0, 0, 0, 0x0C, 0 }, be32(0), be32(0), entries });
}

// The file with its 32-bit big-endian container size lowered by bytes.
Bytes formShortBy(Bytes file, uint32_t bytes)
{
    // Bytes 4 to 7 hold the container size in an AIFF file. Only the number changes; all the
    // chunks stay where they are, the last now reaching past the stated end.
    const Bytes size = be32(uint32_t((file[4] << 24 | file[5] << 16 | file[6] << 8 | file[7]) - bytes));
    std::copy(size.begin(), size.end(), file.begin() + 4);
    return file;
}

// One damaged file and what must come of it. packets and account are looked at only when
// openStatus is noErr, so entries for refused files leave them at zero and at the default.
struct Corrupt {
    const char* name;
    Bytes file;
    OSStatus openStatus;
    UInt64 packets; // when it opens
    // What the file holds that its header does not account for (AudioFileByteAccount.h), which a
    // file written anew would lose or another program may read otherwise.
    UInt32 account = kAudioFileAccountsForEveryByte;
};

class CorruptFile : public ::testing::TestWithParam<Corrupt>
{
};

TEST_P(CorruptFile, GivesClearStatusOrWhatFitsAndStaysUnchanged)
{
    const Corrupt& c = GetParam();
    lwtest::ScratchDir dir;
    const std::string path = (dir / "bad").string();
    writeFile(path, c.file);
    AudioFileID file = nullptr;
    // Opened for writing although nothing will be changed, so that the comparison at the end shows
    // that a close without edits does not rewrite the file.
    const OSStatus status = audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file);
    EXPECT_EQ(status, c.openStatus);
    if (status == noErr) {
        UInt64 packets = 0;
        UInt32 size = sizeof packets;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
        EXPECT_EQ(packets, c.packets);
        AudioFileByteAccount account {};
        size = sizeof account;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyByteAccount, &size, &account), noErr);
        EXPECT_EQ(account.mDisagreement, c.account);
        // Every reader of the file's chunks copes with what it finds.
        std::vector<uint8_t> scratch(1 << 16);
        // An error is an acceptable answer here, and so is whatever can be read. What counts is
        // that each property returns on damaged chunks, so the loop only releases what it was
        // given.
        for (AudioFilePropertyID id : { kAudioFilePropertyMarkerList, kAudioFilePropertyInfoDictionary,
                 kAudioFilePropertyChannelLayout, kAudioFilePropertyChunkIDs }) {
            size = UInt32(scratch.size());
            if (AudioFileGetProperty(file, id, &size, scratch.data()) != noErr)
                continue;
            // The buffer then holds a dictionary reference that belongs to the caller. Marker
            // names, released below, are the same.
            if (id == kAudioFilePropertyInfoDictionary)
                CFRelease(*reinterpret_cast<CFTypeRef*>(scratch.data()));
            if (id == kAudioFilePropertyMarkerList) {
                auto* list = reinterpret_cast<AudioFileMarkerList*>(scratch.data());
                for (UInt32 i = 0; i < list->mNumberMarkers; ++i)
                    if (list->mMarkers[i].mName)
                        CFRelease(list->mMarkers[i].mName);
            }
        }
        // Asks for far more packets than these files hold. The read must stop at the same number
        // the packet count property gave.
        UInt32 packetsToRead = 1000, bytes = 0;
        EXPECT_EQ(
            AudioFileReadPackets(file, false, &bytes, nullptr, 0, &packetsToRead, scratch.data()), noErr);
        EXPECT_EQ(packetsToRead, c.packets);
        EXPECT_EQ(AudioFileClose(file), noErr);
    }
    // Holds for refused files as well: neither a failed open nor an open and close may touch a
    // byte.
    EXPECT_EQ(readFile(path), c.file);
}

// Fields in order: name, bytes, open status, packets and, where it is not the default, the
// account. Packets follow from the bytes really there. SoundChunkLongerThanFile has 10 bytes after
// its header, two whole frames of 4; WaveDataLies has 42, which make 10.
// AiffFormSizeShortOfItsSoundChunk loses 8 of its 16 bytes to the shorter container size and reads
// 2. CafAudioTwice counts the 12 bytes of the second chunk, 3 packets. The names become test
// names, so they must be unique and made of letters and digits.
const Corrupt kCorrupt[] = {
    { "Empty", {}, kAudioFileUnsupportedFileTypeError, 0 },
    { "NotAudio", text("hello, this is text\n", 20), kAudioFileUnsupportedFileTypeError, 0 },
    { "TruncatedHeader",
        text("FORM\0\0\0\x20"
             "AI",
            10),
        kAudioFileUnsupportedFileTypeError, 0 },
    // RIFF with 64-bit sizes, known by name and not read.
    { "RF64",
        cat({ text("RF64", 4), le32(0xFFFFFFFF), text("WAVE", 4), text("ds64", 4), le32(28), Bytes(28, 0),
            kFmt, text("data", 4), le32(0xFFFFFFFF), Bytes(4, 0) }),
        kAudioFileRF64NotReadError, 0 },
    { "NoComm", aiff(ssnd(8 + 16, 16)), kAudioFileInvalidChunkError, 0 },
    { "NoSoundChunk", aiff(kComm), kAudioFileInvalidChunkError, 0 },
    { "ZeroSizeComm", aiff(cat({ text("COMM", 4), be32(0), ssnd(8 + 16, 16) })), kAudioFileInvalidChunkError,
        0 },
    { "CommPastTheEnd", aiff(cat({ text("COMM", 4), be32(0x7FFFFFF0), Bytes(30, 0) })),
        kAudioFileInvalidChunkError, 0 },
    { "SoundChunkLongerThanFile", aiff(cat({ kComm, ssnd(0x7FFFFFF0, 10) })), noErr, 2,
        kAudioFileChunkPastTheEnd },
    { "SoundOffsetPastChunk",
        aiff(cat({ kComm, text("SSND", 4), be32(16), be32(0xFFFFFFF0), be32(0), Bytes(8, 0) })),
        kAudioFileInvalidChunkError, 0 },
    { "ChunkAfterAudioPastTheEnd",
        aiff(cat({ kComm, ssnd(8 + 16, 16), text("MARK", 4), be32(1000), { 0xFF, 0xFF } })), noErr, 4,
        kAudioFileChunkPastTheEnd },
    { "HugeMarkerCount",
        aiff(cat({ kComm, ssnd(8 + 16, 16), text("MARK", 4), be32(8), { 0xFF, 0xFF, 0, 1, 0, 0, 0, 5 } })),
        noErr, 4 },
    { "MarkerNamePastChunk",
        aiff(cat(
            { kComm, ssnd(8 + 16, 16), text("MARK", 4), be32(10), { 0, 1, 0, 1, 0, 0, 0, 5, 200, 'x' } })),
        noErr, 4 },
    { "NanSampleRate",
        aiff(cat({ text("COMM", 4), be32(18), { 0, 2 }, be32(4), { 0, 16 },
            { 0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0 }, ssnd(8 + 16, 16) })),
        kAudioFileUnsupportedDataFormatError, 0 },
    // One rule for sample rates in every container, the converter's: 1 Hz to 8 MHz.
    { "AiffRateBelowOneHertz", // 1e-300 Hz
        aiff(cat({ text("COMM", 4), be32(18), { 0, 2 }, be32(4), { 0, 16 },
            { 0x3C, 0x1A, 0xAB, 0x70, 0xFE, 0x17, 0xC7, 0x9A, 0xC8, 0x00 }, ssnd(8 + 16, 16) })),
        kAudioFileUnsupportedDataFormatError, 0 },
    { "WaveRateTheConverterRefuses", // 9 MHz
        wave(cat({ text("fmt ", 4), le32(16), { 1, 0, 2, 0 }, le32(9000000), le32(0), { 4, 0, 16, 0 },
            text("data", 4), le32(4), Bytes(4, 0) })),
        kAudioFileUnsupportedDataFormatError, 0 },
    { "WaveRateAbove10MHz",
        wave(cat({ text("fmt ", 4), le32(16), { 1, 0, 2, 0 }, le32(0xFFFFFFFF), le32(0), { 4, 0, 16, 0 },
            text("data", 4), le32(4), Bytes(4, 0) })),
        kAudioFileUnsupportedDataFormatError, 0 },
    { "CafRateAbove10MHz", // 2e7 Hz
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 },
            { 0x41, 0x73, 0x12, 0xD0, 0, 0, 0, 0 }, text("lpcm", 4), be32(0), be32(4), be32(1), be32(2),
            be32(16), text("data", 4), { 0, 0, 0, 0, 0, 0, 0, 8 }, be32(0), Bytes(4, 3) }),
        kAudioFileUnsupportedDataFormatError, 0 },
    { "NextRateAbove10MHz",
        cat({ text(".snd", 4), be32(24), be32(4), be32(3), be32(0xFFFFFFFF), be32(1), Bytes(4, 0) }),
        kAudioFileUnsupportedDataFormatError, 0 },
    { "WaveDataLies", wave(cat({ kFmt, text("data", 4), le32(0xFFFFFFF0), Bytes(42, 1) })), noErr, 10,
        kAudioFileChunkPastTheEnd },
    { "WaveNoChannels",
        wave(cat({ text("fmt ", 4), le32(16), { 1, 0, 0, 0 }, le32(44100), le32(0), { 4, 0, 16, 0 },
            text("data", 4), le32(4), Bytes(4, 0) })),
        kAudioFileUnsupportedDataFormatError, 0 },
    { "WaveShortExtensible",
        wave(cat({ text("fmt ", 4), le32(18), { 0xFE, 0xFF, 2, 0 }, le32(44100), le32(0),
            { 4, 0, 16, 0, 22, 0 }, text("data", 4), le32(4), Bytes(4, 0) })),
        kAudioFileInvalidChunkError, 0 },
    { "WaveHugeCueCount",
        wave(
            cat({ kFmt, text("data", 4), le32(8), Bytes(8, 1), text("cue ", 4), le32(4), le32(0xFFFFFFFF) })),
        noErr, 2 },
    { "WaveListEntryPastList",
        wave(cat({ kFmt, text("data", 4), le32(8), Bytes(8, 1), text("LIST", 4), le32(12),
            text("INFOINAM", 8), le32(0xFFFFFF00) })),
        noErr, 2 },
    { "CafNegativeChunkSize",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4),
            { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 } }),
        kAudioFileInvalidChunkError, 0 },
    { "CafInfoCountHuge",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 },
            { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 }, text("lpcm", 4), be32(0), be32(4), be32(1), be32(2),
            be32(16), text("info", 4), { 0, 0, 0, 0, 0, 0, 0, 6 }, be32(0xFFFFFFFF), { 'a', 0 },
            text("data", 4), { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, be32(0), Bytes(12, 3) }),
        noErr, 3 },
    { "CafMarkerNamesPastStrings",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 },
            { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 }, text("lpcm", 4), be32(0), be32(4), be32(1), be32(2),
            be32(16), text("mark", 4), { 0, 0, 0, 0, 0, 0, 0, 36 }, be32(0), be32(1), be32(0), Bytes(8, 0),
            be32(7), Bytes(8, 0), be32(0), text("strg", 4), { 0, 0, 0, 0, 0, 0, 0, 16 }, be32(1), be32(7),
            { 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, text("data", 4), { 0, 0, 0, 0, 0, 0, 0, 8 },
            be32(0), Bytes(4, 3) }),
        noErr, 1 },
    // A packet table that claims more than the file holds is read as far as the file holds it,
    // as decoders of the file read it; the file does not account for the bytes it claims.
    { "CafPacketTablePastTheEnd",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, kVariableDesc, kVariableAudio,
            variableTable({ 4, 4, 4 }, 8) }),
        noErr, 3, kAudioFileChunkPastTheEnd },
    // One the end of the file cuts inside its header is no table, as before the cut.
    { "CafPacketTableCutInItsHeader",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 },
            { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 }, text("lpcm", 4), be32(0), be32(4), be32(1), be32(2),
            be32(16), text("data", 4), { 0, 0, 0, 0, 0, 0, 0, 12 }, be32(0), Bytes(8, 1), text("pakt", 4),
            { 0, 0, 0, 0, 0, 0, 0, 24 }, Bytes(10, 0) }),
        noErr, 2, kAudioFileChunkPastTheEnd },
    // Headers that count less audio than the file holds: the file reads what they count, and says
    // what its header leaves unaccounted for.
    { "AiffFrameCountZero",
        aiff(cat({ text("COMM", 4), be32(18), { 0, 2 }, be32(0), { 0, 16 },
            { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }, ssnd(8 + 16, 16) })),
        noErr, 0, kAudioFileHeaderCountsOtherPackets },
    { "AiffFormSizeShortOfItsSoundChunk", formShortBy(aiff(cat({ kComm, ssnd(8 + 16, 16) })), 8), noErr, 2,
        kAudioFileContainerSizeDisagrees },
    { "WaveDataSizeZeroWithTheAudioAfterIt", wave(cat({ kFmt, text("data", 4), le32(0), Bytes(16, 0x11) })),
        noErr, 0, kAudioFileBytesInNoChunk },
    { "WaveDataSizeShortOfTheAudio", wave(cat({ kFmt, text("data", 4), le32(4), Bytes(16, 0x11) })), noErr, 1,
        kAudioFileBytesInNoChunk },
    // A writer that streamed the file never came back to its sizes.
    { "WaveStreamedWithoutSizes",
        cat({ text("RIFF", 4), le32(36), text("WAVE", 4), kFmt, text("data", 4), le32(0), Bytes(16, 0x11) }),
        noErr, 0, kAudioFileContainerSizeDisagrees },
    { "WaveSilentBytesAfterTheData", wave(cat({ kFmt, text("data", 4), le32(8), Bytes(8, 1), Bytes(32, 0) })),
        noErr, 2, kAudioFileBytesInNoChunk },
    { "WaveBytesAfterTheData", wave(cat({ kFmt, text("data", 4), le32(8), Bytes(8, 1), Bytes(12, 0x7F) })),
        noErr, 2, kAudioFileBytesInNoChunk },
    // A cue list whose size ends among its points: the walk takes no chunk from inside it (its
    // point names the chunk 'data'), and the file says its header is short.
    { "WaveCueSizeShortOfItsPoints",
        wave(cat({ kFmt, text("cue ", 4), le32(12), le32(1), le32(1), le32(0), text("data", 4), le32(0),
            le32(0), le32(0), text("data", 4), le32(8), Bytes(8, 1) })),
        noErr, 2, kAudioFileChunkSizeDisagrees },
    // A damaged ID elsewhere is walked over by its chunk's size.
    { "WaveDamagedChunkIDBeforeTheAudio",
        wave(cat({ kFmt, { 0x9D, 'I', 'S', 'T' }, le32(4), text("INFO", 4), text("data", 4), le32(8),
            Bytes(8, 1) })),
        noErr, 2, kAudioFileBytesInNoChunk },
    // A writer that left out the pad byte after an odd chunk: the next chunk starts on it, a
    // second reading of the file's chunks.
    { "WaveWithoutThePadByteOfAnOddChunk",
        wave(cat({ kFmt, text("LIST", 4), le32(5), text("INFO", 4), { 'x' }, text("data", 4), le32(8),
            Bytes(8, 1) })),
        noErr, 2, kAudioFilePadByteMissing },
    // A compression name whose count byte and text are left odd: its pad byte, which readers that
    // skip the name take, falls to the chunk's own pad byte.
    { "AifcCompressionNameWithoutItsPadByte",
        aiff(cat({ text("FVER", 4), be32(4), be32(0xA2805140), text("COMM", 4), be32(23), { 0, 2 }, be32(4),
                 { 0, 16 }, { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }, text("sowt", 4), { 0, 0 },
                 ssnd(8 + 16, 16) }),
            "AIFC"),
        noErr, 4, kAudioFileChunkSizeDisagrees },
    { "CafPacketSizeLargerThanItsAudio",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 },
            { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 }, text("ima4", 4), be32(0), be32(0x10000), be32(64),
            be32(1), be32(0), text("data", 4), { 0, 0, 0, 0, 0, 0, 0, 40 }, be32(0), Bytes(36, 7) }),
        noErr, 0, kAudioFileFormatFieldsDisagree },
    // Readers of CAF files find the format first, or not at all.
    { "CafFormatNotFirst",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("info", 4), { 0, 0, 0, 0, 0, 0, 0, 4 }, be32(0),
            text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 }, { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 },
            text("lpcm", 4), be32(0), be32(4), be32(1), be32(2), be32(16), text("data", 4),
            { 0, 0, 0, 0, 0, 0, 0, 12 }, be32(0), Bytes(8, 1) }),
        noErr, 2, kAudioFileChunkOutOfPlace },
    // Of two audio chunks, decoders of CAF files play the last; one is left unaccounted for.
    { "CafAudioTwice",
        cat({ text("caff", 4), { 0, 1, 0, 0 }, text("desc", 4), { 0, 0, 0, 0, 0, 0, 0, 32 },
            { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 }, text("lpcm", 4), be32(0), be32(4), be32(1), be32(2),
            be32(16), text("data", 4), { 0, 0, 0, 0, 0, 0, 0, 12 }, be32(0), Bytes(8, 1), text("data", 4),
            { 0, 0, 0, 0, 0, 0, 0, 16 }, be32(0), Bytes(12, 2) }),
        noErr, 3, kAudioFileSecondSoundChunk },
};

// The test is named after the entry, so a failure points to the file in the table.
INSTANTIATE_TEST_SUITE_P(Inputs, CorruptFile, ::testing::ValuesIn(kCorrupt),
    [](const ::testing::TestParamInfo<Corrupt>& info) { return std::string(info.param.name); });

// ---- Files that claim more than they hold ---------------------------------------------------------

Bytes be64(uint64_t v)
{
    // The upper half comes first, as in the 64-bit sizes of a CAF chunk.
    return cat({ be32(uint32_t(v >> 32)), be32(uint32_t(v)) });
}

// 3 GiB fits an unsigned 32-bit size but is negative as a signed one.
constexpr uint64_t k3GiB = 3ull << 30;
// 12 GiB needs more than 32 bits, and its lower 32 bits are all zero, so a size cut to 32 bits
// would look like an empty chunk.
constexpr uint64_t k12GiB = 12ull << 30;

// A file of head, then a hole of holeBytes that holds no blocks, then tail. The hole reads as
// zeros, so a chunk whose size covers it is really there, however large it claims to be.
struct Sparse {
    // A file is head, hole and tail in that order. With holeBytes at 0 and no tail it ends right
    // after a chunk header whose size claims much more.
    const char* name;
    Bytes head;
    uint64_t holeBytes;
    Bytes tail;
    OSStatus openStatus;
};

const Bytes kCafHead = cat({ text("caff", 4), { 0, 1, 0, 0 } });
// Two channels of 16-bit PCM at 44100 Hz: 4 bytes and one frame a packet, so the 8 bytes of audio
// in kCafData are two packets.
const Bytes kCafDesc = cat({ text("desc", 4), be64(32), { 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0 },
    text("lpcm", 4), be32(0), be32(4), be32(1), be32(2), be32(16) });
const Bytes kCafData = cat({ text("data", 4), be64(12), be32(0), Bytes(8, 3) });
const Bytes kAiffData = ssnd(8 + 16, 16);
const Bytes kWaveData = cat({ text("data", 4), le32(4), Bytes(4, 0) });

// An AIFF or WAVE file's header declares the size of what the hole and the tail make whole.
Bytes formHead(const char* form, const Bytes& chunks, uint64_t holeBytes, const Bytes& tail, bool riff)
{
    // Even the largest entry stays within 32 bits: for the sound offset 0xFFFFFE00 the sum is that
    // offset plus 62, and there is room for 511.
    const auto size = uint32_t(4 + chunks.size() + holeBytes + tail.size());
    return cat({ text(riff ? "RIFF" : "FORM", 4), riff ? le32(size) : be32(size), text(form, 4), chunks });
}

// A CAF file whose chunk with the given ID claims a size. If holds is true, the hole supplies the
// whole body and an audio chunk follows it; if not, the file ends at the header and the claim is
// false. Without withDesc the claiming chunk is the first in the file.
Sparse cafClaiming(
    const char* name, uint32_t id, bool withDesc, uint64_t claimed, bool holds, OSStatus status)
{
    const Bytes idBytes = be32(id);
    return { name, cat({ kCafHead, withDesc ? kCafDesc : Bytes {}, idBytes, be64(claimed) }),
        holds ? claimed : 0, holds ? kCafData : Bytes {}, status };
}

// The same for AIFF, with the chunks that come before the claiming one given by the caller. The
// container size is worked out from all the parts, so when holds is true no size in the file is
// wrong, only large.
Sparse aiffClaiming(
    const char* name, const Bytes& before, const char* id, uint32_t claimed, bool holds, OSStatus status)
{
    const Bytes chunks = cat({ before, text(id, 4), be32(claimed) });
    const Bytes tail = holds ? kAiffData : Bytes {};
    return { name, formHead("AIFF", chunks, holds ? claimed : 0, tail, false), holds ? claimed : 0, tail,
        status };
}

// The sound chunk is really as long as it says: the offset skips the whole hole and 16 bytes of
// audio follow. Such a file is still to be refused.
Sparse aiffSoundOffset(const char* name, uint32_t offset)
{
    const Bytes chunks = cat({ kComm, text("SSND", 4), be32(8 + offset + 16), be32(offset), be32(0) });
    const Bytes tail(16, 0x11);
    return { name, formHead("AIFF", chunks, offset, tail, false), offset, tail, kAudioFileInvalidChunkError };
}

// A WAVE format chunk is refused for its size in both forms, whether the bytes are there or not,
// so the expected status is fixed here.
Sparse waveFormatClaiming(const char* name, uint32_t claimed, bool holds)
{
    const Bytes chunks = cat({ text("fmt ", 4), le32(claimed) });
    const Bytes tail = holds ? kWaveData : Bytes {};
    return { name, formHead("WAVE", chunks, holds ? claimed : 0, tail, true), holds ? claimed : 0, tail,
        kAudioFileInvalidChunkError };
}

// Chunks needed to understand the audio are refused when they are this large. Texts and the info
// dictionary are not needed for opening, so those files open if the claimed bytes exist; where the
// file ends first, even an info chunk is refused.
const Sparse kSparse[] = {
    cafClaiming("CafDesc3GiB", 'desc', false, k3GiB, true, kAudioFileInvalidChunkError),
    cafClaiming("CafDesc12GiB", 'desc', false, k12GiB, true, kAudioFileInvalidChunkError),
    cafClaiming("CafDescTruncated", 'desc', false, k12GiB, false, kAudioFileInvalidChunkError),
    cafClaiming("CafPacketTable3GiB", 'pakt', true, k3GiB, true, kAudioFileInvalidChunkError),
    cafClaiming("CafPacketTable12GiB", 'pakt', true, k12GiB, true, kAudioFileInvalidChunkError),
    // The info dictionary is read when asked for: the file opens, its dictionary is empty.
    cafClaiming("CafInfo3GiB", 'info', true, k3GiB, true, noErr),
    cafClaiming("CafInfo12GiB", 'info', true, k12GiB, true, noErr),
    cafClaiming("CafInfoTruncated", 'info', true, k12GiB, false, kAudioFileInvalidChunkError),
    aiffClaiming("AiffComm3GiB", {}, "COMM", uint32_t(k3GiB), true, kAudioFileInvalidChunkError),
    aiffClaiming("AiffCommTruncated", {}, "COMM", uint32_t(k3GiB), false, kAudioFileInvalidChunkError),
    aiffClaiming("AiffName3GiB", kComm, "NAME", uint32_t(k3GiB), true, noErr),
    aiffClaiming("AiffAuthor3GiB", kComm, "AUTH", uint32_t(k3GiB), true, noErr),
    aiffSoundOffset("AiffSoundOffset3GiB", uint32_t(k3GiB)),
    aiffSoundOffset("AiffSoundOffsetNear4GiB", 0xFFFFFE00u),
    waveFormatClaiming("WaveFormat3GiB", uint32_t(k3GiB), true),
    waveFormatClaiming("WaveFormatTruncated", uint32_t(k3GiB), false),
};

class SparseFile : public ::testing::TestWithParam<Sparse>
{
};

TEST_P(SparseFile, IsRefusedOrReadAsFarAsItHoldsInLittleMemory)
{
    const Sparse& c = GetParam();
    lwtest::ScratchDir dir;
    const std::string path = (dir / "sparse").string();
    {
        writeFile(path, c.head);
        // Lengthening the file makes the hole: the new range reads as zeros and takes up no blocks
        // where the file system supports that.
        std::filesystem::resize_file(path, c.head.size() + c.holeBytes);
        // The in flag next to out keeps the stream from truncating the file, so the head and the
        // hole survive while the tail is written behind them.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(c.head.size() + c.holeBytes));
        out.write(reinterpret_cast<const char*>(c.tail.data()), std::streamsize(c.tail.size()));
    }
    struct stat facts {
    };
    ASSERT_EQ(::stat(path.c_str(), &facts), 0);
    ASSERT_EQ(uint64_t(facts.st_size), c.head.size() + c.holeBytes + c.tail.size());
    // st_blocks counts units of 512 bytes. Less than 1 MiB in use shows that the hole is one;
    // otherwise each entry would fill gigabytes of disk.
    ASSERT_LT(uint64_t(facts.st_blocks) * 512, 1u << 20) << "the file system keeps no holes";

    // Begins after the file has been made, so that the peak covers the library's own work and not
    // the vectors used to write the file.
    lwtest::AllocationScope memory;
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), c.openStatus);
    if (file) {
        CFDictionaryRef info = nullptr;
        UInt32 size = sizeof info;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), noErr);
        ASSERT_NE(info, nullptr);
        // The text chunks of these files are nothing but gigabytes of zeros, which must end up as
        // no entry at all and not as an error.
        EXPECT_EQ(CFDictionaryGetCount(info), 0);
        CFRelease(info);
        EXPECT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMarkerList, &size, nullptr), noErr);
        UInt64 packets = 0;
        size = sizeof packets;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
        // The audio lies behind the hole, so finding packets shows that the reader stepped over
        // the large chunk to get there.
        EXPECT_GT(packets, 0u);
        EXPECT_EQ(AudioFileClose(file), noErr);
    }
    // 64 MiB is far below the smallest claim of 3 GiB, so reading a claimed chunk into memory as a
    // whole would fail here.
    EXPECT_LT(memory.peakBytes(), 64u << 20);
}

INSTANTIATE_TEST_SUITE_P(Claims, SparseFile, ::testing::ValuesIn(kSparse),
    [](const ::testing::TestParamInfo<Sparse>& info) { return std::string(info.param.name); });

// A rewrite in place writes back the chunks that describe the audio as the reader took them: a
// packet table or cookie that claims more than the file holds with what it holds, a table whose
// entries cannot be read byte for byte, never one of other packets.
TEST(AudioFileRewrite, KeepsThePacketTableAndCookieAsTheyWereRead)
{
    // Drops the 12-byte CAF chunk header, the 4-byte ID and the 64-bit size, to compare bodies
    // alone.
    const auto bodyOf = [](const Bytes& chunk) { return Bytes(chunk.begin() + 12, chunk.end()); };
    const Bytes head = cat({ text("caff", 4), { 0, 1, 0, 0 }, kVariableDesc });
    const Bytes table = variableTable({ 4, 4, 4 });
    // Four bytes with the top bit set and then a 4 make one single number, 34,359,738,244, a
    // packet size that 12 bytes of audio cannot hold.
    const Bytes unreadable = variableTable({ 0xFF, 0xFF, 0xFF, 0xFF, 4 });
    const Bytes cookie = bytesOf("the codec's set-up");
    // Claims 4 bytes more than the cookie has and stands last in its file, so the claim runs past
    // the end.
    const Bytes cookiePastTheEnd
        = cat({ text("kuki", 4), { 0, 0, 0, 0, 0, 0, 0, uint8_t(cookie.size() + 4) }, cookie });
    struct Case {
        const char* name;
        Bytes file;
        uint32_t id; // the chunk that must come back
        Bytes body; // as it must come back
    };
    const Case cases[] = {
        { "TablePastTheEnd", cat({ head, kVariableAudio, variableTable({ 4, 4, 4 }, 8) }), 'pakt',
            bodyOf(table) },
        { "CookiePastTheEnd", cat({ head, table, kVariableAudio, cookiePastTheEnd }), 'kuki', cookie },
        { "UnreadableEntries", cat({ head, kVariableAudio, unreadable }), 'pakt', bodyOf(unreadable) },
    };
    lwtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".caf")).string();
        writeFile(path, c.file);
        // Opens the file anew on each call, so the count after the rewrite comes from the bytes on
        // disk.
        const auto packetCount = [&] {
            AudioFileID file = nullptr;
            EXPECT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file), noErr);
            UInt64 packets = 0;
            UInt32 size = sizeof packets;
            EXPECT_EQ(
                AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), noErr);
            AudioFileClose(file);
            return packets;
        };
        const UInt64 packets = packetCount();
        AudioFileID file = nullptr;
        ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
        // An unrelated chunk, set only to make the close rewrite the file.
        ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
        ASSERT_EQ(AudioFileClose(file), noErr);
        const std::vector<ChunkAt> chunks = chunksOf(readFile(path));
        // chunksOf leaves out a chunk that runs past the end of the file, so finding it here also
        // shows that its size was put right in the rewrite.
        const ChunkAt* kept = find(chunks, c.id);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->body, c.body);
        // The rewrite must not change how many packets the file is read to have, not even where
        // the table's entries make no sense.
        EXPECT_EQ(packetCount(), packets);
    }
}

TEST(AudioFileRewrite, ThroughASymbolicLinkReplacesTheFileItNames)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "f.wav").string();
    makeFile(path, 'WAVE');
    const std::filesystem::path link = dir / "link.wav";
    std::filesystem::create_symlink(path, link);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(link.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    // The save puts a new file in the place of an old one. Done on the link's own path, that would
    // turn the link into a regular file and leave the file it names as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(find(chunksOf(readFile(path)), 'ZZZZ'), nullptr);
}

// The saved file is the one the user had: same permissions, same extended attributes and, where
// the saving user may give it, the same owner.
TEST(AudioFileRewrite, KeepsModeOwnerAndExtendedAttributes)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "f.aiff").string();
    makeFile(path, 'AIFF');
    // A mode that a newly created file would hardly have by itself, so finding it after the save
    // shows that it was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    if (::setxattr(path.c_str(), "user.loopwright.rating", "5", 1, 0) != 0)
        LW_DESIGN_SKIP() << "no user extended attributes here";
    // Giving a file to another user takes root, so the owner is set and checked only then; the
    // mode and the attribute are checked for every user.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    }
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    EXPECT_NE(find(chunksOf(readFile(path)), 'ZZZZ'), nullptr);
    struct stat st {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    char value[4] = {};
    // getxattr returns the length of the value, here the single character set above.
    EXPECT_EQ(::getxattr(path.c_str(), "user.loopwright.rating", value, sizeof value), 1);
    EXPECT_EQ(value[0], '5');
}

// The new file cannot be what the other names of the old one see: the save says so.
TEST(AudioFileRewrite, SecondHardLinkIsReportedAndKeepsTheOldContent)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "f.wav").string();
    makeFile(path, 'WAVE');
    const Bytes before = readFile(path);
    std::filesystem::create_hard_link(path, dir / "other name.wav");
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
    // Not a failed save: the new content is in place under the path that was opened. The status
    // tells that something about the old file, here its second name, could not be kept.
    EXPECT_EQ(AudioFileClose(file), kAudioFileSavedNotAllKeptError);
    EXPECT_NE(find(chunksOf(readFile(path)), 'ZZZZ'), nullptr);
    EXPECT_EQ(readFile((dir / "other name.wav").string()), before);
}

// Only root can make a file of another user; the save then runs without the right to give
// files away.
TEST(AudioFileRewrite, OwnerTheUserMayNotSetIsReported)
{
    if (::geteuid() != 0)
        LW_DESIGN_SKIP() << "needs root to make a file of another user";
    lwtest::ScratchDir dir;
    const std::string path = (dir / "f.caf").string();
    makeFile(path, 'caff');
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    // The right is given up in a child process, so the test process keeps it for the tests that
    // follow.
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct caps[2] = {};
        ::syscall(SYS_capget, &header, caps);
        // Capabilities 0 to 31 live in the first of the two structs. Clearing the effective bit is
        // enough to make a change of owner fail for this process.
        caps[0].effective &= ~(1u << CAP_CHOWN);
        if (::syscall(SYS_capset, &header, caps) != 0)
            ::_exit(10);
        AudioFileID file = nullptr;
        if (audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file) != noErr
            || AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd") != noErr)
            ::_exit(11);
        ::_exit(AudioFileClose(file) == kAudioFileSavedNotAllKeptError ? 0 : 12);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code to look at. Otherwise 10 means the capability
    // could not be dropped, 11 that the open or the edit failed, and 12 that the close gave
    // another status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The content is saved all the same; only the owner could not be kept.
    EXPECT_NE(find(chunksOf(readFile(path)), 'ZZZZ'), nullptr);
}

// Another program replaced, deleted or cut the file while we held it open: the save writes
// nothing, says why, and leaves the path as that program left it.
TEST(AudioFileRewrite, FileChangedBehindOurBackIsLeftAsItIs)
{
    // What the other program does to the file and the status the close must then give. The lambdas
    // capture nothing, so they convert to the plain function pointer.
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path& file, const std::filesystem::path& folder);
        OSStatus status;
    } cases[] = {
        { "Replaced",
            [](const std::filesystem::path& file, const std::filesystem::path& folder) {
                writeFile((folder / "theirs").string(), bytesOf("another program's file"));
                // The rename puts a different file under the same name while the open handle still
                // refers to the old one.
                std::filesystem::rename(folder / "theirs", file);
            },
            kAudioFileChangedOnDiskError },
        { "Deleted",
            [](const std::filesystem::path& file, const std::filesystem::path&) {
                std::filesystem::remove(file);
            },
            kAudioFileFileNotFoundError },
        { "Truncated",
            [](const std::filesystem::path& file, const std::filesystem::path&) {
                // The same file, only shorter: 100 bytes are less than the audio alone, so it can
                // no longer supply what the save has to copy.
                std::filesystem::resize_file(file, 100);
            },
            kAudioFileChangedOnDiskError },
    };
    for (const UInt32 type : { UInt32('AIFF'), UInt32('WAVE'), UInt32('caff') }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(fileNameFor(type));
            lwtest::ScratchDir dir;
            const std::string path = (dir / fileNameFor(type)).string();
            makeFile(path, type);
            AudioFileID file = nullptr;
            ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
            // The edit is made before the change, so the close has something to save and cannot
            // return early for want of work.
            ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
            c.change(path, dir.path());
            // The state is recorded after the change, since what must survive the close is what
            // the other program left, not what makeFile wrote.
            const bool exists = std::filesystem::exists(path);
            const Bytes theirs = exists ? readFile(path) : Bytes();
            EXPECT_EQ(AudioFileClose(file), c.status);
            EXPECT_EQ(std::filesystem::exists(path), exists);
            if (exists) {
                EXPECT_EQ(readFile(path), theirs);
            }
            // The folder holds the other program's file or, after a deletion, nothing. A temporary
            // file left over from the save would raise the count.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), exists ? 1 : 0);
        }
    }
}

// The rewrite runs out of room half way (a file size limit stands in for a full disk).
TEST(AudioFileRewrite, FailureLeavesTheOriginalWhole)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "f.aiff").string();
    makeFile(path, 'AIFF');
    const Bytes before = readFile(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
    ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the size limit sends SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and the library can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    rlimit small = old;
    // Half the size of the original, so a new copy of the file cannot be completed.
    small.rlim_cur = before.size() / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const OSStatus status = AudioFileClose(file);
    // Restored right after the close, before anything else in the process has to write a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(status, noErr);
    EXPECT_EQ(readFile(path), before);
    // The part of the new file written before the limit must be gone from the folder too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
