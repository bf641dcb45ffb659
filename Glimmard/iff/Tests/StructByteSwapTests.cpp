/*
 * Runs field lists over byte buffers and headers to check which bytes are reversed, how far the
 * walk goes and which exception a bad list raises. A list mixes negative codes for field sizes,
 * arrays and groups with positive counts, and the walker reverses the fields in place. The same
 * lists, applied to patterned headers and through the two convert functions, show that the Cineon
 * and DPX headers treat floats differently.
 */
#include "CineonHeader.h"
#include "DpxHeader.h"
#include "StructByteSwap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace
{

// Applies a list of entries to bytes; answers the bytes walked.
size_t applyList(std::initializer_list<int> entries, std::vector<uint8_t>& bytes)
{
    common::fieldlist list;
    for (int e : entries)
        list.push_back(e);
    return common::bs_struct<char*>(reinterpret_cast<char*>(bytes.data()), bytes.size()).apply(list);
}

std::vector<uint8_t> patternBytes(size_t size)
{
    // The product i * 7 repeats every 256 bytes, so i / 256 is added to make the blocks differ:
    // byte 0 is 0 and byte 256 is 1.
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + i / 256);
    return bytes;
}

} // namespace

TEST(StructByteSwapTest, ListsDescribeFieldsArraysAndGroups)
{
    struct Case {
        std::initializer_list<int> list;
        std::vector<uint8_t> before, after;
    };
    const Case cases[] = {
        { { -1, -1, -2 }, { 1, 2, 3, 4 }, { 1, 2, 4, 3 } },
        { { -4 }, { 1, 2, 3, 4 }, { 4, 3, 2, 1 } },
        // A 16-bit field at an odd position and a 32-bit one off its boundary are aligned first.
        { { -1, -2, -4 }, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 1, 2, 4, 3, 8, 7, 6, 5 } },
        { { -101, -2, 2 }, { 1, 2, 3, 4 }, { 2, 1, 4, 3 } },
        { { -102, 4, 2, -1, -1, -2, -103 }, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 1, 2, 4, 3, 5, 6, 8, 7 } },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.before;
        // The count includes bytes skipped for alignment: { -1, -2, -4 } names 7 bytes but walks
        // 8, since the 16-bit field moves from offset 1 to 2.
        EXPECT_EQ(applyList(c.list, bytes), bytes.size());
        EXPECT_EQ(bytes, c.after);
    }
}

TEST(StructByteSwapTest, BadListsThrowTheirExceptions)
{
    std::vector<uint8_t> bytes(16);
    const auto apply = [&](std::initializer_list<int> entries) { applyList(entries, bytes); };
    // -3 and -7 are not field sizes; the two lists after them end before the array's count and
    // before the group's closing -103.
    EXPECT_THROW(apply({ -101, -3, 4 }), common::_throw_wrong_definition);
    EXPECT_THROW(apply({ -7 }), common::_throw_wrong_definition);
    EXPECT_THROW(apply({ -101, -4 }), common::_throw_unexpected_termination);
    EXPECT_THROW(apply({ -102, 4, 2, -4 }), common::_throw_unexpected_termination);
    // A list that describes more bytes than the structure has never walks past it.
    EXPECT_THROW(apply({ -101, -4, 5 }), common::_throw_out_of_range);

    common::fieldlist list;
    EXPECT_THROW(list.insert(-1, 0), common::_throw_out_of_range);
    EXPECT_THROW(list.at(0), common::_throw_empty_allocation);
    list.push_back(1);
    EXPECT_THROW(list.at(1), common::_throw_out_of_range);
}

TEST(StructByteSwapTest, InsertMovesTheFollowingElementsUp)
{
    common::fieldlist list;
    for (int i = 0; i < 100; ++i)
        list.push_back(i);
    list.insert(0, -1);
    // Position 50 counts the -1 already put in front, so -2 lands before the value 49, not 50.
    list.insert(50, -2);
    std::vector<int> seen;
    for (int value : list)
        seen.push_back(value);
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i)
        expected.push_back(i);
    expected.insert(expected.begin(), -1);
    expected.insert(expected.begin() + 50, -2);
    EXPECT_EQ(seen, expected);
}

TEST(StructByteSwapTest, HeaderListsCoverTheWholeHeaderAndRestoreItWhenAppliedTwice)
{
    for (auto* fields : { &cineonHeaderFields, &dpxHeaderFields }) {
        std::vector<uint8_t> bytes = patternBytes(kCineonHeaderSize);
        const std::vector<uint8_t> original = bytes;
        // One walker serves both passes, so each apply has to begin again at the first byte.
        common::bs_struct<char*> walker(reinterpret_cast<char*>(bytes.data()), bytes.size());
        EXPECT_EQ(walker.apply(fields()), kCineonHeaderSize);
        // Without this check a list that reverses nothing would also pass the comparison after the
        // second pass.
        EXPECT_NE(bytes, original);
        walker.apply(fields());
        EXPECT_EQ(bytes, original);
    }
}

TEST(StructByteSwapTest, CineonKeepsFloatsAsStoredWhileDpxReversesThem)
{
    CineonFormat_Header_t cineon {};
    cineon.imageOffset = 0x01020304;
    cineon.channels[1].linesPerImage = 0x0A0B0C0D;
    cineon.channels[1].minDataValue = 2.5f;
    cineon.frameRate = 25.0f;
    convertCineonHeader(&cineon);
    EXPECT_EQ(cineon.imageOffset, 0x04030201u);
    EXPECT_EQ(cineon.channels[1].linesPerImage, 0x0D0C0B0Au);
    EXPECT_EQ(cineon.channels[1].minDataValue, 2.5f);
    EXPECT_EQ(cineon.frameRate, 25.0f);

    SMPTE268M_Header_t dpx {};
    dpx.orientation = 0x0102;
    dpx.border[3] = 0x0304;
    dpx.elements[7].packing = 0x0506;
    dpx.aspectV = 0x01020304;
    dpx.tvFrameRate = 25.0f;
    dpx.elements[0].refHighQuantity = 2.048f;
    convertDpxHeader(&dpx);
    EXPECT_EQ(dpx.orientation, 0x0201);
    EXPECT_EQ(dpx.border[3], 0x0403);
    EXPECT_EQ(dpx.elements[7].packing, 0x0605);
    EXPECT_EQ(dpx.aspectV, 0x04030201u);
    uint32_t bits, expected;
    const float rate = 25.0f;
    // The bits are compared as integers, because a reversed float need not hold a meaningful
    // value.
    std::memcpy(&bits, &dpx.tvFrameRate, 4);
    std::memcpy(&expected, &rate, 4);
    EXPECT_EQ(bits, __builtin_bswap32(expected));
}
