// The image codecs as components, and drawing uncompressed pixels into a port.

#include <CoreServices/MacMemory.h>
#include <QuickTime/QuickTime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Byte 0 holds the length and the text follows without a terminator, so the string is built from
// the count.
std::string pascal(const unsigned char* p)
{
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

} // namespace

// Looks each codec up by type, then checks that the component, its public resource, the Component
// Manager's search and the codec information agree with one another.
TEST(ImageCodecs, CodecsAreSystemComponents)
{
    struct Case {
        OSType type;
        bool compressor, decompressor;
    };
    // 'yuv2' has a compressor and no decompressor, yet looking up both still answers noErr, with
    // the decompressor left null.
    const Case cases[] = { { 'jpeg', true, true }, { 'mp4v', true, true }, { 'png ', true, true },
        { 'dvc ', true, true }, { 'yuv2', true, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.type), 4));
        CompressorComponent compressor = nullptr;
        DecompressorComponent decompressor = nullptr;
        ASSERT_EQ(FindCodec(c.type, anyCodec, &compressor, &decompressor), noErr);
        EXPECT_EQ(compressor != nullptr, c.compressor);
        EXPECT_EQ(decompressor != nullptr, c.decompressor);
        for (Component component : { compressor, decompressor }) {
            if (!component)
                continue;
            ComponentDescription d {};
            ASSERT_EQ(GetComponentInfo(component, &d, nullptr, nullptr, nullptr), noErr);
            EXPECT_EQ(d.componentSubType, c.type);
            EXPECT_EQ(d.componentManufacturer, OSType('vrdn'));
            EXPECT_TRUE(d.componentType == 'imco' || d.componentType == 'imdc');
            // The pixel formats it takes or gives: ARGB at least, '2vuy' only for our own.
            Handle cpix = nullptr;
            ASSERT_EQ(GetComponentPublicResource(component, 'cpix', 1, &cpix), noErr);
            const auto* p = reinterpret_cast<const UInt8*>(*cpix);
            // The formats are stored as big-endian four-byte codes, so the first is put together
            // byte by byte instead of being read as a native integer.
            const OSType firstFormat = OSType(p[0]) << 24 | OSType(p[1]) << 16 | OSType(p[2]) << 8 | p[3];
            EXPECT_EQ(GetHandleSize(cpix) % 4, 0);
            EXPECT_EQ(firstFormat, c.type == 'yuv2' ? OSType('2vuy') : OSType(k32ARGBPixelFormat));
            DisposeHandle(cpix);
            // The list is a single resource, so index 2 finds nothing.
            EXPECT_EQ(GetComponentPublicResource(component, 'cpix', 2, &cpix), resNotFound);
            ComponentInstance instance = nullptr;
            EXPECT_EQ(OpenAComponent(component, &instance), noErr);
            EXPECT_EQ(CloseComponent(instance), noErr);
        }
        // The Component Manager finds the same components.
        ComponentDescription looking { 'imco', c.type, 'vrdn', 0, 0 };
        // Every type in the table has a compressor, so the search is expected to find one each
        // time.
        EXPECT_EQ(FindNextComponent(nullptr, &looking), compressor);
        CodecInfo info {};
        EXPECT_EQ(GetCodecInfo(&info, c.type, anyCodec), noErr);
        EXPECT_EQ(info.vendor, SInt32('vrdn'));
        Str255 name;
        EXPECT_EQ(GetCompressionName(c.type, name), noErr);
        EXPECT_FALSE(pascal(name).empty());
        // The codec information holds the same name, cut to 31 characters.
        EXPECT_EQ(pascal(name).substr(0, 31), pascal(info.typeName));
    }
    CompressorComponent none = nullptr;
    EXPECT_EQ(FindCodec('zzzz', anyCodec, &none, nullptr), noCodecErr);
    EXPECT_EQ(none, nullptr);
    Str255 name;
    // An unknown type leaves an empty name, with a length byte of 0.
    GetCompressionName('zzzz', name);
    EXPECT_EQ(name[0], 0);
    // A specific codec must be the type's own.
    CompressorComponent jpeg = nullptr;
    FindCodec('jpeg', anyCodec, &jpeg, nullptr);
    // The JPEG compressor exists but does not handle 'png ', so asking for it by component fails
    // instead of falling back to another codec.
    EXPECT_EQ(FindCodec('png ', jpeg, nullptr, nullptr), noCodecErr);
}

TEST(ImageCodecs, UncompressedPixelsAreDrawnIntoAnARGBPort)
{
    // One colour, 2 × 2, in each format, under the matrix its 'colr' extension names; drawn into
    // a 4 × 4 ARGB port, scaled up.
    struct Case {
        // The source format, the colour matrix to tag it with, the bytes of one pixel entry and
        // the RGB expected in the port.
        OSType format;
        int matrix; // nclc matrix: 6 (BT.601) or 1 (BT.709), 0 for none
        std::vector<UInt8> pixel; // one pixel, or a 2-pixel group for 4:2:2
        UInt8 rgb[3];
    };
    // Packs alpha, Y, Cb and Cr as four native floats, 16 bytes a pixel.
    auto floats = [](float a, float y, float cb, float cr) {
        std::vector<UInt8> bytes(16);
        const float v[4] = { a, y, cb, cr };
        std::memcpy(bytes.data(), v, 16);
        return bytes;
    };
    // '2vuy' lists Cb, Y, Cr, Y with black at luma 16: BT.709 green is 16 + 219 * 0.7152, about
    // 173. 'r408' lists alpha, Y, Cb, Cr with black at 0: BT.601 blue is 219 * 0.114, about 25.
    // 'r4fl' holds such codes divided by 255, so green's luma is 219 * 0.7152 / 255, about 0.614.
    const Case cases[] = {
        { k32ARGBPixelFormat, 0, { 255, 200, 100, 50 }, { 200, 100, 50 } },
        { '2vuy', 6, { 90, 81, 240, 81 }, { 255, 0, 0 } },
        { '2vuy', 1, { 42, 173, 26, 173 }, { 0, 255, 0 } },
        { 'r408', 6, { 255, 25, 240, 110 }, { 0, 0, 255 } },
        { 'r408', 1, { 255, 47, 102, 240 }, { 255, 0, 0 } },
        { 'r4fl', 1, floats(1.0f, 0.61423058824f, 0.16338883042f, 0.10301862172f), { 0, 255, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " matrix " << c.matrix);
        ICMPixelFormatInfo r4fl {};
        r4fl.size = sizeof r4fl;
        // Four 32-bit floats. The format is described before a world is made in it.
        r4fl.bitsPerPixel[0] = 128;
        r4fl.formatFlags = kICMPixelFormatHasAlphaChannel;
        ICMSetPixelFormatInfo('r4fl', &r4fl);

        // Two rows of two pixels, rows padded to 64 bytes.
        const long rowBytes = 64;
        std::vector<UInt8> data(size_t(rowBytes) * 2);
        // A '2vuy' entry covers two pixels, so each row gets one 4-byte entry; in the other
        // formats each pixel has its own.
        const size_t pixelsPerEntry = c.format == '2vuy' ? 2 : 1;
        for (int y = 0; y < 2; ++y)
            for (size_t x = 0; x < 2; x += pixelsPerEntry)
                std::memcpy(data.data() + y * rowBytes + x / pixelsPerEntry * c.pixel.size(), c.pixel.data(),
                    c.pixel.size());
        GWorldPtr source = nullptr;
        const Rect small { 0, 0, 2, 2 };
        ASSERT_EQ(
            QTNewGWorldFromPtr(&source, c.format, &small, nullptr, nullptr, 0, data.data(), rowBytes), noErr);
        ImageDescriptionHandle desc = nullptr;
        ASSERT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(source), &desc), noErr);
        // The world served to make the description; the pixels are passed to DecompressImage
        // directly from data.
        DisposeGWorld(source);
        Handle rowb = NewHandle(4);
        // The row length, 64, as a big-endian 32-bit number. It has to match rowBytes above.
        std::memcpy(*rowb, "\0\0\0\x40", 4);
        AddImageDescriptionExtension(desc, rowb, 'rowb');
        DisposeHandle(rowb);
        if (c.matrix) {
            Handle colr = NewHandle(10);
            // After the 'nclc' tag come three big-endian 16-bit codes: primaries, transfer
            // function and matrix. The case's number is used for both primaries and matrix.
            const UInt8 bytes[10] = { 'n', 'c', 'l', 'c', 0, UInt8(c.matrix), 0, 1, 0, UInt8(c.matrix) };
            std::memcpy(*colr, bytes, 10);
            AddImageDescriptionExtension(desc, colr, 'colr');
            DisposeHandle(colr);
        }

        std::vector<UInt8> port(4 * 4 * 4);
        GWorldPtr destination = nullptr;
        const Rect big { 0, 0, 4, 4 };
        ASSERT_EQ(QTNewGWorldFromPtr(&destination, 32, &big, nullptr, nullptr, 0, port.data(), 16), noErr);
        EXPECT_EQ(DecompressImage(reinterpret_cast<Ptr>(data.data()), desc, GetGWorldPixMap(destination),
                      &small, &big, srcCopy, nullptr),
            noErr);
        // The colour is uniform, so scaling must not change it anywhere. The + 1 skips alpha, and
        // the tolerance of 2 allows for rounding in the conversion.
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(port[size_t(i) * 4 + 1 + size_t(k)], c.rgb[k], 2)
                    << "pixel " << i << " component " << k;
        DisposeGWorld(destination);
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
}

TEST(ImageCodecs, SequencesWriteAFrameOnlyWhenItFits)
{
    std::vector<UInt32> pixels(16 * 16);
    // Multiplying the index by a large odd number scatters the colours, which gives the JPEG
    // compressor a busy picture instead of a flat one. The top byte keeps each pixel opaque.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = UInt32(0xFF000000u | (i * 2654435761u >> 8));
    GWorldPtr world = nullptr;
    const Rect bounds { 0, 0, 16, 16 };
    ASSERT_EQ(QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(), 64),
        noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    ImageDescriptionHandle desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(4));
    ImageSequence sequence = 0;
    ASSERT_EQ(CompressSequenceBegin(&sequence, pm, nullptr, &bounds, &bounds, 0, 'jpeg', anyCodec,
                  codecHighQuality, 0, 1, nullptr, 4, desc),
        noErr);
    // An image description without extensions is 86 bytes; the handle began at 4 and was resized.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(desc)), 86);
    EXPECT_EQ((*desc)->cType, CodecType('jpeg'));
    long max = 0;
    ASSERT_EQ(GetCSequenceMaxCompressionSize(sequence, pm, &max), noErr);
    std::vector<char> roomy(size_t(max), 0);
    // Passes the buffer's capacity in and brings the frame's size out, so it must be set again
    // before each call.
    long size = max;
    ASSERT_EQ(CompressSequenceFrame(sequence, pm, &bounds, 64, roomy.data(), &size, nullptr, nullptr), noErr);
    ASSERT_GT(size, 0);
    EXPECT_EQ(roomy[0], char(0xFF)); // a JPEG start-of-image marker
    EXPECT_EQ(roomy[1], char(0xD8));

    struct Case {
        long capacity;
        bool written;
    };
    // An exact fit, one byte too few, and almost nothing.
    const Case cases[] = { { size, true }, { size - 1, false }, { 1, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // The buffer has the frame's full size whatever capacity is claimed, so a write that
        // should not happen stays within memory and shows as a changed 0x5A.
        std::vector<char> out(size_t(size), 0x5A);
        long answered = c.capacity;
        // A frame that does not fit still answers noErr. A caller can tell by comparing the size
        // that comes back with the capacity it passed.
        ASSERT_EQ(
            CompressSequenceFrame(sequence, pm, &bounds, 64, out.data(), &answered, nullptr, nullptr), noErr);
        EXPECT_EQ(answered, size);
        // Nothing may be written when the frame does not fit, not even its first part.
        EXPECT_EQ(out == std::vector<char>(size_t(size), 0x5A), !c.written);
    }
    // A source of another format or size than the sequence's is refused.
    const Rect half { 0, 0, 8, 8 };
    long ignored = max;
    EXPECT_EQ(
        CompressSequenceFrame(sequence, pm, &half, 64, roomy.data(), &ignored, nullptr, nullptr), paramErr);
    EXPECT_EQ(CDSequenceEnd(sequence), noErr);
    EXPECT_EQ(CDSequenceEnd(sequence), paramErr);

    // Our uncompressed codec takes '2vuy' pixels only; unknown types have no compressor.
    ImageSequence refused = 0;
    EXPECT_EQ(CompressSequenceBegin(
                  &refused, pm, nullptr, &bounds, nullptr, 0, 'yuv2', anyCodec, 0, 0, 1, nullptr, 0, nullptr),
        paramErr);
    EXPECT_EQ(CompressSequenceBegin(
                  &refused, pm, nullptr, &bounds, nullptr, 0, 'zzzz', anyCodec, 0, 0, 1, nullptr, 0, nullptr),
        noCodecErr);
    long bound = 0;
    // This bound is asked for without a sequence and at the highest quality, so it must cover the
    // frame made above at high quality.
    EXPECT_EQ(GetMaxCompressionSize(pm, &bounds, 0, codecMaxQuality, 'jpeg', anyCodec, &bound), noErr);
    EXPECT_GE(bound, size);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    DisposeGWorld(world);
}

// Each type gives frames of one fixed size, whatever the picture, from a buffer whose rectangle
// may begin one row above the pixel map.
TEST(ImageCodecs, DVTypesMakeFramesOfTheirProfile)
{
    struct Case {
        CodecType type;
        short width, height;
        long frameBytes;
    };
    // The sizes follow the profile: 10 sequences of 150 blocks of 80 bytes make 120000 for 480
    // lines, and 12 sequences make 144000 for 576. 'dv5n' and 'dv5p' double these.
    const Case cases[] = {
        { 'dvc ', 720, 480, 120000 },
        { 'dvcp', 720, 576, 144000 },
        { 'dvpp', 720, 576, 144000 },
        { 'dv5n', 720, 480, 240000 },
        { 'dv5p', 720, 576, 288000 },
        { 'dvh6', 1280, 1080, 480000 },
        { 'dvh5', 1440, 1080, 576000 },
        { 'dvhp', 960, 720, 240000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.type), 4));
        // One spare row above the picture, as a 576-line buffer keeps.
        const long rowBytes = long(c.width) * 2;
        std::vector<UInt8> memory(size_t(rowBytes) * size_t(c.height + 1), 0x80);
        GWorldPtr world = nullptr;
        const Rect bounds { 0, 0, c.height, c.width };
        // The world starts one row into the memory, so row -1 is still inside the vector.
        ASSERT_EQ(QTNewGWorldFromPtr(
                      &world, '2vuy', &bounds, nullptr, nullptr, 0, memory.data() + rowBytes, rowBytes),
            noErr);
        PixMapHandle pm = GetGWorldPixMap(world);
        long max = 0;
        ASSERT_EQ(GetMaxCompressionSize(pm, &bounds, 0, codecLosslessQuality, c.type, anyCodec, &max), noErr);
        // As the frame size is fixed, the maximum is also the exact size.
        EXPECT_EQ(max, c.frameBytes);
        // The same height moved up by one: it takes in the spare row and leaves out the last row
        // of the picture.
        const Rect fromSpareRow { -1, 0, short(c.height - 1), c.width };
        ImageSequence sequence = 0;
        ASSERT_EQ(CompressSequenceBegin(&sequence, pm, nullptr, &fromSpareRow, nullptr, 0, c.type, anyCodec,
                      codecLosslessQuality, 0, 0, nullptr, 0, nullptr),
            noErr);
        std::vector<char> out(static_cast<size_t>(max));
        long size = max;
        ASSERT_EQ(CompressSequenceFrame(sequence, pm, &fromSpareRow, 0, out.data(), &size, nullptr, nullptr),
            noErr);
        EXPECT_EQ(size, c.frameBytes);
        EXPECT_EQ(CDSequenceEnd(sequence), noErr);
        // One row above is the limit. Two rows up would start before the buffer, so the sequence
        // must be refused as it begins, before any pixel is read.
        const Rect twoRowsUp { -2, 0, short(c.height - 2), c.width };
        EXPECT_EQ(CompressSequenceBegin(&sequence, pm, nullptr, &twoRowsUp, nullptr, 0, c.type, anyCodec,
                      codecLosslessQuality, 0, 0, nullptr, 0, nullptr),
            paramErr);
        DisposeGWorld(world);
    }
}
