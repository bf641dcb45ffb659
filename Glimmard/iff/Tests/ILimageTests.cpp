// The tiled image file: its header and attributes, writing by lines and tiles, reading tiles in
// any order (from a pipe too), conversions between depths, and refused files.

#include "FLerror.h"
#include "FLsfile.h"
#include "ILimage.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

// Puts the high byte first, so 0x0102 gives 01 02. The casts keep the low 16 bits of a larger
// value. Building from a list of characters keeps zero bytes, which a C string would end at.
std::string be16(unsigned value)
{
    return { char(value >> 8), char(value) };
}

// Same order for four bytes: 0x10000 gives 00 01 00 00. A negative number converted to unsigned
// comes out in two's complement.
std::string be32(std::uint32_t value)
{
    return { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
}

// The id must have at least four characters, as exactly four are read from it.
std::string chunk(const char* id, const std::string& data)
{
    // The size field counts the data without its padding.
    std::string out = std::string(id, 4) + be32(std::uint32_t(data.size())) + data;
    // Pads the whole block with zeros to a multiple of four: ten bytes of data make 4 + 4 + 10 =
    // 18, and (18 + 3) / 4 * 4 gives 20. Without this the next block would start off the boundary.
    out.resize((out.size() + 3) / 4 * 4, '\0');
    return out;
}

// The size also counts the four bytes of the type, so 40 bytes of content give 44. No padding is
// added, since content made by chunk is already a multiple of four long.
std::string group(const char* type, const std::string& content)
{
    return "FOR4" + be32(std::uint32_t(content.size() + 4)) + std::string(type, 4) + content;
}

// Defaults describe a valid 2 by 2 image with colour and alpha, one byte a channel and one tile. A
// test changes just the field it is about, so a refusal can be put down to that field.
struct HeaderFields {
    std::uint32_t width = 2, height = 2, flags = 3;
    unsigned bytesMinusOne = 0, tiles = 1;
    std::uint32_t compression = 0;
    std::size_t length = 32;
};

// The fields add up to 32 bytes, with the origin (7, 9) in the last eight. Resizing to a smaller
// length cuts from the end, so a length of 24 drops exactly the origin; the block's size field
// follows the shortened data.
std::string tbhd(const HeaderFields& h)
{
    std::string data = be32(h.width) + be32(h.height) + be16(1) + be16(1) + be32(h.flags)
        + be16(h.bytesMinusOne) + be16(h.tiles) + be32(h.compression) + be32(7) + be32(9);
    data.resize(h.length);
    return chunk("TBHD", data);
}

// The rectangle comes before the pixel data as four 16-bit numbers. Both corners are inclusive, so
// 0, 0, 0, 0 is a tile of one pixel.
std::string tile(const char* id, int x0, int y0, int x1, int y1, const std::string& data)
{
    return chunk(
        id, be16(unsigned(x0)) + be16(unsigned(y0)) + be16(unsigned(x1)) + be16(unsigned(y1)) + data);
}

// Gives each test a scratch directory for its files, along with helpers that save hand-built
// bytes, make a test picture and read an image back line by line.
class ILimageTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }

    // The stream is a temporary and closes at the end of its statement, so the file is complete
    // when the path is returned. Binary mode keeps the bytes as they are on platforms that
    // translate line ends.
    std::string save(const std::string& name, const std::string& bytes) const
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // An 8-bit RGBA image whose pixel (x, y) is (x, y, x + y, 255) as R, G, B, A.
    static std::vector<unsigned char> gradient(int width, int height)
    {
        std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &pixels[(std::size_t(y) * width + x) * 4];
                // In memory the channels lie as A, B, G, R, the reverse of the order named above.
                // All four depend on position or are fixed, so swapped channels, rows or columns
                // show up in a comparison.
                p[0] = 255, p[1] = static_cast<unsigned char>(x + y), p[2] = static_cast<unsigned char>(y),
                p[3] = static_cast<unsigned char>(x);
            }
        return pixels;
    }

    // Rows are packed without gaps, and bytes is the size of one channel, so a row takes width * 4
    // * bytes. A failed line is reported with its number and the loop goes on, leaving zeros in
    // that row.
    static std::vector<unsigned char> readAll(ILimage& image, int width, int height, int bytes = 1)
    {
        std::vector<unsigned char> pixels(std::size_t(width) * height * 4 * bytes);
        for (int y = 0; y < height; ++y)
            EXPECT_EQ(image.readLine(&pixels[std::size_t(y) * width * 4 * bytes], nullptr, nullptr), 0)
                << "line " << y << ": " << image.errorText();
        return pixels;
    }

    lwtest::ScratchDir m_scratch;
};

TEST_F(ILimageTest, HeaderBlocksAreWrittenInOrder)
{
    const std::string file = path("two.iff");
    {
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_TRUE(image.isOpen());
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 2, 2), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kOrigin, 7, -9), 0);
        // One row of two pixels at four bytes each; it is written twice to fill the height of 2.
        const unsigned char pixels[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        ASSERT_EQ(image.writeLine(pixels, nullptr, nullptr), 0);
        ASSERT_EQ(image.writeLine(pixels, nullptr, nullptr), 0);
        // The file has to be closed before xxd reads it, because the sizes in its headers are
        // patched in after the data.
        ASSERT_EQ(image.close(), 0);
    }
    std::string hex = lwtest::commandOutput("xxd -p '" + file + "'");
    // xxd breaks its output into lines. With the breaks gone, byte n of the file sits at digit 2 *
    // n, which the fixed offsets below rely on.
    std::erase(hex, '\n');
    // FOR4 <size> CIMG, FVER 1.0, TBHD: 2 × 2, aspect 1:1, colour and alpha, 1 byte, 1 tile, RLE,
    // origin (7, -9).
    EXPECT_EQ(hex.substr(0, 8), "464f5234");
    // Digit 16 is byte 8, behind the group's id and size. The size itself, digits 8 to 15, is not
    // compared.
    EXPECT_EQ(hex.substr(16, 8), "43494d47");
    EXPECT_EQ(hex.substr(24, 24),
        "4656455200000004"
        "00010000");
    // Digit 48 is byte 24, after the 12 bytes of group header and the 12 of FVER. The 80 digits
    // are 8 bytes of block header and 32 of data. The origin's -9 is stored in two's complement as
    // fffffff7.
    EXPECT_EQ(hex.substr(48, 80),
        "5442484400000020"
        "00000002"
        "00000002"
        "0001"
        "0001"
        "00000003"
        "0000"
        "0001"
        "00000001"
        "00000007"
        "fffffff7");
    // Byte 64, straight after TBHD: 24 + 40 = 64.
    EXPECT_EQ(hex.substr(128, 8), "464c4453");
    // Turns an id into hex digits and returns where it first occurs in the dump. A missing id
    // gives npos, the largest value, so it fails as the left side of a less-than check.
    const auto at = [&](const char* text) {
        std::string id;
        for (const char* c = text; *c; ++c) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", unsigned(static_cast<unsigned char>(*c)));
            id += two;
        }
        return hex.find(id);
    };
    EXPECT_LT(at("FLDS"), at("AUTH"));
    EXPECT_LT(at("AUTH"), at("DATE"));
    EXPECT_LT(at("DATE"), at("TBMP"));
    EXPECT_LT(at("TBMP"), at("RGBA"));
    EXPECT_EQ(at("GEND"), std::string::npos) << "sizes patched, no stream markers";
}

TEST_F(ILimageTest, AutomaticTileSizes)
{
    // The tile count is the columns times the rows of tiles, both rounded up. For 5000 by 100 with
    // 256 by 64 tiles that is 20 * 2 = 40; for 1000 by 5000 with 512 by 128 it is 2 * 40 = 80.
    struct Case {
        int width, height, tileWidth, tileHeight, tiles;
    };
    const Case cases[] = { { 5000, 100, 256, 64, 40 }, { 1000, 5000, 512, 128, 80 }, { 100, 70, 64, 64, 4 },
        { 10000, 10, 1024, 32, 10 }, { 32768, 32768, 2048, 32, 16384 } };
    for (const Case& c : cases) {
        ILimage image(path("sizes.iff").c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, c.width, c.height), 0);
        int w = 0, h = 0, tiles = 0;
        // The sizes can be asked for as soon as the image size is set, before any pixels are
        // written.
        ASSERT_EQ(image.getAttribute(ILimage::kTileSize, &w, &h), 0);
        ASSERT_EQ(image.getAttribute(ILimage::kTileCount, &tiles), 0);
        EXPECT_EQ(w, c.tileWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.tileHeight) << c.width << "x" << c.height;
        EXPECT_EQ(tiles, c.tiles) << c.width << "x" << c.height;
    }
    // An explicit size giving 32768 tiles or more gives way to the automatic one.
    ILimage image(path("explicit.iff").c_str(), "w", FLfile::NameKind::PlainPath);
    ASSERT_EQ(image.setAttribute(ILimage::kSize, 32768, 32768), 0);
    // Tiles of 16 by 16 would make 2048 * 2048, over four million, far beyond what the 16-bit
    // count in TBHD can hold. The call still returns 0; the replacement shows only when the size
    // is read back.
    ASSERT_EQ(image.setAttribute(ILimage::kTileSize, 16, 16), 0);
    int w = 0, h = 0;
    ASSERT_EQ(image.getAttribute(ILimage::kTileSize, &w, &h), 0);
    EXPECT_EQ(w, 2048);
}

TEST_F(ILimageTest, RefusedSizesAndHeaders)
{
    ILimage writer(path("w.iff").c_str(), "w", FLfile::NameKind::PlainPath);
    // Values on both sides of the accepted range: 32768 is taken in the test above, while 32769,
    // zero and a negative side are refused.
    for (int side : { 0, 32769, -1 }) {
        EXPECT_EQ(writer.setAttribute(ILimage::kSize, side, 10), -1);
        EXPECT_EQ(writer.errorCode(), ILimage::kBadImageSize);
        EXPECT_NE(std::string(writer.errorText()).find("bad image size"), std::string::npos);
    }
    EXPECT_EQ(writer.setAttribute(ILimage::kAuxChannels, 2, 3), -1);
    EXPECT_NE(std::string(writer.errorText()).find("bad pixel format"), std::string::npos);

    struct Case {
        const char* name;
        std::string blocks;
        const char* text; // none: opens and reads
    };
    HeaderFields wide, noTiles, badBytes, zeroHeight;
    wide.width = 32769;
    noTiles.tiles = 0;
    badBytes.bytesMinusOne = 2;
    zeroHeight.height = 0;
    // Each entry spoils one thing. The TBHD past the group announces 32 bytes where ten remain
    // before the group ends, and the field list carries the number 900 in a block of just eight
    // bytes. The codec case builds its header in a lambda because it needs one changed field in
    // the middle of an expression.
    const Case cases[] = {
        { "width 32769", tbhd(wide), "bad image size" },
        { "height 0", tbhd(zeroHeight), "bad image size" },
        { "tile count 0", tbhd(noTiles), "wrong tile count" },
        { "3 bytes a channel", tbhd(badBytes), "bad pixel format" },
        { "no TBHD", chunk("FVER", be32(0x10000)), "no header" },
        { "TBHD past the group", std::string("TBHD") + be32(32) + std::string(10, '\0'), "corrupted" },
        { "bad field list", tbhd(HeaderFields()) + chunk("FLDS", be32(0x41555801) + be32(900)),
            "bad field format" },
        { "unknown codec", tbhd([] {
             HeaderFields h;
             h.compression = 9;
             return h;
         }()),
            "unknown compressor" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = save("bad.iff", group("CIMG", c.blocks));
        ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
        // Opening succeeds in all these cases, as the file does begin like an image. The fault is
        // reported by the request for the size.
        ASSERT_TRUE(image.isOpen());
        int w = 0, h = 0;
        EXPECT_EQ(image.getAttribute(ILimage::kSize, &w, &h), -1);
        EXPECT_NE(std::string(image.errorText()).find(c.text), std::string::npos) << image.errorText();
    }
    // A file that ends inside its header; the group's size was never patched.
    const std::string cut = save("cut.iff",
        "FOR4" + be32(0x80000002) + "CIMG" + std::string("TBHD") + be32(32) + std::string(10, '\0'));
    // The stored group size is not a real length, so the end of the group cannot expose the fault
    // as it does for the corrupted case above. The end of the file does, ten bytes into a 32-byte
    // header, and the message differs accordingly.
    ILimage truncated(cut.c_str(), "r", FLfile::NameKind::PlainPath);
    int w = 0, h = 0;
    EXPECT_EQ(truncated.getAttribute(ILimage::kSize, &w, &h), -1);
    EXPECT_NE(std::string(truncated.errorText()).find("truncated header"), std::string::npos)
        << truncated.errorText();
    // Not an image at all.
    const std::string text = save("x.txt", "plain words, no image here" + std::string(40, 'x'));
    // Without a known start the open itself fails, unlike the bad headers above, and the reason
    // can still be read from the closed image.
    ILimage image(text.c_str(), "r", FLfile::NameKind::PlainPath);
    EXPECT_FALSE(image.isOpen());
    EXPECT_NE(std::string(image.errorText()).find("unknown image format"), std::string::npos);
    // An image of another format goes to its converter, which this library does not have.
    const std::string png = save("x.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x'));
    // The first eight bytes are the PNG signature, so the format is recognised and the message is
    // about the converter, not an unknown format.
    ILimage other(png.c_str(), "r", FLfile::NameKind::PlainPath);
    EXPECT_FALSE(other.isOpen());
    EXPECT_NE(std::string(other.errorText()).find("plugin not installed"), std::string::npos)
        << other.errorText();
}

TEST_F(ILimageTest, ShortHeaderLeavesTheOriginAtZero)
{
    HeaderFields h;
    // Twenty-four bytes end just before the origin, while tbhd would otherwise have stored 7 and 9
    // there.
    h.length = 24;
    const std::string file = save("short.iff", group("CIMG", tbhd(h)));
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    // The origin variables start at -1, so the zeros checked below must have come from
    // getAttribute.
    int x = -1, y = -1, w = 0, hh = 0;
    ASSERT_EQ(image.getAttribute(ILimage::kSize, &w, &hh), 0);
    ASSERT_EQ(image.getAttribute(ILimage::kOrigin, &x, &y), 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(ILimageTest, AttributesWrittenAreReadBack)
{
    const std::string file = path("attributes.iff");
    const int window[4] = { 1, 2, 3, 4 };
    {
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 3, 2), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kAspect, 4, 3), 0);
        // Flags can be set repeatedly before the header is written, and the last call counts:
        // nothing of 0xFFFF remains beyond what the next line asks for.
        ASSERT_EQ(image.setAttribute(ILimage::kFlags, 0xFFFF), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kFlags, int(ILimage::kColour | ILimage::kAlpha)), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kBytesPerChannel, 2), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kCompression, 3, 0, -1), 0);
        // A refused codec leaves the earlier choice in place, which the 3 read back below
        // confirms.
        EXPECT_EQ(image.setAttribute(ILimage::kCompression, 12, -1, -1), -1);
        ASSERT_EQ(image.setAttribute(ILimage::kOrigin, -5, 6), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kVersion, 2, 1), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kRawField, 0x58595A04u, 4, "abcd"), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kValueRange, -1.5, 2.5), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kFormatName, "stills"), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kDataWindow, window), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kSPC, 77), 0);
        // A negative pixel aspect is accepted here without an error but comes back as 1.0 below.
        ASSERT_EQ(image.setAttribute(ILimage::kPixelAspect, -2.0), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kOrientation, 1), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kAuxChannels, 0, 0), 0);
        EXPECT_EQ(image.setAttribute(99, 1), -1);
        EXPECT_EQ(image.errorCode(), ILimage::kUnknownAttribute);
        // Three pixels of four channels, held in 16-bit values to match the two bytes a channel
        // set above.
        std::vector<std::uint16_t> line(3 * 4, 0x1234);
        ASSERT_EQ(image.writeLine(line.data(), nullptr, nullptr), 0);
        // The first writeLine has put the header into the file, so attributes stored there can no
        // longer change. All settings must therefore come before the first line.
        EXPECT_EQ(image.setAttribute(ILimage::kOrigin, 0, 0), -1);
        EXPECT_NE(std::string(image.errorText()).find("header already written"), std::string::npos);
        // Fills the second and last row. The image is then closed by its destructor at the end of
        // the block, before the file is opened for reading.
        ASSERT_EQ(image.writeLine(line.data(), nullptr, nullptr), 0);
    }
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(image.getAttribute(ILimage::kSize, &a, &b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(3, 2));
    ASSERT_EQ(image.getAttribute(ILimage::kAspect, &a, &b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(4, 3));
    ASSERT_EQ(image.getAttribute(ILimage::kFlags, &a), 0);
    // The client set 0x0003; the writer itself added 0x0100, the mark for rows stored top first.
    EXPECT_EQ(a, 0x0103) << "colour, alpha and top-down";
    ASSERT_EQ(image.getAttribute(ILimage::kBytesPerChannel, &a), 0);
    EXPECT_EQ(a, 2);
    ASSERT_EQ(image.getAttribute(ILimage::kCompression, &a, &b, &c), 0);
    EXPECT_EQ(a, 3);
    ASSERT_EQ(image.getAttribute(ILimage::kOrigin, &a, &b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(-5, 6));
    ASSERT_EQ(image.getAttribute(ILimage::kVersion, &a, &b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(2, 1));
    int size = 0;
    void* data = nullptr;
    // Hands back a pointer to the stored bytes along with their number; nothing is copied into a
    // buffer of the caller. The field is found by the same id it was written with, and an id that
    // was not written gives -1.
    ASSERT_EQ(image.getAttribute(ILimage::kRawField, 0x58595A04u, &size, &data), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
    EXPECT_EQ(image.getAttribute(ILimage::kRawField, 0x51515104u, &size, &data), -1);
    double low = 0, high = 0;
    ASSERT_EQ(image.getAttribute(ILimage::kValueRange, &low, &high), 0);
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(-1.5, 2.5));
    const char* name = nullptr;
    ASSERT_EQ(image.getAttribute(ILimage::kFormatName, &name), 0);
    EXPECT_STREQ(name, "stills");
    ASSERT_EQ(image.getAttribute(ILimage::kDataWindow, &a, &b, &c, &d), 0);
    EXPECT_EQ((std::vector<int> { a, b, c, d }), (std::vector<int> { 1, 2, 3, 4 }));
    ASSERT_EQ(image.getAttribute(ILimage::kSPC, &a), 0);
    EXPECT_EQ(a, 77);
    double aspect = 0;
    ASSERT_EQ(image.getAttribute(ILimage::kPixelAspect, &aspect), 0);
    // The value written was -2.0.
    EXPECT_EQ(aspect, 1.0);
    ASSERT_EQ(image.getAttribute(ILimage::kOrientation, &a), 0);
    EXPECT_EQ(a, 1);
    ASSERT_EQ(image.getAttribute(ILimage::kAuxChannels, &a, &b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(0, 0));
    // Write-only attributes are ignored on a reader.
    EXPECT_EQ(image.setAttribute(ILimage::kSize, 9, 9), 0);
    ASSERT_EQ(image.getAttribute(ILimage::kSize, &a, &b), 0);
    EXPECT_EQ(a, 3);
    // The pixels come back, top row first as written.
    std::vector<std::uint16_t> line(3 * 4);
    ASSERT_EQ(image.readLine(line.data(), nullptr, nullptr), 0);
    EXPECT_EQ(line, std::vector<std::uint16_t>(12, 0x1234));
}

TEST_F(ILimageTest, DefaultsWithoutFields)
{
    struct Case {
        std::uint32_t version;
        unsigned bytesMinusOne;
        const char* name;
        double maximum;
    };
    // The maximum is the top value of the depth: 255 for one byte, 65535 for two, and 1.0 for four
    // bytes, which hold floats.
    const Case cases[]
        = { { 0x10000, 0, "Compozo", 255.0 }, { 0, 1, "Explore", 65535.0 }, { 1, 3, "FL/IFF", 1.0 } };
    for (const Case& c : cases) {
        HeaderFields h;
        h.bytesMinusOne = c.bytesMinusOne;
        const std::string file
            = save("defaults.iff", group("CIMG", chunk("FVER", be32(c.version)) + tbhd(h)));
        ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
        const char* name = nullptr;
        // Both start at values that none of the cases expects, so an untouched variable fails the
        // checks.
        double low = -1, high = 0;
        ASSERT_EQ(image.getAttribute(ILimage::kFormatName, &name), 0);
        ASSERT_EQ(image.getAttribute(ILimage::kValueRange, &low, &high), 0);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(low, 0.0);
        EXPECT_EQ(high, c.maximum);
        int x = 0, y = 0, w = 0, hh = 0;
        // With no window stored in the file, the window takes the width of the image, 2.
        ASSERT_EQ(image.getAttribute(ILimage::kDataWindow, &x, &y, &w, &hh), 0);
        EXPECT_EQ(w, 2);
    }
}

TEST_F(ILimageTest, ErrorTexts)
{
    // No file is opened: an image without one can still hold an error.
    ILimage image;
    const std::pair<int, const char*> cases[] = { { 1, "empty file" }, { 8, "function not yet implemented" },
        { 12, "arguments dont match the declared number of channels" },
        { 17, "mixed scanline and tile IO modes" }, { 20, "endline call not preceeded by bgnline" },
        { 26, "no pixel data" } };
    for (const auto& [code, text] : cases) {
        // Sets the image's own error and the library-wide one together, so callers that have no
        // image at hand can still get the text from FLerrorText.
        image.setError(code);
        EXPECT_EQ(image.errorCode(), code);
        EXPECT_NE(std::string(image.errorText()).find(text), std::string::npos) << image.errorText();
        EXPECT_NE(std::string(FLerrorText()).find(text), std::string::npos);
    }
}

// The rectangles of the colour tiles of a file, in file order.
std::vector<std::vector<int>> tileRectangles(const std::string& file)
{
    // Reads the block structure directly instead of through ILimage, so the layout on disk is
    // checked independently of the image reader.
    FLsfile blocks(file.c_str(), "r", FLfile::NameKind::PlainPath);
    std::vector<std::vector<int>> rectangles;
    // A file without a pixel group gives an empty list, not an error.
    if (blocks.findBlock('FOR4', 'TBMP') != 0)
        return rectangles;
    for (;;) {
        FLid4 id = 0;
        std::uint32_t size = 0;
        // A header that opens a block makes the depth grow. If it stays the same there was no
        // further block in the group, and the loop ends.
        const int depth = blocks.depth();
        if (blocks.readHeader(&id, &size, nullptr) != 0 || id == 0 || blocks.depth() == depth)
            break;
        unsigned char header[8];
        // Just colour tiles count. Their first eight bytes are the corners x0, y0, x1, y1, high
        // byte first: 00 63 gives 0 << 8 | 99 = 99.
        if (id == 'RGBA' && blocks.read(header, 8) == 8)
            rectangles.push_back({ header[0] << 8 | header[1], header[2] << 8 | header[3],
                header[4] << 8 | header[5], header[6] << 8 | header[7] });
        // Leaves the block whether or not all of it was read, which skips the pixel data and puts
        // the reader at the next header.
        blocks.endBlock();
    }
    return rectangles;
}

TEST_F(ILimageTest, LinesAreWrittenAsBandsOfTiles)
{
    const std::string file = path("bands.iff");
    const auto pixels = gradient(100, 70);
    {
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 100, 70), 0);
        // The automatic tile size for 100 by 70 is 64 by 64, so lines are held back until a band
        // of 64 is complete. The last band has just 70 - 64 = 6 lines and goes out when the image
        // is full.
        for (int y = 0; y < 70; ++y) {
            ASSERT_EQ(image.writeLine(&pixels[std::size_t(y) * 400], nullptr, nullptr), 0);
            // Two tiles when line 64 ends, two more at the last line.
            const int expected = y < 63 ? 0 : y < 69 ? 2 : 4;
            EXPECT_EQ(image.tilesWritten(), expected) << "after line " << y;
        }
        EXPECT_EQ(image.tilesWritten(), 4);
        // The 71st line is refused, and the endline that follows has no open line to end.
        EXPECT_EQ(image.writeLine(pixels.data(), nullptr, nullptr), -1);
        EXPECT_NE(std::string(image.errorText()).find("too many lines"), std::string::npos);
        EXPECT_EQ(image.endline(), -1);
        EXPECT_EQ(image.errorCode(), ILimage::kEndWithoutBegin);
    }
    const std::vector<std::vector<int>> expected
        = { { 0, 0, 63, 63 }, { 64, 0, 99, 63 }, { 0, 64, 63, 69 }, { 64, 64, 99, 69 } };
    EXPECT_EQ(tileRectangles(file), expected);

    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    EXPECT_EQ(readAll(image, 100, 70), pixels);
    // Reading past the last line fails with the same code as writing past it.
    EXPECT_EQ(image.readLine(std::vector<unsigned char>(400).data(), nullptr, nullptr), -1);
    EXPECT_EQ(image.errorCode(), ILimage::kTooManyLines);
}

TEST_F(ILimageTest, DirectTilesNeedACount)
{
    const std::string file = path("direct.iff");
    const auto pixels = gradient(8, 8);
    ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
    ASSERT_EQ(image.setAttribute(ILimage::kSize, 8, 8), 0);
    // The header comes before the tiles in the file and carries their number, so writing tiles
    // directly cannot start before the count is known.
    EXPECT_EQ(image.writeTile(0, 0, 7, 7, pixels.data(), nullptr, nullptr, 8), -1);
    EXPECT_NE(std::string(image.errorText()).find("unknown number of tiles"), std::string::npos);
    ILimage counted(path("counted.iff").c_str(), "w", FLfile::NameKind::PlainPath);
    ASSERT_EQ(counted.setAttribute(ILimage::kSize, 8, 8), 0);
    ASSERT_EQ(counted.setAttribute(ILimage::kTileCount, 1), 0);
    EXPECT_EQ(counted.writeTile(0, 0, 7, 7, pixels.data(), nullptr, nullptr, 8), 0);
    // The one announced tile is already written, so a second would contradict the stored count.
    EXPECT_EQ(counted.writeTile(0, 0, 7, 7, pixels.data(), nullptr, nullptr, 8), -1);
    EXPECT_NE(std::string(counted.errorText()).find("too many tiles"), std::string::npos);
    // Once tiles have been written directly, lines are refused: the two ways of writing do not mix
    // in one image.
    EXPECT_EQ(counted.writeLine(pixels.data(), nullptr, nullptr), -1);
    EXPECT_EQ(counted.errorCode(), ILimage::kMixedModes);
}

TEST_F(ILimageTest, DepthArgumentBeforeAndAfterTheHeader)
{
    const std::vector<unsigned char> colour(16, 9);
    const std::vector<float> depth(4, 0.25f);
    ILimage after(path("after.iff").c_str(), "w", FLfile::NameKind::PlainPath);
    ASSERT_EQ(after.setAttribute(ILimage::kSize, 4, 2), 0);
    // Writes the header at once, with no depth flag in it. The depth argument that comes later
    // contradicts what is already in the file.
    ASSERT_EQ(after.syncHeader(), 0);
    EXPECT_EQ(after.writeLine(colour.data(), depth.data(), nullptr), -1);
    EXPECT_EQ(after.errorCode(), ILimage::kArgumentsMismatch);

    const std::string file = path("before.iff");
    {
        ILimage before(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(before.setAttribute(ILimage::kSize, 4, 2), 0);
        // Here the header is still unwritten, so the depth argument of the first line adds the
        // depth flag before the header goes out. The flag then turns up in the reader without
        // having been set by hand.
        ASSERT_EQ(before.writeLine(colour.data(), depth.data(), nullptr), 0);
        ASSERT_EQ(before.writeLine(colour.data(), depth.data(), nullptr), 0);
    }
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    int flags = 0;
    ASSERT_EQ(image.getAttribute(ILimage::kFlags, &flags), 0);
    EXPECT_TRUE(flags & ILimage::kDepth);
    std::vector<unsigned char> colourBack(16);
    std::vector<float> depthBack(4);
    ASSERT_EQ(image.readLine(colourBack.data(), depthBack.data(), nullptr), 0);
    EXPECT_EQ(colourBack, colour);
    EXPECT_EQ(depthBack, depth);
}

TEST_F(ILimageTest, DepthConversionsAndChannelCompletion)
{
    // One pixel goes through a file of one depth and is read at another. The flags say which
    // channels the file holds: 1 is colour, 2 is alpha, 3 is both and 0 is grey alone.
    struct Case {
        const char* name;
        int fileBytes, flags;
        std::vector<float> written; // one pixel, A, B, G, R as floats of the file's depth
        int clientBytes;
        std::vector<double> read;
    };
    // Integers divide by their maximum to become floats, so 51 / 255 = 0.2. Floats are cut to
    // 0..1, scaled and rounded: 0.5 * 255 = 127.5 gives 128, and 0.25 * 65535 gives 16384. Going
    // from 8 to 16 bits multiplies by 257, while the way back just drops the low byte. Grey takes
    // the third channel, 77, and copies it to all colours; a missing alpha becomes full.
    const Case cases[] = {
        { "8-bit as float", 1, 3, { 255, 0, 128, 51 }, 4, { 1.0, 0.0, 128 / 255.0, 0.2 } },
        { "float as 8-bit", 4, 3, { 1.5f, -0.5f, 0.5f, 1.0f }, 1, { 255, 0, 128, 255 } },
        { "float as 16-bit", 4, 3, { 0.25f, 0.0f, 1.0f, 2.0f }, 2, { 16384, 0, 65535, 65535 } },
        { "16-bit as 8-bit keeps the high byte", 2, 3, { 0x12FF, 0xFF00, 0x0001, 0x8080 }, 1,
            { 0x12, 0xFF, 0x00, 0x80 } },
        { "8-bit as 16-bit", 1, 3, { 1, 2, 255, 0 }, 2, { 257, 514, 65535, 0 } },
        { "grey without alpha", 1, 0, { 0, 0, 77, 0 }, 1, { 255, 77, 77, 77 } },
        { "grey with alpha as float", 1, 2, { 51, 0, 255, 0 }, 4, { 0.2, 1.0, 1.0, 1.0 } },
        { "colour without alpha", 1, 1, { 0, 1, 2, 3 }, 1, { 255, 1, 2, 3 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("depth.iff");
        {
            ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
            ASSERT_EQ(image.setAttribute(ILimage::kSize, 1, 1), 0);
            ASSERT_EQ(image.setAttribute(ILimage::kFlags, c.flags), 0);
            ASSERT_EQ(image.setAttribute(ILimage::kBytesPerChannel, c.fileBytes), 0);
            // Large enough for four channels at the widest depth, four bytes each.
            unsigned char pixel[16] = {};
            // Values are copied bytewise, since a character buffer need not be aligned for wider
            // types.
            for (int i = 0; i < 4; ++i) {
                if (c.fileBytes == 1)
                    pixel[i] = static_cast<unsigned char>(c.written[i]);
                else if (c.fileBytes == 2) {
                    const auto v = static_cast<std::uint16_t>(c.written[i]);
                    std::memcpy(pixel + 2 * i, &v, 2);
                } else
                    std::memcpy(pixel + 4 * i, &c.written[i], 4);
            }
            ASSERT_EQ(image.writeLine(pixel, nullptr, nullptr), 0);
        }
        ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
        // On a reader this sets the depth in which pixels are delivered; the file's own depth
        // stays as it was written.
        ASSERT_EQ(image.setAttribute(ILimage::kBytesPerChannel, c.clientBytes), 0);
        unsigned char pixel[16] = {};
        ASSERT_EQ(image.readLine(pixel, nullptr, nullptr), 0) << image.errorText();
        for (int i = 0; i < 4; ++i) {
            double value = 0;
            if (c.clientBytes == 1)
                value = pixel[i];
            else if (c.clientBytes == 2) {
                std::uint16_t v;
                std::memcpy(&v, pixel + 2 * i, 2);
                value = v;
            } else {
                float f;
                std::memcpy(&f, pixel + 4 * i, 4);
                value = f;
            }
            EXPECT_NEAR(value, c.read[i], 1e-6) << "channel " << i;
        }
    }
}

TEST_F(ILimageTest, SplitSixteenBitTilesAreJoined)
{
    HeaderFields h;
    h.width = 1;
    h.height = 1;
    // Adds 0x2000 to colour and alpha. In such a file a channel is one byte per tile, and the RGBA
    // and RGB2 tiles of the same rectangle together give 16 bits.
    h.flags = 0x2003;
    h.bytesMinusOne = 0;
    // Pack tiles of one pixel, channels A, B, G, R: high parts, then low parts.
    const std::string high = std::string("\x0A\x80\x10\x00", 4), low = std::string("\xBC\x11\x22\x01", 4);
    const std::string file = save("split.iff",
        group(
            "CIMG", tbhd(h) + group("TBMP", tile("RGBA", 0, 0, 0, 0, high) + tile("RGB2", 0, 0, 0, 0, low))));
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    std::uint16_t pixel[4] = {};
    ASSERT_EQ(image.readLine(pixel, nullptr, nullptr), 0) << image.errorText();
    // The joined alpha is 0x0ABC. Shifted left by four with its top digit repeated below, it
    // becomes 0xABCA, and 0x0001 becomes 0x0010 the same way. 0x8011 is negative as a signed
    // number and gives 0, while 0x1022 lies above 0x0FFF and gives the maximum.
    EXPECT_EQ(pixel[0], 0xABCA);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0xFFFF);
    EXPECT_EQ(pixel[3], 0x0010);
}

TEST_F(ILimageTest, LegacyFilesReadPackValuesLittleEndian)
{
    HeaderFields h;
    h.width = 1;
    h.height = 1;
    h.bytesMinusOne = 1;
    // The first two bytes, 12 34, are the alpha channel: 0x1234 with the high byte first and
    // 0x3412 with the low byte first. The cases show that low-first needs both version 2.0 and no
    // AUTH block; either an author or version 1.0 brings back the usual order.
    const std::string values = std::string("\x12\x34\x00\x01\x00\x02\x00\x03", 8);
    const std::string tiles = group("TBMP", tile("RGBA", 0, 0, 0, 0, values));
    const std::pair<std::string, std::uint16_t> cases[] = {
        { chunk("FVER", be32(0x20000)) + tbhd(h), 0x3412 },
        { chunk("FVER", be32(0x20000)) + chunk("AUTH", "someone") + tbhd(h), 0x1234 },
        { chunk("FVER", be32(0x10000)) + tbhd(h), 0x1234 },
    };
    for (const auto& [blocks, alpha] : cases) {
        const std::string file = save("legacy.iff", group("CIMG", blocks + tiles));
        ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
        std::uint16_t pixel[4] = {};
        ASSERT_EQ(image.readLine(pixel, nullptr, nullptr), 0) << image.errorText();
        EXPECT_EQ(pixel[0], alpha);
    }
}

TEST_F(ILimageTest, TilesInAnyOrderReadThroughAPipe)
{
    // Bands written top first, so the bottom band, read first, comes last.
    const std::string file = path("pipe.iff");
    const auto pixels = gradient(40, 20);
    {
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 40, 20), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kTileSize, 16, 8), 0);
        // Three columns of 16 cover a width of 40 and three rows of 8 a height of 20, hence 9
        // tiles.
        ASSERT_EQ(image.setAttribute(ILimage::kTileCount, 9), 0);
        for (int y0 = 16; y0 >= 0; y0 -= 8)
            for (int x0 = 0; x0 < 40; x0 += 16)
                ASSERT_EQ(image.writeTile(x0, y0, std::min(x0 + 15, 39), std::min(y0 + 7, 19),
                              &pixels[(std::size_t(y0) * 40 + x0) * 4], nullptr, nullptr, 40),
                    0)
                    << image.errorText();
    }
    for (const std::string& name : { file, "|cat '" + file + "'" }) {
        SCOPED_TRACE(name);
        // Opened without PlainPath, so that a leading bar is taken as a command instead of as part
        // of a file name.
        ILimage image(name.c_str(), "r");
        ASSERT_TRUE(image.isOpen());
        EXPECT_EQ(readAll(image, 40, 20), pixels);
    }
    // Written to a pipe: sizes become end markers and the tiles are stored as Pack.
    const std::string piped = path("piped.iff");
    {
        const std::string command = "|cat > '" + piped + "'";
        ILimage image(command.c_str(), "w");
        ASSERT_TRUE(image.isOpen());
        int codecs[3] = {};
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 40, 20), 0);
        // The writer reports Pack although no codec was chosen: the choice follows from the output
        // being a pipe.
        ASSERT_EQ(image.getAttribute(ILimage::kCompression, &codecs[0], &codecs[1], &codecs[2]), 0);
        EXPECT_EQ(codecs[0], ILcompressor::kPack);
        for (int y = 0; y < 20; ++y)
            ASSERT_EQ(image.writeLine(&pixels[std::size_t(y) * 160], nullptr, nullptr), 0);
        ASSERT_EQ(image.close(), 0);
    }
    {
        ILimage image(piped.c_str(), "r", FLfile::NameKind::PlainPath);
        EXPECT_EQ(readAll(image, 40, 20), pixels);
    }
    // Delivered columns and skipped lines.
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    // The range is cut to the image: columns 5 to 39 remain, 35 in all, which is the width of the
    // buffer below.
    ASSERT_EQ(image.setAttribute(ILimage::kColumns, 5, 1000), 0);
    ASSERT_EQ(image.skipLines(17), 0);
    std::vector<unsigned char> line(35 * 4);
    ASSERT_EQ(image.readLine(line.data(), nullptr, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(line.data(), &pixels[(17 * 40 + 5) * 4], line.size()));
}

TEST_F(ILimageTest, TilesOutsideTheImageAreRefused)
{
    HeaderFields h;
    h.width = 4;
    h.height = 2;
    // Exactly the 32 bytes of a full 4 by 2 tile, so the first three cases can fail on their
    // rectangle and not on the amount of data.
    const std::string raw(4 * 2 * 4, '\x11');
    struct Case {
        const char* name;
        std::string tiles;
        const char* text;
    };
    const Case cases[] = {
        { "x1 past the width", tile("RGBA", 2, 0, 5, 1, raw), "bad tile" },
        { "inverted", tile("RGBA", 3, 0, 0, 1, raw), "bad tile" },
        { "taller than the image", tile("RGBA", 0, 0, 3, 40, raw), "bad tile" },
        { "header only", chunk("RGBA", be32(0)), "bad tile" },
        { "coded data of the wrong size", tile("RGBA", 0, 0, 3, 1, std::string(5, '\x01')),
            "compression error" },
        { "missing tiles", tile("RGBA", 0, 0, 1, 1, std::string(16, '\x01')), "image incomplete" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = save("badtile.iff", group("CIMG", tbhd(h) + group("TBMP", c.tiles)));
        ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
        std::vector<unsigned char> line(16);
        // The first line is enough to bring out all of these faults, the missing tiles included.
        EXPECT_EQ(image.readLine(line.data(), nullptr, nullptr), -1);
        EXPECT_NE(std::string(image.errorText()).find(c.text), std::string::npos) << image.errorText();
    }
    // No tiles group at all.
    const std::string file = save("nopixels.iff", group("CIMG", tbhd(h)));
    // The header is good, but no TBMP group follows. This is told apart from a group that lacks
    // some of its tiles, which gives the message about an incomplete image.
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    std::vector<unsigned char> line(16);
    EXPECT_EQ(image.readLine(line.data(), nullptr, nullptr), -1);
    EXPECT_NE(std::string(image.errorText()).find("no pixel data"), std::string::npos) << image.errorText();
}

} // namespace
