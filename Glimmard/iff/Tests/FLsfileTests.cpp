/*
 * Writes and reads files made of nested blocks, where a header holds a four-character identifier
 * and a big-endian size, and a group adds a type. Writing goes through beginBlock, write and
 * endBlock; reading enters a block with readHeader or findBlock and leaves it with endBlock. Open
 * blocks form a stack whose height depth() answers, and reads and writes must stay inside the
 * innermost one. On a seekable file an unknown size is patched in when the block ends, while a
 * pipe gets a special size and an end marker. Expected bytes are put together by hand with block
 * and be32, apart from the class under test.
 */
#include "FLerror.h"
#include "FLsfile.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Glimmard;
namespace fs = std::filesystem;

namespace
{

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// xxd breaks its plain output into lines, so the line ends are removed to leave one run of digits.
std::string hexOf(const fs::path& path)
{
    std::string hex = lwtest::commandOutput("xxd -p '" + path.string() + "'");
    std::erase(hex, '\n');
    return hex;
}

// Puts the highest byte first, so 20 becomes 00 00 00 14.
std::string be32(std::uint32_t value)
{
    return { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
}

// The size is taken as given and not worked out from the contents, which lets the tests build
// special or wrong sizes. Padding is not added either: the caller puts it into rest.
std::string block(const char* identifier, std::uint32_t size, const std::string& rest)
{
    return std::string(identifier, 4) + be32(size) + rest;
}

// Writes one "FOR4"/"TBMP" group of unknown size holding a 5-byte "RGBA" chunk.
void writeGoldenGroup(FLsfile& file)
{
    // A size of -1 means that it is not known yet. The last argument is the type of a group and is
    // 0 for a plain chunk.
    ASSERT_EQ(file.beginBlock('FOR4', -1, 'TBMP'), 0);
    ASSERT_EQ(file.beginBlock('RGBA', 5, 0), 0);
    ASSERT_EQ(file.write("\x01\x02\x03\x04\x05", 5), 5);
    ASSERT_EQ(file.endBlock(), 0);
    ASSERT_EQ(file.endBlock(), 0);
}

} // namespace

TEST(FLsfileTest, GoldenGroupOnASeekableFileAndOnAPipe)
{
    lwtest::ScratchDir scratch;
    {
        FLsfile file((scratch / "seekable").c_str(), "w");
        ASSERT_TRUE(file.isOpen());
        writeGoldenGroup(file);
        EXPECT_EQ(file.close(), 0);
    }
    // The group size is patched to 20: the type, the chunk header, 5 data and 3 padding bytes.
    EXPECT_EQ(hexOf(scratch / "seekable"),
        "464f5234"
        "00000014"
        "54424d50"
        "52474241"
        "00000005"
        "0102030405"
        "000000");

    {
        FLsfile file(("|cat > '" + (scratch / "stream").string() + "'").c_str(), "w");
        ASSERT_TRUE(file.isOpen());
        writeGoldenGroup(file);
        // The result is compared straight after this, so close() has to wait until cat has written
        // everything.
        EXPECT_EQ(file.close(), 0);
    }
    // The header cannot be changed once it has gone down the pipe, so it keeps 80000002 and a
    // "GEND" header of size 0 ends the group. The chunk was begun with its size and looks the same
    // as in the seekable file.
    EXPECT_EQ(hexOf(scratch / "stream"),
        "464f5234"
        "80000002"
        "54424d50"
        "52474241"
        "00000005"
        "0102030405"
        "000000"
        "47454e44"
        "00000000");

    // A pipe opened for update is spooled, so its sizes are patched as on a seekable file.
    {
        FLsfile file(("|cat > '" + (scratch / "spooled").string() + "'").c_str(), "w+");
        ASSERT_TRUE(file.isOpen());
        writeGoldenGroup(file);
        EXPECT_EQ(file.close(), 0);
    }
    EXPECT_EQ(hexOf(scratch / "spooled"), hexOf(scratch / "seekable"));
}

TEST(FLsfileTest, StreamChunksEndWithAMarkerAndAreSkippedWhenRead)
{
    lwtest::ScratchDir scratch;
    const fs::path path = scratch / "stream";
    {
        FLsfile file(("|cat > '" + path.string() + "'").c_str(), "w");
        ASSERT_EQ(file.beginBlock('FORM', -1, 'ILBM'), 0);
        ASSERT_EQ(file.beginBlock('BODY', -1, 0), 0);
        ASSERT_EQ(file.write("abc", 3), 3);
        ASSERT_EQ(file.endBlock(), 0);
        ASSERT_EQ(file.beginBlock('LIS4', -1, 'NEST'), 0); // a stream group inside
        ASSERT_EQ(file.writeBlock('DATA', 2, "xy"), 0);
        ASSERT_EQ(file.endBlock(), 0);
        ASSERT_EQ(file.writeBlock('TAIL', 4, "tail"), 0);
        // Closing ends the open group with its "GEND".
        EXPECT_EQ(file.close(), 0);
    }
    // A chunk of unknown size ends with "EOVC" and a group with "GEND". Padding follows the
    // enclosing group: in "FORM" the 3 bytes get one zero to reach a multiple of 2, in "LIS4" the
    // 2 bytes get two to reach a multiple of 4.
    EXPECT_EQ(readBytes(path),
        block("FORM", 0x80000002,
            "ILBM" + block("BODY", 0x80000002, std::string("abc\0", 4)) + "EOVC" + be32(0x80000000)
                + block("LIS4", 0x80000002,
                    "NEST" + block("DATA", 2, std::string("xy\0\0", 4)) + block("GEND", 0, ""))
                + block("TAIL", 4, "tail") + block("GEND", 0, "")));

    // Read back through a pipe: the chunk and the group of unknown size are skipped.
    for (const std::string& name : { path.string(), "|cat '" + path.string() + "'" }) {
        SCOPED_TRACE(name);
        FLsfile file(name.c_str(), "r");
        ASSERT_TRUE(file.isOpen());
        ASSERT_EQ(file.findBlock('FORM', 'ILBM'), 0);
        ASSERT_EQ(file.findBlock('TAIL', 0), 0);
        char tail[4];
        ASSERT_EQ(file.read(tail, 4), 4);
        EXPECT_EQ(std::string(tail, 4), "tail");
        EXPECT_EQ(file.endBlock(), 0);
        FLid4 identifier = 0;
        EXPECT_EQ(file.readHeader(&identifier, nullptr, nullptr), 0);
        EXPECT_EQ(identifier, FLsfile::kEndOfGroup);
        // One call is enough to leave the "FORM": the end marker was only reported by readHeader
        // and not entered as a block.
        EXPECT_EQ(file.endBlock(), 0);
        EXPECT_EQ(file.depth(), 0);
        EXPECT_EQ(file.readHeader(&identifier, nullptr, nullptr), 0);
        EXPECT_EQ(identifier, 0u); // end of the file
    }
}

TEST(FLsfileTest, ReadsAndWritesStayInsideTheCurrentBlock)
{
    lwtest::ScratchDir scratch;
    const fs::path path = scratch / "blocks";
    {
        FLsfile file(path.c_str(), "w");
        char byte = 0;
        EXPECT_EQ(file.write(&byte, 1), -1); // outside every block
        EXPECT_STREQ(file.errorString(), "(SF2) write outside of context");
        ASSERT_EQ(file.beginBlock('FORM', 50, 'TEST'), 0);
        EXPECT_EQ(file.beginBlock('BIG ', 100, 0), -1);
        EXPECT_EQ(file.errorCode(), FLsfile::kWriteOutside);
        // 'TYPE' stands in the place of the size here. Read as a number it is above one thousand
        // million, far more than the 50 bytes of the group.
        EXPECT_EQ(file.beginBlock('BODY', 'TYPE', 0), -1);
        EXPECT_STREQ(file.errorString(), "(SF2) write outside of context");
        EXPECT_EQ(file.beginBlock('BODY', 10, 'TYPE'), -1);
        EXPECT_STREQ(file.errorString(), "(SF9) invalid group identifier");
        EXPECT_EQ(file.beginBlock('FORM', 10, 0), -1);
        EXPECT_STREQ(file.errorString(), "(SF10) missing group type");
        EXPECT_EQ(file.writeBlock('NEG ', -1, nullptr), -1);
        EXPECT_STREQ(file.errorString(), "(SF12) illegal size");

        ASSERT_EQ(file.beginBlock('BODY', 6, 0), 0);
        EXPECT_EQ(file.write("1234567", 7), -1);
        EXPECT_STREQ(FLerrorText(), "(SF2) write outside of context");
        // All 6 bytes still fit, which shows that the refused write of 7 put nothing into the
        // chunk.
        EXPECT_EQ(file.write("123456", 6), 6);
        EXPECT_EQ(file.close(), 0); // ends BODY and pads FORM to its 50 bytes
    }
    // 8 header bytes and the promised 50. The type, the chunk header and its data fill 18 of
    // those, and zeros the other 32. None of the refused calls added a byte.
    EXPECT_EQ(readBytes(path).size(), 58u);

    FLsfile file(path.c_str(), "r");
    FLid4 identifier, type;
    std::uint32_t size;
    ASSERT_EQ(file.readHeader(&identifier, &size, &type), 0);
    EXPECT_EQ(identifier, FLid4('FORM'));
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(type, FLid4('TEST'));
    ASSERT_EQ(file.readHeader(&identifier, &size, &type), 0);
    EXPECT_EQ(identifier, FLid4('BODY'));
    EXPECT_EQ(size, 6u);
    char buffer[10];
    EXPECT_EQ(file.read(buffer, 10), -1);
    EXPECT_STREQ(file.errorString(), "(SF1) read outside of context");
    EXPECT_EQ(file.tell(), 20); // nothing was read
    EXPECT_EQ(file.read(buffer, 6), 6);
    EXPECT_EQ(file.unread(buffer, 7), -1);
    EXPECT_STREQ(file.errorString(), "(SF3) seek outside of context");
    EXPECT_EQ(file.endBlock(), 0);
    EXPECT_EQ(file.endBlock(), 0);
    // Leaving the group also passes over the zeros that fill it, from position 26 to 58.
    EXPECT_EQ(file.tell(), 58);
    EXPECT_EQ(file.endBlock(), -1);
    EXPECT_STREQ(file.errorString(), "(SF4) too many pop");
}

TEST(FLsfileTest, AKnownSizeLeftShortIsFilledWithZeros)
{
    lwtest::ScratchDir scratch;
    const fs::path path = scratch / "short";
    {
        FLsfile file(path.c_str(), "w");
        ASSERT_EQ(file.beginBlock('FOR8', -1, 'PADS'), 0);
        ASSERT_EQ(file.beginBlock('DATA', 100, 0), 0);
        ASSERT_EQ(file.write(std::string(60, 'x').data(), 60), 60);
        ASSERT_EQ(file.endBlock(), 0);
        ASSERT_EQ(file.endBlock(), 0);
    }
    // 12 group header bytes, 8 chunk header bytes, 60 data and 40 zeros, which end on the
    // group's 8-byte grid.
    const std::string bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 120u);
    // A size leaves out its own 8-byte header: 4 for the type, 8 for the chunk header and 100 for
    // its data make 112.
    EXPECT_EQ(bytes.substr(0, 12), block("FOR8", 112, "PADS"));
    EXPECT_EQ(bytes.substr(12, 8), block("DATA", 100, ""));
    EXPECT_EQ(bytes.substr(20, 60), std::string(60, 'x'));
    EXPECT_EQ(bytes.substr(80), std::string(40, '\0'));
}

TEST(FLsfileTest, EndsOfGroupsAndFilesOfUnfinishedOrBadStructure)
{
    lwtest::ScratchDir scratch;
    struct Case {
        const char* what;
        std::string bytes;
        int enterResult; // of the second readHeader
        FLid4 entered; // what it answers
        int leaveResult; // of ending the outer group
        int error; // block error afterwards
    };
    const std::string chunk = block("BODY", 2, "ab");
    // An odd group size does not stop the group from being entered; it is judged on leaving, where
    // 0x80000001 means unfinished, 0x80000002 is valid, and 0x90000000 is bad. The oversized chunk
    // and the missing marker show that endBlock can answer 0 while errorCode() still holds an
    // error.
    const Case cases[] = {
        { "type only", block("FORM", 4, "ILBM"), 0, FLsfile::kEndOfGroup, 0, 0 },
        { "writer never finished", block("FORM", 0x80000001, "ILBM" + chunk), 0, 'BODY', -1,
            FLsfile::kFileInUse },
        { "bad marker size", block("FORM", 0x90000000, "ILBM" + chunk), 0, 'BODY', -1,
            FLsfile::kBadBlockSize },
        { "chunk larger than its group", block("FORM", 14, "ILBM" + block("BODY", 100, "ab")), -1, 0, 0,
            FLsfile::kCorrupted },
        { "group type cut off", block("FORM", 4, "IL"), -1, 0, -1, FLsfile::kTruncated },
        { "stream chunk without its marker",
            block("FOR4", 0x80000002, "ILBM" + block("BODY", 0x80000002, "abcdefgh")), 0, 'BODY', 0,
            FLsfile::kEndNotFound },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(scratch / "case", c.bytes);
        FLsfile file((scratch / "case").c_str(), "r");
        FLid4 identifier = 0;
        const int first = file.readHeader(&identifier, nullptr, nullptr);
        // With its type cut off, the group is not entered at all, so there is nothing to leave and
        // the other results of this case are not looked at.
        if (c.error == FLsfile::kTruncated) {
            EXPECT_EQ(first, -1);
            EXPECT_EQ(file.errorCode(), c.error);
            EXPECT_EQ(file.depth(), 0);
            continue;
        }
        ASSERT_EQ(first, 0);
        identifier = 0;
        EXPECT_EQ(file.readHeader(&identifier, nullptr, nullptr), c.enterResult);
        EXPECT_EQ(identifier, c.entered);
        if (c.entered == 'BODY') {
            EXPECT_EQ(file.endBlock(), 0); // the chunk
        }
        EXPECT_EQ(file.endBlock(), c.leaveResult); // the group
        EXPECT_EQ(file.errorCode(), c.error);
        // The group is taken off the stack even when ending it has failed.
        EXPECT_EQ(file.depth(), 0);
    }
}

TEST(FLsfileTest, GroupsNestedAsDeepAsTheFileAreSkippedWithoutRecursion)
{
    lwtest::ScratchDir scratch;
    constexpr int depth = 100000;
    std::string bytes;
    bytes.reserve(depth * 12);
    for (int i = 0; i < depth; ++i)
        bytes += block("FOR4", 0x80000002, "DEEP");
    writeBytes(scratch / "deep", bytes);
    FLsfile file((scratch / "deep").c_str(), "r");
    FLid4 identifier = 0;
    ASSERT_EQ(file.readHeader(&identifier, nullptr, nullptr), 0);
    // Only the outermost group was entered, so this one call has to pass over the other 99999.
    // Recursion would need a stack frame for each of them.
    EXPECT_EQ(file.endBlock(), 0); // the file ends before any "GEND"
    EXPECT_EQ(file.depth(), 0);
    EXPECT_EQ(file.tell(), std::int64_t(bytes.size()));
}

TEST(FLsfileTest, EndBlocksToAndBlockInfo)
{
    lwtest::ScratchDir scratch;
    const fs::path path = scratch / "nested";
    FLsfile file(path.c_str(), "w");
    ASSERT_EQ(file.beginBlock('CAT ', -1, 'ALL '), 0);
    ASSERT_EQ(file.beginBlock('FORM', -1, 'ONE '), 0);
    ASSERT_EQ(file.beginBlock('NAME', -1, 0), 0);
    ASSERT_EQ(file.write("n", 1), 1);
    FLid4 identifier, type;
    std::uint32_t size;
    // Describes the innermost open block. Its size is still the unfinished mark, because the real
    // one is written only when the block ends.
    file.blockInfo(&identifier, &size, &type);
    EXPECT_EQ(identifier, FLid4('NAME'));
    EXPECT_EQ(size, FLsfile::kSizeUnfinished);
    EXPECT_EQ(type, 0u);
    // The named group is ended as well, not just the chunk inside it, so only the 'CAT ' group
    // stays open.
    EXPECT_EQ(file.endBlocksTo('FORM', 'ONE '), 0);
    EXPECT_EQ(file.depth(), 1);
    EXPECT_EQ(file.close(), 0);
    file.blockInfo(&identifier, &size, &type);
    EXPECT_EQ(identifier, 0u);
    // The padding byte counts for the group but not for the chunk: "NAME" has size 1, "FORM" 4 + 8
    // + 1 + 1 = 14, and "CAT " 4 + 8 + 14 = 26.
    EXPECT_EQ(readBytes(path),
        block("CAT ", 26, "ALL " + block("FORM", 14, "ONE " + block("NAME", 1, "n") + '\0')));
}
