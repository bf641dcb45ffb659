// Video frame buffers: black frames, row bytes from a description's data size, the spare row of
// 576-line frames, use counts, the compressed copy, and whole and field copies.

#include "OutputLogCapture.h"
#include "ZRKNVideoBuffer.h"

#include <MacMemory.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

// A description of the type and size, with an optional field property and data size.
struct Description {
    ImageDescriptionHandle handle;
    Description(OSType type, SInt16 width, SInt16 height, std::optional<std::array<UInt8, 2>> field = {},
        std::optional<SInt32> dataSize = {})
        : handle(reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription))))
    {
        ImageDescription& d = **handle;
        d.idSize = sizeof(ImageDescription);
        d.cType = type;
        d.width = width;
        d.height = height;
        d.depth = SInt16(ZRKNVideoBuffer::pixelDepthForPixelType(type == 'raw ' ? 32 : type));
        d.dataSize = dataSize ? *dataSize : height * ZRKNVideoBuffer::rowBytesForWidth(width, type);
        if (field)
            ICMImageDescriptionSetProperty(handle, 'idsc', 'fiel', 2, field->data());
    }
    ~Description() { DisposeHandle(reinterpret_cast<Handle>(handle)); }
};

class VideoBufferTest : public OutputLogCapture
{
protected:
    VideoBufferTest()
        : OutputLogCapture(1)
    {
    }

    static unsigned char* row(ZRKNVideoBuffer& b, int r)
    {
        return static_cast<unsigned char*>(b.baseAddress()) + std::ptrdiff_t(r) * b.rowBytes();
    }
    // Row r of the buffer filled with the value r + 1.
    static void numberRows(ZRKNVideoBuffer& b)
    {
        for (int r = 0; r < b.height(); ++r)
            std::memset(row(b, r), r + 1, size_t(b.rowBytes()));
    }
};

TEST_F(VideoBufferTest, TwoVuyBuffersStartBlack)
{
    Description d('2vuy', 720, 486);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(buffer->gworld());
    EXPECT_EQ(buffer->rowBytes(), 1440);
    EXPECT_EQ(buffer->dataSize(), 486 * 1440);
    const auto* bytes = static_cast<const unsigned char*>(buffer->baseAddress());
    const unsigned char black[4] = { 0x80, 0x10, 0x80, 0x10 };
    for (int at = 0; at < buffer->dataSize(); at += 4)
        ASSERT_EQ(std::memcmp(bytes + at, black, 4), 0) << at;
    // The buffer's description records its row bytes.
    ImageDescriptionHandle copy = buffer->imageDescriptionHandle();
    Handle rowb = nullptr;
    ASSERT_EQ(GetImageDescriptionExtension(copy, &rowb, 'rowb', 1), noErr);
    SInt32 stored = 0;
    std::memcpy(&stored, *rowb, 4);
    EXPECT_EQ(stored, 1440);
    DisposeHandle(rowb);
    DisposeHandle(reinterpret_cast<Handle>(copy));
}

// The black frame of the common video tool in the same packed layout.
TEST_F(VideoBufferTest, BlackMatchesAnOutsideToolsBlack)
{
    Description d('2vuy', 64, 8);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->rowBytes(), 128);
    const std::string outside
        = lwtest::commandOutput("ffmpeg -v error -f lavfi -i color=black:size=64x8 -frames:v 1 "
                                "-pix_fmt uyvy422 -f rawvideo -");
    ASSERT_EQ(outside.size(), size_t(buffer->dataSize()));
    EXPECT_EQ(std::memcmp(outside.data(), buffer->baseAddress(), outside.size()), 0);
}

TEST_F(VideoBufferTest, RowBytesFollowALargerDataSizeThatDividesByTheHeight)
{
    struct Case {
        OSType type;
        SInt32 dataSize;
        SInt32 rowBytes;
        const char* message;
    } const cases[] = {
        { 'raw ', 10 * 512, 512,
            "ZRKNVideoBuffer bufferForImageDescription: overriding default rowBytes of 416 to 512" },
        { 'r408', 10 * 512, 512,
            "ZRKNVideoBuffer bufferForImageDescription: WARNING! overriding default rowBytes" },
        { 'raw ', 10 * 512 + 1, 416,
            "ZRKNVideoBuffer bufferForImageDescription: using default rowBytes of 416" },
        { 'raw ', 10 * 400, 416, nullptr },
    };
    for (const Case& c : cases) {
        g_lines.clear();
        Description d(c.type, 100, 10, {}, c.dataSize);
        auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(buffer) << c.dataSize;
        EXPECT_EQ(buffer->rowBytes(), c.rowBytes) << c.dataSize;
        if (c.type == 'raw ') {
            EXPECT_EQ(buffer->pixelType(), OSType(32));
        }
        if (c.message) {
            ASSERT_EQ(g_lines.size(), 1u) << c.dataSize;
            EXPECT_EQ(g_lines[0].rfind(c.message, 0), 0u) << g_lines[0];
        } else {
            EXPECT_TRUE(g_lines.empty()) << g_lines[0];
        }
    }
}

TEST_F(VideoBufferTest, UpperFirst576LineFramesSitOneRowLower)
{
    for (bool upperFirst : { true, false }) {
        Description d('2vuy', 720, 576, std::array<UInt8, 2> { 2, UInt8(upperFirst ? 9 : 14) });
        auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(buffer);
        numberRows(*buffer); // all 576 rows lie inside the memory (AddressSanitizer checks)
        if (upperFirst) {
            // Memory row 0 is the spare one, still black.
            EXPECT_EQ(row(*buffer, -1)[0], 0x80);
            EXPECT_EQ(row(*buffer, -1)[1439], 0x10);
        }
    }
}

TEST_F(VideoBufferTest, UseCountsStopAtZero)
{
    Description d('2vuy', 16, 16);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    buffer->useAdd();
    buffer->useAdd();
    buffer->useRemove();
    EXPECT_EQ(buffer->useCount(), 1);
    buffer->useRemove();
    buffer->useRemove();
    EXPECT_EQ(buffer->useCount(), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "ZRKNVideoBuffer useRemove: attempted to set count below zero!");
}

TEST_F(VideoBufferTest, CompressedCopyGrowsShrinksAndFrees)
{
    Description d('2vuy', 16, 16);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    buffer->setCompressedBufferSize(100, 'dvc ');
    ASSERT_TRUE(buffer->compressedBuffer());
    std::memset(buffer->compressedBuffer(), 0x5A, 100);
    buffer->setCompressedSize(100);
    buffer->setCompressedBufferSize(100000, 'dvc ');
    ASSERT_TRUE(buffer->compressedBuffer());
    EXPECT_EQ(buffer->compressedBufferSize(), 100000);
    EXPECT_EQ(static_cast<unsigned char*>(buffer->compressedBuffer())[99], 0x5A) << "the data moves along";
    static_cast<unsigned char*>(buffer->compressedBuffer())[99999] = 1;
    buffer->setCompressedBufferSize(10, 'dvcp');
    EXPECT_EQ(buffer->compressedBufferSize(), 10);
    EXPECT_EQ(buffer->compressedFormat(), OSType('dvcp'));
    buffer->setCompressedBufferSize(0, 'dvcp');
    EXPECT_FALSE(buffer->compressedBuffer());
    EXPECT_EQ(buffer->compressedBufferSize(), 0);
    EXPECT_EQ(buffer->compressedFormat(), OSType(0));
    EXPECT_EQ(buffer->compressedSize(), 0);
}

TEST_F(VideoBufferTest, WholeAndFieldCopies)
{
    Description d('2vuy', 64, 480);
    auto source = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(source);
    numberRows(*source);
    // A wider destination over the caller's memory: copied row by row, the extra bytes untouched.
    std::vector<unsigned char> wide(size_t(480) * 160, 0xEE);
    auto wrapper = ZRKNVideoBuffer::bufferWrapperForImageDescription(d.handle, 160, wide.data());
    ASSERT_TRUE(wrapper);
    wrapper->copyFromBuffer(*source);
    EXPECT_EQ(wide[479 * 160 + 127], 480 % 256);
    EXPECT_EQ(wide[479 * 160 + 128], 0xEE);

    struct Case {
        const char* name;
        void (ZRKNVideoBuffer::*copy)(const ZRKNVideoBuffer&);
        int firstCopiedRow; // rows of the other parity stay black
    } const cases[] = {
        { "upper", &ZRKNVideoBuffer::copyUpperFieldFromBuffer, 0 },
        { "lower", &ZRKNVideoBuffer::copyLowerFieldFromBuffer, 1 },
        { "field 1 of 480 lines is the lower", &ZRKNVideoBuffer::copyField1FromBuffer, 1 },
        { "field 2 of 480 lines is the upper", &ZRKNVideoBuffer::copyField2FromBuffer, 0 },
    };
    for (const Case& c : cases) {
        auto target = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(target);
        (target.get()->*c.copy)(*source);
        for (int r = 0; r < 480; ++r) {
            const unsigned char expected
                = (r % 2 == c.firstCopiedRow) ? static_cast<unsigned char>(r + 1) : 0x80;
            ASSERT_EQ(row(*target, r)[0], expected) << c.name << " row " << r;
        }
    }
    EXPECT_TRUE(g_lines.empty());

    Description other('r408', 64, 480);
    auto mismatched = ZRKNVideoBuffer::bufferForImageDescription(other.handle);
    ASSERT_TRUE(mismatched);
    mismatched->copyFromBuffer(*source);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(row(*mismatched, 3)[0], 4) << "the copy goes on";
}

TEST_F(VideoBufferTest, FieldsByHeightAndFieldCount)
{
    struct Case {
        SInt16 height;
        std::optional<std::array<UInt8, 2>> field;
        bool canHave;
        bool has;
    } const cases[] = {
        { 480, {}, true, true },
        { 1080, std::array<UInt8, 2> { 2, 9 }, true, true },
        { 1080, std::array<UInt8, 2> { 1, 9 }, true, false },
        { 720, {}, false, false },
        { 720, std::array<UInt8, 2> { 2, 9 }, false, false },
    };
    for (const Case& c : cases) {
        Description d('2vuy', 32, c.height, c.field);
        auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->canHaveFields(), c.canHave) << c.height;
        EXPECT_EQ(buffer->hasFields(), c.has) << c.height;
    }
}

} // namespace
