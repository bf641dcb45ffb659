/*
 * Round-trips tag lists through scratch files and checks both the stored bytes and the list that
 * comes back. A list is filled with set, written through an FLfile, dumped as hex by xxd and
 * compared with a literal string, then read into a second list. A stored item is a big-endian tag,
 * a big-endian size and the data, padded with zeros to a multiple of four; eight zero bytes end
 * the list. The last tests feed hand-made bytes to read, to fix what a list holds after truncated
 * input or a size larger than the data.
 */
#include "FLfile.h"
#include "FLtaglist.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Glimmard;
namespace fs = std::filesystem;

namespace
{

std::vector<unsigned char> dataOf(const FLtaglist& list, std::uint32_t tag)
{
    std::uint32_t size = 0;
    void* data = nullptr;
    if (list.find(tag, &size, &data) != 0)
        return {};
    auto* bytes = static_cast<unsigned char*>(data);
    return { bytes, bytes + size };
}

// The file is closed before xxd runs, so that buffered bytes have reached the disk. At 64 bytes to
// a line, the lists written here come out as one line of hex and a newline.
std::string writeList(FLtaglist& list, const fs::path& path)
{
    FLfile file(path.c_str(), "w", FLfile::NameKind::PlainPath);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(list.write(&file), 0);
    EXPECT_EQ(file.close(), 0);
    return lwtest::commandOutput("xxd -p -c 64 '" + path.string() + "'");
}

// The result of read is handed back unchecked, because some callers expect it to fail.
int readList(FLtaglist& list, const fs::path& path)
{
    FLfile file(path.c_str(), "r", FLfile::NameKind::PlainPath);
    EXPECT_TRUE(file.isOpen());
    return list.read(&file);
}

} // namespace

TEST(FLtaglistTest, StoredBigEndianByElementWidth)
{
    lwtest::ScratchDir scratch;
    // On a little-endian host the bytes 1 2 3 4 form the word 0x04030201, which is stored as 04 03
    // 02 01. The remaining 5 and 6 do not fill a word, so they are stored unswapped and padded
    // with two zeros.
    const unsigned char bytes[] = { 1, 2, 3, 4, 5, 6 };
    const std::uint64_t wide[] = { 0x0102030405060708ull, 0x1112131415161718ull };
    const std::uint16_t narrow[] = { 0xA1B2, 0xC3D4 };
    const struct {
        std::uint32_t tag;
        const void* data;
        std::uint32_t size;
        const char* stored; // item as xxd shows it, header included
    } cases[] = {
        { 0x104, bytes, 6, "00000104000000060403020105060000" },
        { 0x108, wide, 16, "000001080000001001020304050607081112131415161718" },
        { 0x102, narrow, 4, "0000010200000004a1b2c3d4" },
        { 0x101, bytes, 3, "000001010000000301020300" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        FLtaglist list;
        ASSERT_EQ(list.set(c.tag, c.size, c.data), 0);
        const fs::path path = scratch.path() / "list";
        const std::string stored = writeList(list, path);
        EXPECT_EQ(stored, std::string(c.stored) + "0000000000000000\n");
        // The size counts header, padding and terminator: the six-byte item gives 8 + 8 + 8 = 24.
        EXPECT_EQ(list.byteSize(), std::int64_t(fs::file_size(path)));
        // Writing leaves the data in host order.
        const auto* original = static_cast<const unsigned char*>(c.data);
        EXPECT_EQ(dataOf(list, c.tag), std::vector<unsigned char>(original, original + c.size));
        FLtaglist back;
        ASSERT_EQ(readList(back, path), 0);
        EXPECT_EQ(dataOf(back, c.tag), dataOf(list, c.tag));
    }
}

TEST(FLtaglistTest, EmptyListIsEightZeroBytes)
{
    lwtest::ScratchDir scratch;
    FLtaglist list;
    EXPECT_EQ(list.byteSize(), 8);
    EXPECT_EQ(writeList(list, scratch.path() / "empty"), "0000000000000000\n");
    FLtaglist back;
    EXPECT_EQ(readList(back, scratch.path() / "empty"), 0);
    // The terminator has tag 0 and must not turn into an item when it is read.
    EXPECT_EQ(back.find(0, nullptr, nullptr), -1);
}

TEST(FLtaglistTest, SetReplacesRemovesAndKeepsOrder)
{
    lwtest::ScratchDir scratch;
    FLtaglist list;
    const char small[] = "ab";
    const char large[] = "abcdefghij";
    EXPECT_EQ(list.set(0x10, 2, small), 0);
    EXPECT_EQ(list.set(0x20, 2, small), 0);
    EXPECT_EQ(list.set(0x10, 10, large), 0); // replaced in place with a larger size
    std::uint32_t size = 0;
    ASSERT_EQ(list.find(0x10, &size, nullptr), 0);
    EXPECT_EQ(size, 10u);
    // The stored size, 0x0a, leaves out the two padding bytes.
    EXPECT_EQ(writeList(list, scratch.path() / "set"),
        "000000100000000a6162636465666768696a0000"
        "00000020000000026162"
        "0000"
        "0000000000000000\n");

    EXPECT_EQ(list.set(0x30, 0, small), 0); // size 0 on an absent tag changes nothing
    EXPECT_EQ(list.find(0x30, nullptr, nullptr), -1);
    EXPECT_EQ(list.set(0x10, 0, nullptr), 0); // removes
    EXPECT_EQ(list.find(0x10, nullptr, nullptr), -1);
    EXPECT_EQ(list.set(0x40, 2, small), 0); // appended after the remaining item
    // The path is reused: 32 bytes replace the 40 written before, so a file not truncated on
    // opening would fail here.
    EXPECT_EQ(writeList(list, scratch.path() / "set"),
        "0000002000000002616200000000004000000002616200000000000000000000\n");

    std::unique_ptr<FLtaglist> copy(list.copy());
    EXPECT_EQ(copy->byteSize(), list.byteSize());
    EXPECT_EQ(dataOf(*copy, 0x40), dataOf(list, 0x40));
    // dataOf gives an empty vector for an absent tag, so the comparison above would also pass if
    // both lists lacked it.
    EXPECT_NE(copy->find(0x40, nullptr, nullptr), -1);
    EXPECT_TRUE(copy->removeFirst());
    EXPECT_EQ(copy->find(0x20, nullptr, nullptr), -1);
    EXPECT_EQ(list.find(0x20, nullptr, nullptr), 0);
}

TEST(FLtaglistTest, ReadAppendsAndStopsAtTheFirstBadItem)
{
    lwtest::ScratchDir scratch;
    const auto store = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned.
        std::ofstream(scratch.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return scratch.path() / name;
    };
    // A complete item, tag 0x11 with one byte and three of padding, but no terminator. With an
    // empty tail the read must therefore still fail.
    const std::vector<unsigned char> good = { 0, 0, 0, 0x11, 0, 0, 0, 1, 'x', 0, 0, 0 };
    struct Case {
        const char* name;
        std::vector<unsigned char> tail;
    };
    const Case cases[] = {
        { "no end", {} },
        { "short header", { 0, 0, 0 } },
        { "short data", { 0, 0, 0, 0x12, 0, 0, 0, 8, 1, 2 } },
        // Claims 4 GiB - 1: refused before any large allocation.
        { "size past the data",
            { 0, 0, 0, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = good;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        FLtaglist list;
        EXPECT_EQ(readList(list, store("bad", bytes)), -1);
        EXPECT_EQ(dataOf(list, 0x11), std::vector<unsigned char>({ 'x' })); // read before stays
        EXPECT_EQ(list.find(0x12, nullptr, nullptr), -1);
    }
    // Items read are appended to those present; duplicates are kept.
    std::vector<unsigned char> bytes = good;
    bytes.insert(bytes.end(), 8, 0);
    FLtaglist list;
    (void)list.set(0x11, 1, "y");
    EXPECT_EQ(readList(list, store("good", bytes)), 0);
    // find answers the earliest item of a tag, here the one set before the read.
    EXPECT_EQ(dataOf(list, 0x11), std::vector<unsigned char>({ 'y' }));
    EXPECT_EQ(list.byteSize(), 8 + 2 * 12);
    // A copy keeps the duplicates.
    std::unique_ptr<FLtaglist> copy(list.copy());
    EXPECT_EQ(copy->byteSize(), list.byteSize());
}

TEST(FLtaglistTest, ClaimedSizeOnAStreamAllocatesOnlyWhatArrives)
{
    // Through a pipe the stream's size is unknown: the claimed 4 GiB must not be allocated up
    // front, and the short data fails the read.
    lwtest::ScratchDir scratch;
    const fs::path path = scratch.path() / "claim";
    const unsigned char bytes[] = { 0, 0, 0, 0x12, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3, 4 };
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // The leading bar makes the rest of the name a command whose output is read. It delivers four
    // data bytes for a claimed 0xFFFFFFF0.
    FLfile file(("|cat '" + path.string() + "'").c_str(), "r");
    ASSERT_TRUE(file.isOpen());
    FLtaglist list;
    EXPECT_EQ(list.read(&file), -1);
    EXPECT_EQ(list.find(0x12, nullptr, nullptr), -1);
}
