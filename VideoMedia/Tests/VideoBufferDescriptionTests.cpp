// The video buffer's class operations on image descriptions: pixel sizes, field order, the fit of
// a frame into a window at its pixel aspect, and the luma gamma tables.

#include "OutputLogCapture.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Stores v with its most significant byte first whatever the host's byte order: the shift runs 24,
// 16, 8, 0, so 640 (0x280) becomes 00 00 02 80. p must have room for four bytes.
void writeBig32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (24 - 8 * i)) & 0xff;
}

// A bare description with optional 'fiel' (count, detail) and 'pasp' (h, v) extensions.
struct Description {
    // Owned by the struct and disposed in its destructor, so an instance is used in place and not
    // copied.
    ImageDescriptionHandle handle;
    Description(OSType type, SInt16 width, SInt16 height, std::optional<std::array<UInt8, 2>> field = {},
        std::optional<std::array<std::uint32_t, 2>> spacing = {})
        : handle(ZRKNVideoBuffer::imageDescriptionForPixelType(type, width, height))
    {
        if (field) {
            // The count and detail travel in a temporary handle. The description keeps its own
            // copy of the data, so the temporary can go as soon as the extension is added.
            Handle h = NewHandle(2);
            (*h)[0] = char((*field)[0]);
            (*h)[1] = char((*field)[1]);
            AddImageDescriptionExtension(handle, h, 'fiel');
            DisposeHandle(h);
        }
        if (spacing) {
            // Horizontal spacing takes the first four bytes and vertical the next four. Both are
            // written big-endian because an extension added through a handle is stored as raw
            // bytes, with no conversion from host numbers.
            Handle h = NewHandle(8);
            writeBig32(reinterpret_cast<unsigned char*>(*h), (*spacing)[0]);
            writeBig32(reinterpret_cast<unsigned char*>(*h) + 4, (*spacing)[1]);
            AddImageDescriptionExtension(handle, h, 'pasp');
            DisposeHandle(h);
        }
    }
    ~Description() { DisposeHandle(reinterpret_cast<Handle>(handle)); }
};

class VideoBufferDescriptionTest : public OutputLogCapture
{
};

TEST_F(VideoBufferDescriptionTest, PixelSizesAndRowBytes)
{
    // Row bytes are width times stride rounded up to a multiple of 32: 721 * 2 = 1442 becomes 1472
    // and 33 * 1 becomes 64, while 720 * 2 = 1440 stays. Depth is listed apart from stride because
    // one does not follow from the other: '2vuy' reports 24 bits but takes 2 bytes per pixel.
    struct Case {
        OSType type;
        SInt32 width;
        SInt32 depth;
        SInt32 stride;
        SInt32 rowBytes;
    } const cases[] = {
        { '2vuy', 720, 24, 2, 1440 },
        { '2vuy', 721, 24, 2, 1472 },
        { 'r4fl', 1920, 128, 16, 30720 },
        { 'raw ', 720, 32, 4, 2880 },
        { 'r219', 1, 32, 4, 32 },
        { 8, 33, 8, 1, 64 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZRKNVideoBuffer::pixelDepthForPixelType(c.type), c.depth) << c.type;
        EXPECT_EQ(ZRKNVideoBuffer::componentStrideForPixelType(c.type), c.stride) << c.type;
        EXPECT_EQ(ZRKNVideoBuffer::rowBytesForWidth(c.width, c.type), c.rowBytes) << c.type;
    }
    // Known types log nothing. The empty log also means that the two lines counted below come from
    // the two 'avc1' lookups, one each.
    EXPECT_TRUE(g_lines.empty());

    EXPECT_EQ(ZRKNVideoBuffer::pixelDepthForPixelType('avc1'), 0);
    EXPECT_EQ(ZRKNVideoBuffer::componentStrideForPixelType('avc1'), 0);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find("'avc1'"), std::string::npos) << g_lines[0];
}

TEST_F(VideoBufferDescriptionTest, NewDescriptionsAndRatiosComeFromTheMovieLayer)
{
    Description d('2vuy', 720, 486);
    ASSERT_TRUE(d.handle);
    // 86 bytes is the bare structure, so the new description has no extensions and the ratio
    // checked below has to come from the picture size.
    EXPECT_EQ((*d.handle)->idSize, 86);
    EXPECT_EQ((*d.handle)->cType, OSType('2vuy'));
    EXPECT_EQ((*d.handle)->depth, 24);
    EXPECT_EQ((*d.handle)->dataSize, 486 * 1440);
    EXPECT_EQ((*d.handle)->clutID, -1);
    EXPECT_FLOAT_EQ(ZRKNVideoBuffer::pixelAspectRatioForImageDescription(d.handle), 640.0f / 704.0f);
    Description pal('2vuy', 720, 576);
    EXPECT_FLOAT_EQ(ZRKNVideoBuffer::pixelAspectRatioForImageDescription(pal.handle), 1.0940171f);
    // A horizontal spacing of 0 counts as no spacing at all: the result is the default for the
    // size, not a ratio of 0.
    Description zeroSpacing('2vuy', 720, 486, {}, std::array<std::uint32_t, 2> { 0, 704 });
    EXPECT_FLOAT_EQ(
        ZRKNVideoBuffer::pixelAspectRatioForImageDescription(zeroSpacing.handle), 640.0f / 704.0f);
}

TEST_F(VideoBufferDescriptionTest, FirstFieldFromFieldDetailElseFromHeight)
{
    // Without a field property the height decides: 480 and 486 lines are lower first, 576 and 1080
    // upper first. The two-field cases carry a detail that contradicts their height's default (9
    // or 1 at 480 lines, 14 or 6 at 1080), so they pass only if the detail wins.
    struct Case {
        SInt16 height;
        std::optional<std::array<UInt8, 2>> field;
        bool upperFirst;
    } const cases[] = {
        { 480, {}, false },
        { 486, {}, false },
        { 576, {}, true },
        { 1080, {}, true },
        { 480, std::array<UInt8, 2> { 2, 9 }, true },
        { 480, std::array<UInt8, 2> { 2, 1 }, true },
        { 1080, std::array<UInt8, 2> { 2, 14 }, false },
        { 1080, std::array<UInt8, 2> { 2, 6 }, false },
        { 576, std::array<UInt8, 2> { 1, 0 }, true },
    };
    for (const Case& c : cases) {
        Description d('2vuy', 720, c.height, c.field);
        EXPECT_EQ(ZRKNVideoBuffer::firstFieldIsUpperForImageDescription(d.handle), c.upperFirst) << c.height;
    }
}

TEST_F(VideoBufferDescriptionTest, FitKeepsThePixelAspectInsideTheWindow)
{
    struct Case {
        const char* name;
        SInt16 width;
        SInt16 height;
        std::optional<std::array<std::uint32_t, 2>> spacing;
        // Rect members run top, left, bottom, right, so { 100, 50, 580, 690 } is a window 640 wide
        // and 480 high.
        Rect window;
        // The fitted size is cut to whole pixels before it is centred, and the halved margin is
        // cut too. In the letterbox case 475.2 becomes 475, (480 - 475) / 2 gives a top of 2, and
        // 2 + 475 gives a bottom of 477. Rounding the edges separately would give 478.
        Rect expected;
    } const cases[] = {
        // 640 / 720 * 486 / 0.9090909 = 475.2
        { "letterbox", 720, 486, {}, { 0, 0, 480, 640 }, { 2, 0, 477, 640 } },
        { "window origin ignored", 720, 486, {}, { 100, 50, 580, 690 }, { 2, 0, 477, 640 } },
        { "zero spacing uses the default", 720, 486, std::array<std::uint32_t, 2> { 640, 0 },
            { 0, 0, 480, 640 }, { 2, 0, 477, 640 } },
        // 720 * (400 / 486) * 0.9090909 = 538.7
        { "pillarbox", 720, 486, {}, { 0, 0, 400, 640 }, { 0, 51, 400, 589 } },
        { "square pixels, tall window", 1920, 1080, {}, { 0, 0, 1000, 1000 }, { 219, 0, 781, 1000 } },
        { "square pixels, wide window", 1920, 1080, {}, { 0, 0, 540, 1920 }, { 0, 480, 540, 1440 } },
    };
    for (const Case& c : cases) {
        Description d('2vuy', c.width, c.height, {}, c.spacing);
        // No expected edge is negative, so an edge the call leaves unwritten shows up as a
        // failure.
        Rect out { -1, -1, -1, -1 };
        ZRKNVideoBuffer::imageRectMaintainingPixelAspectRatio(&out, c.window, d.handle);
        EXPECT_EQ(out.top, c.expected.top) << c.name;
        EXPECT_EQ(out.left, c.expected.left) << c.name;
        EXPECT_EQ(out.bottom, c.expected.bottom) << c.name;
        EXPECT_EQ(out.right, c.expected.right) << c.name;
    }
}

// A bare description of any codec type, as a movie's sample description gives it.
ImageDescriptionHandle movieDescription(OSType codecType, SInt16 width, SInt16 height)
{
    // Cleared memory leaves dataSize at 0 and there are no extensions, so whatever the tests later
    // find in those places was put there by the code under test. The caller disposes of the
    // handle.
    auto d = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*d)->idSize = sizeof(ImageDescription);
    (*d)->cType = codecType;
    (*d)->width = width;
    (*d)->height = height;
    (*d)->depth = 24;
    (*d)->clutID = -1;
    return d;
}

// An empty member means that the extension is absent, which the tests keep distinct from one that
// is present with a value of 0.
struct Extensions {
    std::optional<std::array<UInt8, 2>> field;
    std::optional<std::array<std::uint32_t, 2>> spacing;
    std::optional<SInt32> rowBytes;
};

Extensions extensionsOf(ImageDescriptionHandle d)
{
    // Field and spacing are read as properties, which hand the spacing over as host integers. Row
    // bytes are read as a raw extension and decoded by hand from big-endian.
    Extensions e;
    std::array<UInt8, 2> field {};
    if (ICMImageDescriptionGetProperty(d, 'idsc', 'fiel', 2, field.data(), nullptr) == noErr)
        e.field = field;
    std::array<std::uint32_t, 2> spacing {};
    if (ICMImageDescriptionGetProperty(d, 'idsc', 'pasp', 8, spacing.data(), nullptr) == noErr)
        e.spacing = spacing;
    Handle rowb = nullptr;
    if (GetImageDescriptionExtension(d, &rowb, 'rowb', 1) == noErr) {
        SInt32 value = 0;
        // An extension of the wrong length is reported as 0, which matches no expected row size,
        // so a malformed one fails the comparison and is not mistaken for an absent one.
        if (GetHandleSize(rowb) == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(*rowb);
            // The bytes are widened to unsigned before the shift, since a first byte of 128 or
            // more would overflow a signed int when moved up by 24.
            value = SInt32(
                std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]);
        }
        e.rowBytes = value;
        // The lookup made a new handle for the data, so it is released here.
        DisposeHandle(rowb);
    }
    return e;
}

// The counterpart of extensionsOf, with the same split between properties and the raw big-endian
// extension. An empty member adds nothing, and it does not remove an extension that is already
// there.
void setExtensions(ImageDescriptionHandle d, const Extensions& e)
{
    if (e.field)
        ICMImageDescriptionSetProperty(d, 'idsc', 'fiel', 2, e.field->data());
    if (e.spacing)
        ICMImageDescriptionSetProperty(d, 'idsc', 'pasp', 8, e.spacing->data());
    if (e.rowBytes) {
        Handle h = NewHandle(4);
        const auto r = std::uint32_t(*e.rowBytes);
        // Most significant byte first: 9999 (0x270F) is stored as 00 00 27 0F.
        const unsigned char b[4] = { UInt8(r >> 24), UInt8(r >> 16), UInt8(r >> 8), UInt8(r) };
        std::memcpy(*h, b, 4);
        AddImageDescriptionExtension(d, h, 'rowb');
        DisposeHandle(h);
    }
}

using Field = std::array<UInt8, 2>;
using Spacing = std::array<std::uint32_t, 2>;

TEST_F(VideoBufferDescriptionTest, ValidationCompletesFieldsSpacingAndRowBytes)
{
    // In the after column an empty row size means that no 'rowb' extension may exist, as for the
    // DV types and 'avc1'. A before value that is left empty is one that validation has to fill in
    // from the type and size.
    struct Case {
        const char* name;
        OSType type;
        SInt16 width;
        SInt16 height;
        Extensions before;
        Extensions after;
    } const cases[] = {
        { "DV gets lower field first and no row bytes", 'dvc ', 720, 486, {},
            { Field { 2, 14 }, Spacing { 640, 704 }, {} } },
        { "DV overrides a stored upper field", 'dvcp', 720, 576, { Field { 2, 9 }, {}, {} },
            { Field { 2, 14 }, Spacing { 768, 702 }, {} } },
        { "486 lines of any type are lower first", '2vuy', 720, 486, {},
            { Field { 2, 14 }, Spacing { 640, 704 }, 1440 } },
        { "detail 0 becomes upper first, count kept", '2vuy', 1920, 1080, { Field { 2, 0 }, {}, {} },
            { Field { 2, 9 }, Spacing { 1, 1 }, 3840 } },
        { "progressive sizes get one field", 'r408', 1280, 720, {},
            { Field { 1, 9 }, Spacing { 1, 1 }, 5120 } },
        { "stored values stay, row bytes replaced", '2vuy', 720, 480,
            { Field { 2, 14 }, Spacing { 10, 11 }, 9999 }, { Field { 2, 14 }, Spacing { 10, 11 }, 1440 } },
        { "a codec without a pixel size has no row bytes", 'avc1', 640, 360, {},
            { Field { 1, 9 }, Spacing { 1, 1 }, {} } },
    };
    for (const Case& c : cases) {
        ImageDescriptionHandle d = movieDescription(c.type, c.width, c.height);
        setExtensions(d, c.before);
        ZRKNVideoBuffer::validateImageDescriptionExtensionsForHandle(d);
        const Extensions got = extensionsOf(d);
        EXPECT_EQ(got.field, c.after.field) << c.name;
        EXPECT_EQ(got.spacing, c.after.spacing) << c.name;
        EXPECT_EQ(got.rowBytes, c.after.rowBytes) << c.name;
        // extensionsOf reads the first 'rowb' alone, so a new value added beside the stored 9999
        // might go unnoticed. The count catches that; it may be 0 for types without row bytes.
        long count = 0;
        CountImageDescriptionExtensionType(d, 'rowb', &count);
        EXPECT_LE(count, 1) << c.name;
        DisposeHandle(reinterpret_cast<Handle>(d));
    }
}

TEST_F(VideoBufferDescriptionTest, VideoFormatAndQuarterSize)
{
    // 960 stored pixels stand for a picture 1920 wide. The conversion widens the frame to 1280,
    // and the spacing of 1920:1280 then makes up the rest: 1280 * 1.5 = 1920.
    ImageDescriptionHandle d = movieDescription('dvh6', 960, 1080);
    ASSERT_EQ(ZRKNVideoBuffer::imageDescriptionHandleSetVideoFormat(d, '2vuy'), d);
    EXPECT_EQ((*d)->width, 1280) << "display width, before validation";
    EXPECT_EQ((*d)->cType, OSType('2vuy'));
    EXPECT_EQ((*d)->depth, 24);
    // 1280 pixels of 2 bytes make 2560 per row, already a multiple of 32. The description started
    // with a data size of 0, so the conversion computed this.
    EXPECT_EQ((*d)->dataSize, 1080 * 2560);
    Extensions e = extensionsOf(d);
    EXPECT_EQ(e.spacing, (Spacing { 1920, 1280 })) << "the default of the display size";
    EXPECT_EQ(e.field, (Field { 2, 9 }));

    // Works on the description as the conversion left it, with its field property in place. Both
    // dimensions halve, and dropping every other line leaves a single field.
    ASSERT_EQ(ZRKNVideoBuffer::imageDescriptionHandleSetQuarterSize(d), d);
    EXPECT_EQ((*d)->width, 640);
    EXPECT_EQ((*d)->height, 540);
    EXPECT_EQ((*d)->dataSize, 540 * 1280);
    e = extensionsOf(d);
    EXPECT_EQ(e.field, (Field { 1, 9 })) << "one field, detail kept";
    DisposeHandle(reinterpret_cast<Handle>(d));

    // Odd sizes round down: 721 / 2 gives 360 and 487 / 2 gives 243. This description skips the
    // conversion, so it has no field property for the call to change.
    ImageDescriptionHandle odd = movieDescription('2vuy', 721, 487);
    ZRKNVideoBuffer::imageDescriptionHandleSetQuarterSize(odd);
    EXPECT_EQ((*odd)->width, 360);
    EXPECT_EQ((*odd)->height, 243);
    EXPECT_FALSE(extensionsOf(odd).field) << "no field property is made";
    DisposeHandle(reinterpret_cast<Handle>(odd));
}

// Entries 16 to 235 of the 2.2 to 1.8 table, computed independently in exact decimal arithmetic
// with the exponent rounded to single precision.
constexpr std::array<UInt8, 220> kTable22To18 { 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 28, 28, 29, 30, 31, 31, 32, 33, 34, 35, 35, 36, 37, 38, 38, 39, 40, 41, 42, 43, 43,
    44, 45, 46, 47, 48, 49, 49, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67,
    67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92,
    93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 114, 115,
    116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 129, 130, 131, 132, 133, 134, 135, 136, 137,
    138, 139, 141, 142, 143, 144, 145, 146, 147, 148, 149, 151, 152, 153, 154, 155, 156, 157, 158, 160, 161,
    162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174, 176, 177, 178, 179, 180, 181, 182, 184, 185,
    186, 187, 188, 189, 191, 192, 193, 194, 195, 197, 198, 199, 200, 201, 202, 204, 205, 206, 207, 208, 210,
    211, 212, 213, 214, 216, 217, 218, 219, 220, 222, 223, 224, 225, 226, 228, 229, 230, 231, 233, 234, 235 };

TEST_F(VideoBufferDescriptionTest, GammaTableFrom22To18IsBuiltOnceAndAgreesEverywhere)
{
    // A null pointer goes in and comes back aimed at a table that the class keeps, so nothing here
    // frees it.
    UInt8* table = nullptr;
    ZRKNVideoBuffer::gammaTable(&table, ZRKNVideoBuffer::kGamma2_2, ZRKNVideoBuffer::kGamma1_8);
    ASSERT_TRUE(table);
    // Input 126 is (126 - 16) / 219 = 0.502 of the video range. Raised to 2.2 / 1.8 that is 0.431,
    // and 0.431 * 219 + 16 = 110.4, which rounds to 110.
    const std::pair<int, int> named[] = { { 16, 16 }, { 17, 16 }, { 126, 110 }, { 200, 193 }, { 235, 235 } };
    for (auto [in, out] : named)
        EXPECT_EQ(table[in], out) << in;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], i < 16 || i > 235 ? i : kTable22To18[std::size_t(i - 16)]) << i;

    // The video gamma counts as 2.2, and the table is not built again.
    UInt8* again = nullptr;
    ZRKNVideoBuffer::gammaTable(&again, ZRKNVideoBuffer::kVideoGamma, ZRKNVideoBuffer::kGamma1_8);
    // The same address together with a build count of 1 shows that the second call reused the
    // first table.
    EXPECT_EQ(again, table);
    EXPECT_EQ(ZRKNVideoBuffer::cachedGammaTableBuilds(), 1);
}

TEST_F(VideoBufferDescriptionTest, OtherGammaTablesFillTheCallersMemory)
{
    // Conversions other than 2.2 to 1.8 write through the pointer passed in, so it must already
    // point at 256 bytes of the caller's.
    std::array<UInt8, 256> mine {};
    UInt8* table = mine.data();
    ZRKNVideoBuffer::gammaTable(&table, ZRKNVideoBuffer::kGamma1_8, ZRKNVideoBuffer::kGamma2_2);
    EXPECT_EQ(table, mine.data());
    // The reverse conversion brightens the mid-tones; the ends of the video range stay.
    EXPECT_EQ(mine[16], 16);
    EXPECT_EQ(mine[235], 235);
    EXPECT_GT(mine[126], 126);
    EXPECT_EQ(mine[0], 0);
    EXPECT_EQ(mine[255], 255);

    // The array still holds the brightening curve from above, so an identity result proves that
    // the entries were written again.
    ZRKNVideoBuffer::gammaTable(&table, ZRKNVideoBuffer::kVideoGamma, ZRKNVideoBuffer::kGamma2_2);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(mine[std::size_t(i)], i) << "the same gamma maps every entry to itself";
}

} // namespace
