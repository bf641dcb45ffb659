// Chunk filters and the carried-chunk list, over files made by sox and tagged through AudioFile.

#include "CAIFPreserveAllUnknownChunksFilter.h"
#include "CAIFPreserveCadentiaChunksFilter.h"
#include "CAudioFileChunkBufferList.h"
#include "CPreserveIXMLFilter.h"
#include "CString.h"
#include "LoopFileFixtures.h"
#include "TestScratch.h"

#include <AudioToolbox/AudioFile.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace loop;

namespace
{

// The type hint of 0 leaves it to AudioToolbox to work out the file type. On success the caller
// owns the file ID and has to close it; the URL is released on return.
OSStatus openFile(const std::string& path, AudioFilePermissions permissions, AudioFileID* file)
{
    const CFScoped<CFURLRef> url(looptest::createFileURL(path));
    return AudioFileOpenURL(url.get(), permissions, 0, file);
}

// sox picks the container from the extension of the path, so .aif and .wav need no option. The
// function returns void because ASSERT_EQ leaves it with a plain return.
void makeAudio(const std::string& path)
{
    const std::string command = "sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 0.05 sine 440";
    ASSERT_EQ(0, std::system(command.c_str()));
}

// Appends rather than replaces: user data indexes start at 0, so the current count is the next
// free index. A second 'XYZ1' finds count 1 and is stored at index 1 beside the first.
void addChunk(AudioFileID file, UInt32 id, const std::string& body)
{
    UInt32 count = 0;
    ASSERT_EQ(noErr, AudioFileCountUserData(file, id, &count));
    ASSERT_EQ(noErr, AudioFileSetUserData(file, id, count, UInt32(body.size()), body.data()));
}

// What the file parser does with a list: every kept chunk, in index order.
void collect(const std::string& path, CAudioFileChunkBufferList& list)
{
    // Without this a second collection would start from the entries of the first.
    list.clear();
    AudioFileID file = nullptr;
    ASSERT_EQ(noErr, openFile(path, kAudioFileReadPermission, &file));
    UInt32 size = 0;
    UInt32 writable = 0;
    ASSERT_EQ(noErr, AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, &writable));
    // The property size is in bytes, while the property is an array of four-byte codes.
    std::vector<UInt32> ids(size / sizeof(UInt32));
    ASSERT_EQ(noErr, AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data()));
    for (UInt32 id : ids) {
        // Asking the filter first avoids reading the bodies of chunks that would be refused, such
        // as the audio data.
        if (!list.shouldPreserveChunk(id))
            continue;
        UInt32 count = 0;
        AudioFileCountUserData(file, id, &count);
        // Index order matters for repeated ids, because the list keeps the body added last.
        for (UInt32 i = 0; i < count; ++i) {
            UInt32 bytes = 0;
            if (AudioFileGetUserDataSize(file, id, i, &bytes) != noErr)
                continue;
            std::vector<char> body(bytes);
            // bytes goes in as the capacity and comes back as the amount read, and that amount is
            // what the list is given.
            if (AudioFileGetUserData(file, id, i, &bytes, body.data()) == noErr)
                list.addChunk(id, body.data(), bytes);
        }
    }
    AudioFileClose(file);
}

// Built with an explicit length, so zero bytes in a body do not cut the string short.
std::string bodyOf(const CAudioFileChunkDataBufferRef& entry)
{
    return std::string(reinterpret_cast<const char*>(entry->bytes()->getBufferPtr()), entry->byteCount());
}

// The first character of a four-character code sits in the top byte: 'AIFF' is 0x41494646, and the
// shift by 24 yields 0x41, 'A'.
std::string idText(UInt32 id)
{
    return { char(id >> 24), char(id >> 16), char(id >> 8), char(id) };
}

} // namespace

TEST(ChunkPreservation, FiltersKeepTheirCodesForTheirFileTypes)
{
    // This filter works by exclusion: the listed codes are refused and an unfamiliar one such as
    // 'XYZ1' is kept.
    CAIFPreserveAllUnknownChunksFilter all;
    for (UInt32 dropped :
        { 'FVER', 'COMM', 'SSND', 'MARK', 'INST', '(c) ', 'basc', 'trns', 'sync', 'cate', 'take', 'path' })
        EXPECT_FALSE(all.shouldPreserveChunk(dropped)) << idText(dropped);
    for (UInt32 kept : { 'RUDA', 'XYZ1', 'PEAK', 'ID3 ' })
        EXPECT_TRUE(all.shouldPreserveChunk(kept)) << idText(kept);

    // This one works by inclusion, so 'XYZ1', kept by the filter above, is refused here.
    CAIFPreserveCadentiaChunksFilter cadentia;
    for (UInt32 kept : { 'CHST', 'CHSV', 'CHSU', '.mid', 'RUDA' })
        EXPECT_TRUE(cadentia.shouldPreserveChunk(kept)) << idText(kept);
    EXPECT_FALSE(cadentia.shouldPreserveChunk('XYZ1'));

    CPreserveIXMLFilter ixml;
    EXPECT_TRUE(ixml.shouldPreserveChunk('iXML'));
    EXPECT_FALSE(ixml.shouldPreserveChunk('bext'));

    // aiff is the answer expected of both AIFF filters and wave that of the iXML filter. 'caff' is
    // false in both columns, so no filter takes it.
    struct Case {
        UInt32 type;
        bool aiff;
        bool wave;
    };
    for (const Case& c : { Case { 'AIFF', true, false }, Case { 'AIFC', true, false },
             Case { 'WAVE', false, true }, Case { 'caff', false, false } }) {
        EXPECT_EQ(c.aiff, all.acceptsFileType(c.type)) << idText(c.type);
        EXPECT_EQ(c.aiff, cadentia.acceptsFileType(c.type)) << idText(c.type);
        EXPECT_EQ(c.wave, ixml.acceptsFileType(c.type)) << idText(c.type);
    }
}

TEST(ChunkPreservation, AiffCarriesOnlyForeignChunksAndTheLastOfEachId)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "tagged.aif").string();
    makeAudio(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(noErr, openFile(path, kAudioFileReadWritePermission, &file));
    // A code the filter refuses, present in the file to show that it is left out.
    addChunk(file, 'basc', std::string(84, '\1'));
    addChunk(file, 'RUDA', "ruda body");
    addChunk(file, 'XYZ1', "first");
    addChunk(file, 'XYZ1', "second!");
    // Closed before collect opens the same path again for reading.
    ASSERT_EQ(noErr, AudioFileClose(file));

    CAudioFileChunkBufferListRef list(
        new CAudioFileChunkBufferList(CAudioFileChunkFilterRef(new CAIFPreserveAllUnknownChunksFilter)));
    collect(path, *list);
    // Four chunks were added: 'basc' is refused and the two 'XYZ1' share one entry, which leaves
    // 2. The chunks sox wrote itself are refused as well.
    ASSERT_EQ(2u, list->count());
    EXPECT_EQ(UInt32('RUDA'), list->chunkAt(0)->chunkID());
    EXPECT_EQ("ruda body", bodyOf(list->chunkAt(0)));
    EXPECT_EQ(UInt32('XYZ1'), list->chunkAt(1)->chunkID());
    EXPECT_EQ("second!", bodyOf(list->chunkAt(1)));
    // An index past the end gives a null reference instead of throwing.
    EXPECT_TRUE(list->chunkAt(2).isNull());
    EXPECT_TRUE(list->acceptsFileType('AIFC'));
    EXPECT_FALSE(list->acceptsFileType('WAVE'));

    // Collecting again starts from scratch.
    collect(path, *list);
    EXPECT_EQ(2u, list->count());
}

TEST(ChunkPreservation, WavCarriesItsIXMLIntoWavOnly)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "take.wav").string();
    makeAudio(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(noErr, openFile(path, kAudioFileReadWritePermission, &file));
    addChunk(file, 'iXML', "<BWFXML><PROJECT>P</PROJECT></BWFXML>");
    addChunk(file, 'XYZ1', "not carried");
    ASSERT_EQ(noErr, AudioFileClose(file));

    CAudioFileChunkBufferListRef list(
        new CAudioFileChunkBufferList(CAudioFileChunkFilterRef(new CPreserveIXMLFilter)));
    collect(path, *list);
    // Only 'iXML' gets through; 'XYZ1' and the format and audio chunks of the WAVE file do not.
    ASSERT_EQ(1u, list->count());
    EXPECT_EQ(UInt32('iXML'), list->chunkAt(0)->chunkID());
    EXPECT_EQ("<BWFXML><PROJECT>P</PROJECT></BWFXML>", bodyOf(list->chunkAt(0)));
    EXPECT_TRUE(list->acceptsFileType('WAVE'));
    EXPECT_FALSE(list->acceptsFileType('AIFF'));
}

TEST(ChunkPreservation, EmptyChunksAndRefusedIdsAreNotAdded)
{
    CAudioFileChunkBufferList list(CAudioFileChunkFilterRef(new CAIFPreserveAllUnknownChunksFilter));
    // The id is acceptable here and the empty body is the reason for refusal; in the next call it
    // is the other way round, so addChunk applies the filter itself.
    list.addChunk('XYZ1', "", 0);
    list.addChunk('COMM', "abc", 3);
    EXPECT_EQ(0u, list.count());
    list.addChunk('XYZ1', "abc", 3);
    list.addChunk('XYZ2', "de", 2);
    // A repeated id replaces the body in place: 'XYZ1' stays at index 0 ahead of 'XYZ2' instead of
    // moving to the end.
    list.addChunk('XYZ1', "fghi", 4);
    ASSERT_EQ(2u, list.count());
    EXPECT_EQ("fghi", bodyOf(list.chunkAt(0)));
    EXPECT_EQ("de", bodyOf(list.chunkAt(1)));
    list.clear();
    EXPECT_EQ(0u, list.count());

    CAudioFileChunkDataBuffer entry;
    entry.setChunk('ABCD', "xy", 2);
    // A size of 0 makes setChunk leave the entry alone, so the id and the two bytes set before it
    // remain.
    entry.setChunk('EFGH', "z", 0);
    EXPECT_EQ(UInt32('ABCD'), entry.chunkID());
    EXPECT_EQ(2u, entry.byteCount());
}

TEST(ChunkPreservation, DumpPrintsHeaderAndBytesForSmallChunks)
{
    // The literal is split because a hex escape takes every hex digit that follows, and C, D, E
    // and F would become part of \x01.
    const char body[] = "AB\x01"
                        "CDEFGHIJ";
    testing::internal::CaptureStdout();
    dumpAudioFileChunk('XYZ1', body, 10);
    const std::string small = testing::internal::GetCapturedStdout();
    EXPECT_EQ("ID: XYZ1 size: 10\n"
              "    0000 | 41 42 01 43 44 45 46 47  | AB.CDEFG\n"
              "    0008 | 48 49  | HI\n",
        small);
    // At 512 bytes only the header line is printed.
    std::vector<char> big(512, 'x');
    testing::internal::CaptureStdout();
    dumpAudioFileChunk('BIG ', big.data(), 512);
    EXPECT_EQ("ID: BIG  size: 512\n", testing::internal::GetCapturedStdout());
}
