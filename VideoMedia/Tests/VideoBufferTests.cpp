// Video frame buffers: black frames, row bytes from a description's data size, the spare row of
// 576-line frames, use counts, the compressed copy, whole and field copies, gammas, and the
// scaled copy.

#include "OutputLogCapture.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/Movies.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

// A description of the type and size, with an optional field property and data size.
struct Description {
    // Owned by the struct and disposed in its destructor. Buffers are made from it while it is
    // still alive.
    ImageDescriptionHandle handle;
    Description(OSType type, SInt16 width, SInt16 height, std::optional<std::array<UInt8, 2>> field = {},
        std::optional<SInt32> dataSize = {})
        : handle(reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription))))
    {
        // This reference points straight into the handle's memory. It is used up before the
        // property is set below, because adding a property resizes the handle and may move the
        // block.
        ImageDescription& d = **handle;
        d.idSize = sizeof(ImageDescription);
        d.cType = type;
        d.width = width;
        d.height = height;
        // A 'raw ' frame takes the depth of pixel type 32, the type its buffer reports as well.
        d.depth = SInt16(ZRKNVideoBuffer::pixelDepthForPixelType(type == 'raw ' ? 32 : type));
        // By default the data size is exactly the height times the standard row size, which gives
        // a buffer no reason to choose another row size. Tests of that choice pass their own
        // value.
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
        // The signed offset lets r be -1, the row just before the base address. That row exists
        // only where the buffer keeps a spare row above the picture.
        return static_cast<unsigned char*>(b.baseAddress()) + std::ptrdiff_t(r) * b.rowBytes();
    }
    // Row r of the buffer filled with the value r + 1.
    static void numberRows(ZRKNVideoBuffer& b)
    {
        // The value wraps at 256, so row 255 holds 0 and row 479 holds 480 % 256 = 224. Whole rows
        // are filled, including any padding after the picture.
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
    // Two pixels share four bytes, chroma, luma, chroma, luma: 0x80 is neutral colour and 0x10
    // (16) is black in video range. Zeroed memory would not be black in this layout.
    const unsigned char black[4] = { 0x80, 0x10, 0x80, 0x10 };
    for (int at = 0; at < buffer->dataSize(); at += 4)
        ASSERT_EQ(std::memcmp(bytes + at, black, 4), 0) << at;
    // The buffer's description records its row bytes.
    ImageDescriptionHandle copy = buffer->imageDescriptionHandle();
    Handle rowb = nullptr;
    ASSERT_EQ(GetImageDescriptionExtension(copy, &rowb, 'rowb', 1), noErr);
    const auto* stored = reinterpret_cast<const unsigned char*>(*rowb);
    // 1440 is 0x05A0, hence the bytes 00 00 05 A0.
    EXPECT_EQ(
        std::vector<unsigned char>(stored, stored + 4), (std::vector<unsigned char> { 0, 0, 0x05, 0xA0 }))
        << "big-endian, as the decompressor reads it";
    DisposeHandle(rowb);
    // The buffer hands out a description that the caller owns, so it is disposed of here along
    // with the extension's handle.
    DisposeHandle(reinterpret_cast<Handle>(copy));
}

// The black frame of the common video tool in the same packed layout.
TEST_F(VideoBufferTest, BlackMatchesAnOutsideToolsBlack)
{
    Description d('2vuy', 64, 8);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    // 64 pixels of 2 bytes make 128, a multiple of 32, so the rows have no padding. ffmpeg writes
    // its rows without gaps, and the whole frame can be compared in one piece.
    ASSERT_EQ(buffer->rowBytes(), 128);
    const std::string outside
        = lwtest::commandOutput("ffmpeg -v error -f lavfi -i color=black:size=64x8 -frames:v 1 "
                                "-pix_fmt uyvy422 -f rawvideo -");
    ASSERT_EQ(outside.size(), size_t(buffer->dataSize()));
    EXPECT_EQ(std::memcmp(outside.data(), buffer->baseAddress(), outside.size()), 0);
}

TEST_F(VideoBufferTest, EveryPixelTypeGetsAWorldOverItsRows)
{
    struct Case {
        OSType type;
        OSType world; // 'raw ' frames are drawn as 32-bit ARGB
    } const cases[] = {
        { '2vuy', '2vuy' },
        { 'r408', 'r408' },
        { 'v408', 'v408' },
        { 'r4fl', 'r4fl' },
        { 'r219', 'r219' },
        { 'raw ', k32ARGBPixelFormat },
        { k32ARGBPixelFormat, k32ARGBPixelFormat },
        { 0, k32ARGBPixelFormat },
        { 8, 8 },
    };
    for (const Case& c : cases) {
        // The same small size serves each type, so that the world's format and row size depend on
        // the type alone.
        Description d(c.type, 64, 8);
        auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(buffer) << std::hex << c.type;
        ASSERT_TRUE(buffer->gworld()) << std::hex << c.type;
        // The world has to draw straight into the buffer's memory: its base address is the
        // buffer's own and its rows are equally long. A world with separate pixels would leave the
        // buffer unchanged by drawing.
        PixMapHandle pm = GetGWorldPixMap(buffer->gworld());
        EXPECT_EQ((*pm)->pixelFormat, c.world) << std::hex << c.type;
        EXPECT_EQ((*pm)->baseAddr, static_cast<Ptr>(buffer->baseAddress()));
        EXPECT_EQ(GetPixRowBytes(pm), buffer->rowBytes());
        EXPECT_EQ(buffer->rowBytes(), ZRKNVideoBuffer::rowBytesForWidth(64, c.type));
    }
}

TEST_F(VideoBufferTest, RowBytesFollowALargerDataSizeThatDividesByTheHeight)
{
    // At 4 bytes per pixel 100 pixels take 400 bytes, rounded up to 416, so ten rows need 4160. A
    // data size of 5120 is larger and divides by 10, giving 512. 5121 does not divide, so 416
    // stays and a line is logged. 4000 is below 4160, so 416 stays without a line.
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
        // The log is shared by all the rounds, so it is emptied before each one to let the count
        // of one line hold.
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
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test; the logged line may go on after the message.
            EXPECT_EQ(g_lines[0].rfind(c.message, 0), 0u) << g_lines[0];
        } else {
            // The streamed text is evaluated on failure alone, when the log has at least one line,
            // so an empty log is not indexed.
            EXPECT_TRUE(g_lines.empty()) << g_lines[0];
        }
    }
}

TEST_F(VideoBufferTest, UpperFirst576LineFramesSitOneRowLower)
{
    // Detail 9 makes the upper field first and 14 the lower. With 9 the base address lies one row
    // into the memory, so row -1 may be read in that case and not in the other.
    for (bool upperFirst : { true, false }) {
        Description d('2vuy', 720, 576, std::array<UInt8, 2> { 2, UInt8(upperFirst ? 9 : 14) });
        auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(buffer);
        numberRows(*buffer); // all 576 rows lie inside the memory (AddressSanitizer checks)
        if (upperFirst) {
            // Memory row 0 is the spare one, still black.
            EXPECT_EQ(row(*buffer, -1)[0], 0x80);
            // Byte 1439 is the last of the 1440-byte row and a luma byte, hence 0x10 where the
            // first byte, a chroma one, is 0x80. Numbering the picture's rows has touched neither
            // end.
            EXPECT_EQ(row(*buffer, -1)[1439], 0x10);
        }
    }
}

TEST_F(VideoBufferTest, UseCountsStopAtZero)
{
    Description d('2vuy', 16, 16);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    // Two adds and three removes take the count through 2, 1, 0 and 0 again: the extra remove logs
    // one line and leaves the count alone.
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
    // The compressed size is how much of the memory holds data, kept apart from how much memory
    // there is. It is set to 100 here so that the check at the end can see it return to 0.
    buffer->setCompressedSize(100);
    buffer->setCompressedBufferSize(100000, 'dvc ');
    ASSERT_TRUE(buffer->compressedBuffer());
    EXPECT_EQ(buffer->compressedBufferSize(), 100000);
    EXPECT_EQ(static_cast<unsigned char*>(buffer->compressedBuffer())[99], 0x5A) << "the data moves along";
    // Writing the last byte shows that the memory really has the new length, and not just the
    // reported size.
    static_cast<unsigned char*>(buffer->compressedBuffer())[99999] = 1;
    buffer->setCompressedBufferSize(10, 'dvcp');
    EXPECT_EQ(buffer->compressedBufferSize(), 10);
    EXPECT_EQ(buffer->compressedFormat(), OSType('dvcp'));
    // A size of 0 frees the memory and clears everything that describes it: the format becomes 0
    // although 'dvcp' is passed in, and the compressed size goes too.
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
    // A gamma unlike the one a 480-line buffer starts with, so that each copy below can be seen to
    // take over the source's level.
    QTSetPixMapHandleGammaLevel(GetGWorldPixMap(source->gworld()), ZRKNVideoBuffer::kGamma1_8);
    // A wider destination over the caller's memory: copied row by row, the extra bytes untouched.
    std::vector<unsigned char> wide(size_t(480) * 160, 0xEE);
    // The wrapper works on the vector's memory, so the vector is declared first and outlives it.
    // Its rows are 160 bytes long against 128 in the source, which rules out copying the frame as
    // one block.
    auto wrapper = ZRKNVideoBuffer::bufferWrapperForImageDescription(d.handle, 160, wide.data());
    ASSERT_TRUE(wrapper);
    wrapper->copyFromBuffer(*source);
    // In the last row byte 127 ends the picture and byte 128 begins the padding. The first must
    // hold the row's number, 224, and the second its original 0xEE.
    EXPECT_EQ(wide[479 * 160 + 127], 480 % 256);
    EXPECT_EQ(wide[479 * 160 + 128], 0xEE);
    EXPECT_EQ(wrapper->gammaLevel(), ZRKNVideoBuffer::kGamma1_8);

    struct Case {
        const char* name;
        void (ZRKNVideoBuffer::*copy)(const ZRKNVideoBuffer&);
        // The description has no field property, so the height of 480 decides that field 1 is the
        // lower one. Its rows are therefore the odd ones, counted from 0.
        int firstCopiedRow; // rows of the other parity stay black
    } const cases[] = {
        { "upper", &ZRKNVideoBuffer::copyUpperFieldFromBuffer, 0 },
        { "lower", &ZRKNVideoBuffer::copyLowerFieldFromBuffer, 1 },
        { "field 1 of 480 lines is the lower", &ZRKNVideoBuffer::copyField1FromBuffer, 1 },
        { "field 2 of 480 lines is the upper", &ZRKNVideoBuffer::copyField2FromBuffer, 0 },
    };
    for (const Case& c : cases) {
        // Each case gets a new black target, since rows copied by an earlier case would hide a
        // copy of the wrong parity.
        auto target = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(target);
        (target.get()->*c.copy)(*source);
        for (int r = 0; r < 480; ++r) {
            // Rows of the copied parity hold the source's number and the others the 0x80 that
            // begins a black pixel pair. After an upper copy row 2 holds 3 and row 1 holds 0x80.
            const unsigned char expected
                = (r % 2 == c.firstCopiedRow) ? static_cast<unsigned char>(r + 1) : 0x80;
            ASSERT_EQ(row(*target, r)[0], expected) << c.name << " row " << r;
        }
        EXPECT_EQ(target->gammaLevel(), ZRKNVideoBuffer::kGamma1_8) << c.name << ": the source's gamma";
    }
    EXPECT_TRUE(g_lines.empty());

    // Same size but another pixel type: the difference is logged once, yet the rows are still
    // copied, so row 3 arrives with its value of 4. A gamma conversion, by contrast, refuses such
    // a pair.
    Description other('r408', 64, 480);
    auto mismatched = ZRKNVideoBuffer::bufferForImageDescription(other.handle);
    ASSERT_TRUE(mismatched);
    mismatched->copyFromBuffer(*source);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(row(*mismatched, 3)[0], 4) << "the copy goes on";
}

TEST_F(VideoBufferTest, HighDefinitionFramesStartAtTheVideoGamma)
{
    for (const auto& [height, gamma] : { std::pair<SInt16, Fixed> { 486, kQTPlatformGammaLevel },
             { 720, ZRKNVideoBuffer::kVideoGamma }, { 1080, ZRKNVideoBuffer::kVideoGamma } }) {
        // The width stays at 64 throughout, so the height alone decides the gamma.
        Description d('2vuy', 64, height);
        auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
        ASSERT_TRUE(buffer);
        PixMapHandle pm = GetGWorldPixMap(buffer->gworld());
        // The level and the requested level are separate settings of the pixel map, and both must
        // be set alike.
        EXPECT_EQ(QTGetPixMapHandleGammaLevel(pm), gamma) << height;
        EXPECT_EQ(QTGetPixMapHandleRequestedGammaLevel(pm), gamma) << height;
    }
}

TEST_F(VideoBufferTest, GammaConversionMapsOnlyTheLuma)
{
    // Every byte value at every position, at the video gamma (counted as 2.2).
    Description d('2vuy', 128, 720);
    auto frame = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(frame);
    auto* bytes = static_cast<unsigned char*>(frame->baseAddress());
    // A row is 256 bytes long. Within it at * 7 takes each byte value once, because 7 is odd, and
    // at / 256 shifts the pattern by one per row. Over 720 rows each position in the row therefore
    // meets all 256 values.
    for (int at = 0; at < frame->dataSize(); ++at)
        bytes[at] = static_cast<unsigned char>(at * 7 + at / 256);
    const std::vector<unsigned char> original(bytes, bytes + frame->dataSize());
    // The first table is the shared one, received through a null pointer. The reverse has no
    // shared copy, so it is written into the local array that the pointer is aimed at.
    UInt8* toFlat = nullptr;
    ZRKNVideoBuffer::gammaTable(&toFlat, ZRKNVideoBuffer::kGamma2_2, ZRKNVideoBuffer::kGamma1_8);
    UInt8 back[256];
    UInt8* toVideo = back;
    ZRKNVideoBuffer::gammaTable(&toVideo, ZRKNVideoBuffer::kGamma1_8, ZRKNVideoBuffer::kGamma2_2);

    frame->convertToGamma(ZRKNVideoBuffer::kGamma2_2); // already there: nothing changes
    ASSERT_EQ(std::memcmp(bytes, original.data(), original.size()), 0);
    frame->convertToGamma(ZRKNVideoBuffer::kGamma1_8);
    EXPECT_EQ(frame->gammaLevel(), ZRKNVideoBuffer::kGamma1_8);
    frame->convertToGamma(ZRKNVideoBuffer::kVideoGamma);
    EXPECT_EQ(frame->gammaLevel(), ZRKNVideoBuffer::kVideoGamma);
    // Luma sits at the odd bytes, chroma at the even ones. The round trip is not exact, because
    // rounding merges values: 16 and 17 both become 16 and come back as 16. The expected byte is
    // therefore looked up through both tables and not taken from the original.
    for (size_t at = 0; at < original.size(); ++at) {
        const unsigned char expected = at % 2 ? back[toFlat[original[at]]] : original[at];
        ASSERT_EQ(bytes[at], expected) << at;
    }

    // From another buffer: chroma copied, luma mapped, the source left alone.
    auto target = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(target);
    // Taken after the round trip, so these bytes and not the original ones are what the conversion
    // below starts from.
    const std::vector<unsigned char> sourceBytes(bytes, bytes + frame->dataSize());
    target->convertToGamma(ZRKNVideoBuffer::kGamma1_8, *frame);
    const auto* converted = static_cast<const unsigned char*>(target->baseAddress());
    for (size_t at = 0; at < sourceBytes.size(); ++at)
        ASSERT_EQ(converted[at], at % 2 ? toFlat[sourceBytes[at]] : sourceBytes[at]) << at;
    EXPECT_EQ(std::memcmp(bytes, sourceBytes.data(), sourceBytes.size()), 0);
    EXPECT_EQ(target->gammaLevel(), ZRKNVideoBuffer::kGamma1_8);
    // At the source's gamma it is a plain copy.
    auto copy = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(copy);
    // The source is at the video gamma, which counts as 2.2, so no table is applied and the luma
    // arrives unchanged as well.
    copy->convertToGamma(ZRKNVideoBuffer::kGamma2_2, *frame);
    EXPECT_EQ(std::memcmp(copy->baseAddress(), bytes, sourceBytes.size()), 0);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(VideoBufferTest, GammaConversionRefusesOtherTypesAndMismatchedSources)
{
    // Each source differs from the 64 by 480 target in a way that has to be refused: 240 lines
    // with the same 128-byte rows, 192-byte rows at the same height, and another pixel type, whose
    // rows are 256 bytes.
    Description twoVuy('2vuy', 64, 480);
    Description shorter('2vuy', 64, 240);
    Description wider('2vuy', 96, 480);
    Description argb('r408', 64, 480);
    auto target = ZRKNVideoBuffer::bufferForImageDescription(twoVuy.handle);
    ASSERT_TRUE(target);
    // A snapshot of the untouched target. The same target serves all three cases, so each refusal
    // has to leave both its bytes and its gamma as they were.
    const std::vector<unsigned char> black(static_cast<unsigned char*>(target->baseAddress()),
        static_cast<unsigned char*>(target->baseAddress()) + target->dataSize());
    struct Case {
        Description* source;
        const char* line;
    } const cases[] = {
        { &shorter,
            "ZRKNVideoBuffer convertToGamma: Target and source buffers must match.  height 480 vs. 240, "
            "rowBytes 128 vs. 128, pixelType '2vuy' vs. '2vuy'." },
        { &wider,
            "ZRKNVideoBuffer convertToGamma: Target and source buffers must match.  height 480 vs. 480, "
            "rowBytes 128 vs. 192, pixelType '2vuy' vs. '2vuy'." },
        { &argb,
            "ZRKNVideoBuffer convertToGamma: Target and source buffers must match.  height 480 vs. 480, "
            "rowBytes 128 vs. 256, pixelType '2vuy' vs. 'r408'." },
    };
    for (const Case& c : cases) {
        g_lines.clear();
        auto source = ZRKNVideoBuffer::bufferForImageDescription(c.source->handle);
        ASSERT_TRUE(source);
        // Unlike any byte of a black frame, so even a partial copy into the target would show.
        std::memset(source->baseAddress(), 0x55, size_t(source->dataSize()));
        target->convertToGamma(ZRKNVideoBuffer::kGamma1_8, *source);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], c.line);
        EXPECT_EQ(std::memcmp(target->baseAddress(), black.data(), black.size()), 0);
        EXPECT_EQ(target->gammaLevel(), kQTPlatformGammaLevel);
    }
    g_lines.clear();
    auto other = ZRKNVideoBuffer::bufferForImageDescription(argb.handle);
    ASSERT_TRUE(other);
    // Converting in place refuses the type too, and the gamma level stays, as a new level on
    // unconverted pixels would misdescribe them.
    other->convertToGamma(ZRKNVideoBuffer::kGamma1_8);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "ZRKNVideoBuffer convertToGamma: Pixel type 'r408' unsupported.");
    EXPECT_EQ(other->gammaLevel(), kQTPlatformGammaLevel);
}

TEST_F(VideoBufferTest, ScaledCopyIsRemadeAtANewSizeAndClosedWithItsLastOwner)
{
    // The scaler comes from the movie toolbox, which has to be entered before the first scale. The
    // buffers are released before the matching exit.
    EnterMovies();
    // The owner count is shared by all buffers, so the counts below hold only if nothing made
    // earlier still owns a scaled copy.
    ASSERT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 0);
    Description d('2vuy', 64, 48);
    auto first = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    auto second = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(first && second);
    // One flat colour over the whole frame: scaling must give it back at any size, within 1 for
    // rounding, so no filter needs to be modelled. Both luma bytes are equal for the same reason.
    const unsigned char colour[4] = { 0x40, 0x70, 0xB0, 0x70 };
    auto* bytes = static_cast<unsigned char*>(first->baseAddress());
    for (int at = 0; at < first->dataSize(); ++at)
        bytes[at] = colour[at % 4];

    first->scaleBufferToWidth(32, 24);
    const auto copy = first->scaledBuffer();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(first->scaledBufferValid());
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 1);
    EXPECT_EQ(copy->width(), 32);
    EXPECT_EQ(copy->height(), 24);
    EXPECT_EQ(copy->pixelType(), OSType('2vuy'));
    for (int r = 0; r < 24; ++r)
        for (int x = 0; x < 64; ++x)
            ASSERT_NEAR(row(*copy, r)[x], colour[x % 4], 1) << r << " " << x;

    // The same size scales into the same copy, which becomes valid again.
    first->setScaledBufferValid(false);
    first->scaleBufferToWidth(32, 24);
    EXPECT_EQ(first->scaledBuffer(), copy);
    EXPECT_TRUE(first->scaledBufferValid());
    // A new size remakes it; the buffer still counts once.
    const std::weak_ptr<ZRKNVideoBuffer> old = copy;
    // The test's own reference has to go before the next scale. While it lived, the old copy would
    // survive being replaced and the weak pointer would not expire.
    const_cast<std::shared_ptr<ZRKNVideoBuffer>&>(copy).reset();
    first->scaleBufferToWidth(16, 12);
    EXPECT_TRUE(old.expired());
    ASSERT_TRUE(first->scaledBuffer());
    EXPECT_EQ(first->scaledBuffer()->width(), 16);
    EXPECT_TRUE(first->scaledBufferValid());
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 1);

    // The count is one per buffer that has a scaled copy, not one per scale: the first buffer has
    // scaled three times and counts once, and the second brings the total to 2.
    second->scaleBufferToWidth(16, 12);
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 2);
    // Destroying a buffer gives up its share, so the count steps from 2 to 1 and then to 0.
    first.reset();
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 1);
    second.reset();
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 0);
    // Closed with the last owner, the scaler opens again for the next one.
    auto third = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(third);
    third->scaleBufferToWidth(8, 6);
    EXPECT_TRUE(third->scaledBufferValid());
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 1);
    third.reset();
    EXPECT_TRUE(g_lines.empty());
    ExitMovies();
}

TEST_F(VideoBufferTest, FailedScalesLeaveTheCopyInvalid)
{
    EnterMovies();
    Description argb('r408', 64, 48);
    auto other = ZRKNVideoBuffer::bufferForImageDescription(argb.handle);
    ASSERT_TRUE(other);
    // The type is checked before anything is made, so there is no scaled copy at all afterwards,
    // just the one logged line.
    other->scaleBufferToWidth(32, 24);
    EXPECT_FALSE(other->scaledBuffer());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0],
        "ZRKNVideoBuffer scaleBufferToWidth: Can only scale '2vuy' buffers.  Existing buffer is 'r408'");

    // A copy the scaler cannot fill is not marked as holding the frame.
    Description d('2vuy', 64, 48);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    g_lines.clear();
    // An empty size makes the scaler fail with -50, the system's code for a bad parameter. The
    // copy must not count as valid then, or stale pixels would pass for the frame.
    buffer->scaleBufferToWidth(0, 0);
    EXPECT_FALSE(buffer->scaledBufferValid());
    // The whole log is searched because a failed scale may log other lines around this one.
    EXPECT_NE(
        std::find(g_lines.begin(), g_lines.end(), "ZRKNVideoBuffer scaleBufferToWidth: scale error -50."),
        g_lines.end());
    ExitMovies();
}

TEST_F(VideoBufferTest, ScaledCopyAgreesWithAnOutsideBicubicScale)
{
    EnterMovies();
    const std::string bars = "ffmpeg -nostdin -v error -f lavfi -i smptebars=size=1920x1080 -frames:v 1 "
                             "-pix_fmt uyvy422 -f rawvideo -";
    const std::string source = lwtest::commandOutput(bars);
    // Runs the same bars through a second ffmpeg that halves them with its bicubic filter, so both
    // scalers start from identical bytes.
    const std::string outside = lwtest::commandOutput(bars
        + " | ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i - "
          "-vf scale=960:540:flags=bicubic -pix_fmt uyvy422 -f rawvideo -");
    Description d('2vuy', 1920, 1080);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(d.handle);
    ASSERT_TRUE(buffer);
    // 1920 pixels make rows of 3840 bytes and 960 make 1920, both multiples of 32. Neither frame
    // has padding, so the sizes match ffmpeg's output and one memcpy fills the source.
    ASSERT_EQ(source.size(), size_t(buffer->dataSize()));
    ASSERT_EQ(outside.size(), size_t(960 * 2 * 540));
    std::memcpy(buffer->baseAddress(), source.data(), source.size());

    buffer->scaleBufferToWidth(960, 540);
    ASSERT_TRUE(buffer->scaledBufferValid());
    auto copy = buffer->scaledBuffer();
    double squares = 0;
    for (int r = 0; r < 540; ++r)
        for (int x = 0; x < 1920; ++x) {
            // Plain char may be signed, so the outside byte goes through UInt8 first; otherwise
            // 200 could be read as -56.
            const double difference = double(row(*copy, r)[x]) - double(UInt8(outside[size_t(r) * 1920 + x]));
            squares += difference * difference;
        }
    // The divisor is the number of bytes compared, 1920 in each of 540 rows, with chroma and luma
    // counted alike.
    const double meanSquare = squares / (1920.0 * 540.0);
    // Identical pictures have a mean square of 0, which would divide by zero, so they count as
    // infinitely close. The limit of 40 dB allows a mean square of 255 * 255 / 10000 = 6.5, a
    // typical difference of about 2.5 levels.
    const double psnr = meanSquare == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / meanSquare);
    EXPECT_GE(psnr, 40.0);
    // Releases the buffer's share in the scaler while the movie toolbox is still open.
    buffer.reset();
    ExitMovies();
}

TEST_F(VideoBufferTest, FieldsByHeightAndFieldCount)
{
    // The height decides whether a frame can have fields, and the field count then decides whether
    // it has them. At 1080 lines a count of 1 gives can but not has; at 720 lines even a stored
    // count of 2 gives neither; at 480 lines a missing property still gives both.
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
