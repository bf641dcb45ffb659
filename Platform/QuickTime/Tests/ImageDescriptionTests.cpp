// Image descriptions, their extensions and properties, and the pixel-format registry.

#include <CoreServices/MacMemory.h>
#include <QuickTime/QuickTime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// The length comes from the string and not from a terminator, so zero bytes inside the data are
// kept. The caller owns the handle and disposes of it.
Handle handleOf(const std::string& bytes)
{
    Handle h = NewHandle(Size(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Copies as many bytes as the handle holds, zeros included, and leaves the handle to the caller.
std::string bytesOf(Handle h)
{
    return std::string(*h, size_t(GetHandleSize(h)));
}

// Makes a temporary world over a shared buffer, has the description built from its pixel map, then
// drops the world. The description outlives the world, and the caller disposes of it.
ImageDescriptionHandle descriptionOf(OSType format, short width, short height, long rowBytes)
{
    // One buffer of 1,048,576 bytes serves every call, so height times rowBytes must stay within
    // it. The largest frame used here takes 486 × 1440 = 699,840 bytes.
    static std::vector<UInt8> pixels(1 << 20);
    GWorldPtr world = nullptr;
    // A Rect is ordered top, left, bottom, right, so height comes before width.
    const Rect bounds { 0, 0, height, width };
    EXPECT_EQ(
        QTNewGWorldFromPtr(&world, format, &bounds, nullptr, nullptr, 0, pixels.data(), rowBytes), noErr);
    ImageDescriptionHandle desc = nullptr;
    EXPECT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &desc), noErr);
    DisposeGWorld(world);
    return desc;
}

} // namespace

TEST(ImageDescription, DescribesThePixelMapInThePublicLayout)
{
    // At two bytes a pixel, 720 pixels fill a row of 1440 bytes.
    ImageDescriptionHandle desc = descriptionOf('2vuy', 720, 486, 1440);
    const auto* raw = reinterpret_cast<const UInt8*>(*desc);
    // 86 bytes is the description with no extensions; the first extension would start at that
    // offset.
    EXPECT_EQ((*desc)->idSize, 86);
    OSType type;
    // Fields are read by byte offset and not by member name, so a change in the structure's order
    // or packing fails here.
    std::memcpy(&type, raw + 4, 4);
    EXPECT_EQ(type, OSType('2vuy'));
    SInt16 width, height, depth;
    std::memcpy(&width, raw + 32, 2);
    std::memcpy(&height, raw + 34, 2);
    std::memcpy(&depth, raw + 82, 2);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 486);
    EXPECT_EQ(depth, 16);
    // The resolution is 16.16 fixed point: 72 << 16 is 72.0.
    EXPECT_EQ((*desc)->hRes, 72 << 16);
    DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST(ImageDescription, ExtensionsAreFoundByTypeAndIndex)
{
    ImageDescriptionHandle desc = descriptionOf(k32ARGBPixelFormat, 4, 4, 16);
    // The literals hold zero bytes, so their lengths are given: four letters and six bytes make
    // 10. The escape \20 is octal, which makes the 'rowb' data a big-endian 16.
    const std::pair<OSType, std::string> added[] = { { 'colr', std::string("nclc\0\1\0\1\0\1", 10) },
        { 'rowb', std::string("\0\0\0\20", 4) }, { 'colr', "second" } };
    for (const auto& [type, data] : added) {
        Handle h = handleOf(data);
        ASSERT_EQ(AddImageDescriptionExtension(desc, h, long(type)), noErr);
        // The handle goes away right after the call, so the lookups below pass only if the
        // description keeps its own copy of the bytes.
        DisposeHandle(h);
    }
    // Each extension adds an 8-byte header to its data: 10 + 8, 4 + 8 and 6 + 8, for a total of
    // 130.
    EXPECT_EQ((*desc)->idSize, 86 + 18 + 12 + 14);
    // The atom header is big-endian size then type.
    const auto* first = reinterpret_cast<const UInt8*>(*desc) + 86;
    // The stored size counts the header too, 0x12 being 18. The literal is split because c is a
    // hex digit and would otherwise be read as part of the \x12 escape.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 8),
        std::string("\0\0\0\x12"
                    "colr",
            8));

    struct Case {
        OSType type;
        long index;
        OSErr status;
        std::string data;
    };
    // Indexes start at 1 and count within the type asked for. Type 0 matches every type, so its
    // index 3 is the last extension added, the second 'colr'.
    const Case cases[] = {
        { 'colr', 1, noErr, std::string("nclc\0\1\0\1\0\1", 10) },
        { 'colr', 2, noErr, "second" },
        { 'colr', 3, codecExtensionNotFoundErr, "" },
        { 'rowb', 1, noErr, std::string("\0\0\0\20", 4) },
        { 0, 3, noErr, "second" },
        { 'gama', 1, codecExtensionNotFoundErr, "" },
    };
    for (const Case& c : cases) {
        Handle h = nullptr;
        EXPECT_EQ(GetImageDescriptionExtension(desc, &h, long(c.type), c.index), c.status);
        // A handle comes back only on success, and it is then the caller's to dispose of.
        if (c.status == noErr) {
            EXPECT_EQ(bytesOf(h), c.data);
            DisposeHandle(h);
        }
    }
    long count = 0;
    EXPECT_EQ(CountImageDescriptionExtensionType(desc, 'colr', &count), noErr);
    EXPECT_EQ(count, 2);

    // An atom that claims more than the description holds ends the walk.
    reinterpret_cast<UInt8*>(*desc)[86 + 18 + 3] = 0xFF;
    Handle h = nullptr;
    // The changed byte is the low byte of the 'rowb' size, which goes from 12 to 255 with only 26
    // bytes left. The second 'colr' lies behind it and is lost; the first lies before it and is
    // still found.
    EXPECT_EQ(GetImageDescriptionExtension(desc, &h, 'colr', 2), codecExtensionNotFoundErr);
    EXPECT_EQ(GetImageDescriptionExtension(desc, &h, 'colr', 1), noErr);
    DisposeHandle(h);
    DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST(ImageDescription, GammaIsAPropertyOfTheDescriptionClass)
{
    ImageDescriptionHandle desc = descriptionOf(k32ARGBPixelFormat, 4, 4, 16);
    Fixed gamma = 0;
    // A new description carries no gamma extension, and the read reports that instead of giving a
    // default.
    EXPECT_EQ(ICMImageDescriptionGetProperty(desc, 'idsc', 'gama', sizeof gamma, &gamma, nullptr),
        codecExtensionNotFoundErr);
    // In 16.16 these are about 2.2 and 2.222. With two different values, the second read cannot
    // pass on what the first round stored.
    for (Fixed value : { Fixed(0x00023333), Fixed(0x000238E4) }) {
        EXPECT_EQ(ICMImageDescriptionSetProperty(desc, 'idsc', 'gama', sizeof value, &value), noErr);
        ByteCount size = 0;
        EXPECT_EQ(ICMImageDescriptionGetProperty(desc, 'idsc', 'gama', sizeof gamma, &gamma, &size), noErr);
        EXPECT_EQ(gamma, value);
        EXPECT_EQ(size, sizeof(Fixed));
    }
    // Setting again replaces the one extension.
    long count = 0;
    CountImageDescriptionExtensionType(desc, 'gama', &count);
    EXPECT_EQ(count, 1);
    // Two bytes are too few for a Fixed. A wrong size and an unknown class give different errors.
    EXPECT_EQ(ICMImageDescriptionSetProperty(desc, 'idsc', 'gama', 2, &gamma), paramErr);
    EXPECT_EQ(ICMImageDescriptionSetProperty(desc, 'xxxx', 'gama', sizeof gamma, &gamma),
        kICMImageDescriptionPropertyNotFound);
    DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST(ImageDescription, FieldAndSpacingPropertiesAreSetAndRead)
{
    ImageDescriptionHandle desc = descriptionOf(k32ARGBPixelFormat, 4, 4, 16);
    UInt8 field[2] = {};
    UInt32 spacing[2] = {};
    EXPECT_EQ(ICMImageDescriptionGetProperty(desc, 'idsc', 'fiel', sizeof field, field, nullptr),
        codecExtensionNotFoundErr);
    EXPECT_EQ(ICMImageDescriptionGetProperty(desc, 'idsc', 'pasp', sizeof spacing, spacing, nullptr),
        codecExtensionNotFoundErr);
    // The first round adds both extensions and the second must replace them, so every value
    // differs between rounds except the second spacing number.
    for (int round = 0; round < 2; ++round) {
        const UInt8 newField[2] = { UInt8(2 - round), UInt8(round ? 14 : 9) };
        // Four different bytes in the second number show up any mistake in byte order.
        const UInt32 newSpacing[2] = { 640u + UInt32(round), 0x01020304u };
        ASSERT_EQ(ICMImageDescriptionSetProperty(desc, 'idsc', 'fiel', sizeof newField, newField), noErr);
        ASSERT_EQ(ICMImageDescriptionSetProperty(desc, 'idsc', 'pasp', sizeof newSpacing, newSpacing), noErr);
        EXPECT_EQ(ICMImageDescriptionGetProperty(desc, 'idsc', 'fiel', sizeof field, field, nullptr), noErr);
        EXPECT_EQ(
            ICMImageDescriptionGetProperty(desc, 'idsc', 'pasp', sizeof spacing, spacing, nullptr), noErr);
        EXPECT_EQ(std::memcmp(field, newField, 2), 0);
        EXPECT_EQ(spacing[0], newSpacing[0]);
        EXPECT_EQ(spacing[1], newSpacing[1]);
    }
    // One extension of each; the spacing is stored big-endian as movie files hold it.
    long count = 0;
    CountImageDescriptionExtensionType(desc, 'pasp', &count);
    EXPECT_EQ(count, 1);
    CountImageDescriptionExtensionType(desc, 'fiel', &count);
    EXPECT_EQ(count, 1);
    Handle stored = nullptr;
    ASSERT_EQ(GetImageDescriptionExtension(desc, &stored, 'pasp', 1), noErr);
    // 641 is 0x0281, left by the second round. The property calls above take and return the same
    // numbers in the host's order.
    EXPECT_EQ(bytesOf(stored), std::string("\x00\x00\x02\x81\x01\x02\x03\x04", 8));
    DisposeHandle(stored);
    // The size must be exactly the two bytes of the field data; four are refused even though the
    // property exists.
    EXPECT_EQ(ICMImageDescriptionSetProperty(desc, 'idsc', 'fiel', 4, field), paramErr);
    EXPECT_EQ(ICMImageDescriptionSetProperty(desc, 'idsc', 'encw', 4, spacing),
        kICMImageDescriptionPropertyNotFound);
    DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST(PixelFormats, BuiltInFormatsAreFixedAndCallersFormatsJoin)
{
    ICMPixelFormatInfo info {};
    // The caller states the structure's size before passing it in.
    info.size = sizeof info;
    // The plain numbers are format codes and not depths: format 40 has 8 bits a pixel.
    const std::pair<OSType, SInt16> builtIn[] = { { 32, 32 }, { '2vuy', 16 }, { 'r408', 32 }, { 'RGBA', 32 },
        { 'b64a', 64 }, { 'v408', 32 }, { 'y420', 8 }, { 40, 8 } };
    for (auto [format, bits] : builtIn) {
        EXPECT_EQ(ICMGetPixelFormatInfo(format, &info), noErr);
        EXPECT_EQ(info.bitsPerPixel[0], bits);
        // Even the values just read cannot be written back, so a built-in entry cannot be
        // replaced.
        EXPECT_EQ(ICMSetPixelFormatInfo(format, &info), paramErr);
    }
    EXPECT_EQ(ICMGetPixelFormatInfo('tsT1', &info), paramErr);
    ICMPixelFormatInfo mine {};
    mine.size = sizeof mine;
    mine.bitsPerPixel[0] = 48;
    // Nothing here takes the format out again, so later code in the same process should not count
    // on 'tsT1' being unknown.
    EXPECT_EQ(ICMSetPixelFormatInfo('tsT1', &mine), noErr);
    EXPECT_EQ(ICMGetPixelFormatInfo('tsT1', &info), noErr);
    EXPECT_EQ(info.bitsPerPixel[0], 48);
    mine.size = 96;
    // 'tsT2' has not been registered, so the refusal comes from the stated size and not from a
    // clash of formats.
    EXPECT_EQ(ICMSetPixelFormatInfo('tsT2', &mine), paramErr);
}
