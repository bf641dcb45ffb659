/*
 * Writes small DPX and Cineon files into a scratch directory, reads them back and checks status
 * codes, header values, decoded pixels and stored bytes. Most tests walk a table of cases that
 * start from a valid header and change a little of it. Some drive the reader and writer classes
 * directly, where open must come before the header call; the others use the cineonfile handle,
 * whose opening for reading also reads the header. Files written by a test are closed by ending a
 * scope or by finish before they are read.
 */
#include "CineonFile.h"
#include "CineonFixtures.h"

#include "TestScratch.h"

#include <CoreGraphics/CGImage.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using fixtures::word10;

namespace
{

// Googletest builds a new fixture object for each test, so tests may use the same file names
// without meeting in one directory.
class CineonFileTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }

    // The status of reading a DPX header after edit changed a valid one.
    template <class Reader> uint32_t readHeaderStatus(const std::string& file, Reader& reader)
    {
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed open is
        // recorded and the header read goes ahead.
        EXPECT_EQ(reader.open(file.c_str()), kCineonDone);
        return reader.readHeader();
    }

    lwtest::ScratchDir m_scratch;
};

} // namespace

TEST_F(CineonFileTest, DpxHeaderChecks)
{
    struct Case {
        const char* what;
        std::function<void(SMPTE268M_Header_t&)> edit;
        uint32_t status;
    };
    // The rejected rows change a single field, so the status can be traced to that field. Packing
    // 0 depends on the depth: it is refused at the fixture's 10 bits and accepted at 8, which is
    // why that row sets two fields.
    const Case cases[] = {
        { "valid", [](SMPTE268M_Header_t&) {}, kCineonDone },
        { "encrypted", [](SMPTE268M_Header_t& h) { h.encryptionKey = 0; }, kCineonRejectedHeader },
        { "two elements", [](SMPTE268M_Header_t& h) { h.elementCount = 2; }, kCineonRejectedHeader },
        { "packing 2", [](SMPTE268M_Header_t& h) { h.elements[0].packing = 2; }, kCineonRejectedHeader },
        { "encoding 1", [](SMPTE268M_Header_t& h) { h.elements[0].encoding = 1; }, kCineonRejectedHeader },
        { "12 bits", [](SMPTE268M_Header_t& h) { h.elements[0].bitDepth = 12; }, kCineonRejectedHeader },
        { "luma", [](SMPTE268M_Header_t& h) { h.elements[0].descriptor = 6; }, kCineonRejectedHeader },
        { "orientation 8", [](SMPTE268M_Header_t& h) { h.orientation = 8; }, kCineonRejectedHeader },
        { "10 bits packed", [](SMPTE268M_Header_t& h) { h.elements[0].packing = 0; }, kCineonRejectedHeader },
        { "8 bits packed",
            [](SMPTE268M_Header_t& h) {
                h.elements[0].packing = 0;
                h.elements[0].bitDepth = 8;
            },
            kCineonDone },
        { "RGBA", [](SMPTE268M_Header_t& h) { h.elements[0].descriptor = 51; }, kCineonDone },
    };
    for (const Case& c : cases) {
        // The header is built anew for each case, so that edits do not add up.
        SMPTE268M_Header_t header = fixtures::dpxHeader(2, 2);
        c.edit(header);
        // Two by two pixels at four bytes each make the 16 bytes.
        fixtures::writeDpx(path("h.dpx"), header, std::vector<uint8_t>(16));
        smptedpx_reader reader;
        EXPECT_EQ(readHeaderStatus(path("h.dpx"), reader), c.status) << c.what;
        // The valid flag has to agree with the status, so a refused header must not leave it set.
        EXPECT_EQ(reader.info.valid, c.status == kCineonDone) << c.what;
    }
}

TEST_F(CineonFileTest, DpxOrientationAndPackingFlags)
{
    // The first flag is set from orientation 4 up. The other two do not repeat their pattern in
    // the upper half: orientation 1 sets the second flag, but 5 sets the third, and 2 sets one of
    // them where 6 sets both.
    const struct {
        uint16_t orientation;
        uint8_t flags[3];
    } cases[] = { { 0, { 0, 0, 0 } }, { 1, { 0, 1, 0 } }, { 2, { 0, 0, 1 } }, { 3, { 0, 1, 1 } },
        { 4, { 1, 0, 0 } }, { 5, { 1, 0, 1 } }, { 6, { 1, 1, 1 } }, { 7, { 1, 1, 0 } } };
    for (const auto& c : cases) {
        SMPTE268M_Header_t header = fixtures::dpxHeader(2, 2);
        header.orientation = c.orientation;
        // The file has no image data; reading the header must succeed without it.
        fixtures::writeDpx(path("o.dpx"), header, {});
        smptedpx_reader reader;
        ASSERT_EQ(readHeaderStatus(path("o.dpx"), reader), kCineonDone);
        EXPECT_EQ(std::vector<uint8_t>(reader.info.orientation, reader.info.orientation + 3),
            std::vector<uint8_t>(c.flags, c.flags + 3))
            << c.orientation;
    }
    SMPTE268M_Header_t header = fixtures::dpxHeader(2, 2);
    // The depth has to change along with the packing, because packing 0 is refused for 10-bit
    // data.
    header.elements[0].packing = 0;
    header.elements[0].bitDepth = 8;
    fixtures::writeDpx(path("p.dpx"), header, {});
    smptedpx_reader reader;
    ASSERT_EQ(readHeaderStatus(path("p.dpx"), reader), kCineonDone);
    EXPECT_EQ(reader.info.packed, 1);
}

TEST_F(CineonFileTest, CineonHeaderChecks)
{
    struct Case {
        const char* what;
        std::function<void(CineonFormat_Header_t&)> edit;
        uint32_t status;
    };
    // The packing allowed depends on the channel count: 0 passes with four channels and 3 with
    // one, while three channels refuse both. The depth is checked for the third channel but not
    // held against the fourth.
    const Case cases[] = {
        { "valid", [](CineonFormat_Header_t&) {}, kCineonDone },
        { "two channels", [](CineonFormat_Header_t& h) { h.channelCount = 2; }, kCineonUnsupportedLayout },
        { "three channels packing 0", [](CineonFormat_Header_t& h) { h.packing = 0; },
            kCineonUnsupportedLayout },
        { "four channels packing 0",
            [](CineonFormat_Header_t& h) {
                h.channelCount = 4;
                h.packing = 0;
            },
            kCineonDone },
        { "one channel packing 3",
            [](CineonFormat_Header_t& h) {
                h.channelCount = 1;
                h.packing = 3;
            },
            kCineonDone },
        { "three channels packing 3", [](CineonFormat_Header_t& h) { h.packing = 3; },
            kCineonUnsupportedLayout },
        { "interleaved", [](CineonFormat_Header_t& h) { h.interleave = 1; }, kCineonUnsupportedLayout },
        { "8-bit third channel", [](CineonFormat_Header_t& h) { h.channels[2].bitsPerPixel = 8; },
            kCineonUnsupportedLayout },
        { "8-bit fourth channel",
            [](CineonFormat_Header_t& h) {
                h.channelCount = 4;
                // An 8-bit fourth channel does not reject the file. The kept header must then say
                // 10 for it, as the loop below checks for all channels in use.
                h.channels[3].bitsPerPixel = 8;
            },
            kCineonDone },
    };
    for (const Case& c : cases) {
        CineonFormat_Header_t header = fixtures::cineonHeader(2, 2);
        c.edit(header);
        fixtures::writeCineon(path("h.cin"), header, std::vector<uint8_t>(16));
        cineonformat_reader reader;
        EXPECT_EQ(readHeaderStatus(path("h.cin"), reader), c.status) << c.what;
        if (c.status == kCineonDone) {
            const auto* kept = reinterpret_cast<const CineonFormat_Header_t*>(reader.info.header);
            ASSERT_NE(kept, nullptr);
            for (unsigned n = 0; n < kept->channelCount; ++n)
                EXPECT_EQ(kept->channels[n].bitsPerPixel, 10) << c.what;
            // The accepted layouts report the same log range, 95 to 685, whatever their channel
            // count.
            EXPECT_EQ(reader.info.log, 1);
            EXPECT_EQ(reader.info.blackCode, 95);
            EXPECT_EQ(reader.info.whiteCode, 685);
        }
    }
}

TEST_F(CineonFileTest, DpxFrameRateKeyNumberTimecodeAndSize)
{
    struct Case {
        const char* what;
        std::function<void(SMPTE268M_Header_t&)> edit;
        float frameRate;
        const char* keyPrefix;
        const char* keyNumber;
        int timecode[4];
        uint32_t width;
    };
    // The 16 characters run on from filmManufacturer over the fields behind it: two for the
    // manufacturer, two for the type, two for the offset, six for the prefix and four for the
    // count. "0231000543210123" splits into 02, 31, 00, 054321 and 0123, and reads as "KH054321"
    // and "0123+00".
    const auto edge = [](const char* text) {
        return [text](SMPTE268M_Header_t& h) { std::memcpy(h.filmManufacturer, text, 16); };
    };
    // An unknown film type still gives a prefix, with a question mark in it, but an unknown
    // manufacturer or a count cut short gives two empty strings. An original width that is set
    // replaces the stored line length, so 3 is reported for lines of 2 pixels; all bits set means
    // there is none.
    const Case cases[] = {
        { "nothing set", [](SMPTE268M_Header_t&) {}, 24.0f, "", "", { 0, 0, 0, 0 }, 2 },
        { "television rate",
            [](SMPTE268M_Header_t& h) {
                // A film rate of zero counts as unset and lets the television rate through. When
                // neither rate is plausible, as with 101, the result is 24.
                h.filmFrameRate = 0.0f;
                h.tvFrameRate = 29.97f;
            },
            29.97f, "", "", { 0, 0, 0, 0 }, 2 },
        { "film rate first",
            [](SMPTE268M_Header_t& h) {
                // Both rates are plausible here, and the film rate wins.
                h.filmFrameRate = 25.0f;
                h.tvFrameRate = 29.97f;
            },
            25.0f, "", "", { 0, 0, 0, 0 }, 2 },
        { "implausible rates", [](SMPTE268M_Header_t& h) { h.filmFrameRate = h.tvFrameRate = 101.0f; }, 24.0f,
            "", "", { 0, 0, 0, 0 }, 2 },
        { "type not in its table", edge("2204031234567890"), 24.0f, "K?123456", "7890+03", { 0, 0, 0, 0 },
            2 },
        { "type in its table", edge("0231000543210123"), 24.0f, "KH054321", "0123+00", { 0, 0, 0, 0 }, 2 },
        { "manufacturer without a table", edge("5531000543210123"), 24.0f, "", "", { 0, 0, 0, 0 }, 2 },
        { "short count", edge("0231000543210\0\0\0"), 24.0f, "", "", { 0, 0, 0, 0 }, 2 },
        { "timecode", [](SMPTE268M_Header_t& h) { h.timecode = 0x01020304; }, 24.0f, "", "", { 1, 2, 3, 4 },
            2 },
        { "timecode flag bits", [](SMPTE268M_Header_t& h) { h.timecode = 0x81828384 | 0x40; }, 24.0f, "", "",
            { 1, 2, 3, 4 }, 2 },
        { "original width", [](SMPTE268M_Header_t& h) { h.xOriginalSize = 3; }, 24.0f, "", "", { 0, 0, 0, 0 },
            3 },
        { "unset original width", [](SMPTE268M_Header_t& h) { h.xOriginalSize = 0xFFFFFFFF; }, 24.0f, "", "",
            { 0, 0, 0, 0 }, 2 },
    };
    // The same values must come out of both byte orders, so a numeric field left out of the
    // swapping fails in one of the two rounds.
    for (bool bigEndian : { false, true }) {
        for (const Case& c : cases) {
            SMPTE268M_Header_t header = fixtures::dpxHeader(2, 2);
            c.edit(header);
            // 24 bytes are enough for the widest case, 3 × 2 pixels at four bytes each.
            fixtures::writeDpx(path("f.dpx"), header, std::vector<uint8_t>(24), bigEndian);
            cineonfile file;
            ASSERT_EQ(file.openForReading(path("f.dpx").c_str()), kCineonDone) << c.what;
            EXPECT_EQ(file.frameRate(), c.frameRate) << c.what << " big-endian " << bigEndian;
            EXPECT_STREQ(file.keyPrefix(), c.keyPrefix) << c.what;
            EXPECT_STREQ(file.keyNumber(), c.keyNumber) << c.what;
            // Starting from -1 tells a timecode read as zero from outputs that were never written.
            int tc[4] = { -1, -1, -1, -1 };
            file.timecode(&tc[0], &tc[1], &tc[2], &tc[3]);
            EXPECT_EQ(std::vector<int>(tc, tc + 4), std::vector<int>(c.timecode, c.timecode + 4)) << c.what;
            EXPECT_EQ(file.width(), c.width) << c.what;
            EXPECT_EQ(file.fileFormat(), 0);
        }
    }
}

TEST_F(CineonFileTest, BigEndianDpxFloatsAreConverted)
{
    // Big-endian files are the usual kind: their frame rate and television values must read
    // right on a little-endian host. The floats are stored here byte by byte, big-endian.
    SMPTE268M_Header_t header = fixtures::dpxHeader(1, 1);
    // The pixel aspect is the quotient of these two, 2 / 1 = 2.0, so both must be swapped before
    // the division.
    header.aspectH = 2;
    header.aspectV = 1;
    fixtures::writeDpx(path("be.dpx"), header, std::vector<uint8_t>(4), true);
    std::vector<uint8_t> bytes = fixtures::fileBytes(path("be.dpx"));
    // The offsets below are patched in big-endian order, which is right only if the fixture wrote
    // the file that way round.
    ASSERT_EQ(bytes[0], 'S');
    // The shifts run 24, 16, 8, 0 and store the high byte first on any host: 25.0f has the bits
    // 0x41C80000 and is stored as 41 C8 00 00.
    const auto putFloat = [&](size_t offset, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i)
            bytes[offset + size_t(i)] = uint8_t(bits >> (24 - 8 * i));
    };
    putFloat(1940, 25.0f); // television frame rate
    putFloat(1948, 2.2f); // gamma
    putFloat(1964, 940.0f); // white level
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before it is opened again.
    std::ofstream(path("be.dpx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    cineonfile file;
    ASSERT_EQ(file.openForReading(path("be.dpx").c_str()), kCineonDone);
    EXPECT_EQ(file.frameRate(), 25.0f);
    EXPECT_EQ(file.dpxReader()->info.gamma, 2.2f);
    EXPECT_EQ(file.dpxReader()->info.whiteLevel, 940.0f);
    EXPECT_EQ(file.dpxReader()->info.pixelAspect, 2.0f);
    EXPECT_EQ(file.dpxReader()->info.byteSwapped, 1);
}

TEST_F(CineonFileTest, MagicChoosesTheReaderAndTheByteOrder)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        uint32_t status;
        int format;
        uint8_t swapped;
    };
    // The first four rows are named after the bytes at the start of the file. The reversed
    // spelling XPDS is the host's own order on a little-endian machine and needs no swapping. In
    // the failing rows the last two columns are fillers that the loop does not reach.
    const Case cases[] = {
        { "XPDS",
            [](const std::string& p) {
                fixtures::writeDpx(p, fixtures::dpxHeader(1, 1), { 0, 0, 0, 0 });
            },
            kCineonDone, 0, 0 },
        { "SDPX",
            [](const std::string& p) {
                fixtures::writeDpx(p, fixtures::dpxHeader(1, 1), { 0, 0, 0, 0 }, true);
            },
            kCineonDone, 0, 1 },
        { "D7 5F 2A 80",
            [](const std::string& p) {
                fixtures::writeCineon(p, fixtures::cineonHeader(1, 1), { 0, 0, 0, 0 });
            },
            kCineonDone, 1, 0 },
        { "80 2A 5F D7",
            [](const std::string& p) {
                fixtures::writeCineon(p, fixtures::cineonHeader(1, 1), { 0, 0, 0, 0 }, true);
            },
            kCineonDone, 1, 1 },
        { "two bytes", [](const std::string& p) { std::ofstream(p) << "SD"; }, kCineonFileError, 0, 0 },
        { "other magic", [](const std::string& p) { std::ofstream(p) << "GIF89a and more"; },
            kCineonFileError, 0, 0 },
        { "magic without header", [](const std::string& p) { std::ofstream(p) << "XPDS"; }, kCineonFileError,
            0, 0 },
    };
    // The entries follow the order of the first four cases, so a new valid case must be added at
    // the same place in both lists, and the limit of 4 below raised.
    const uint8_t expectedFirst[] = { 'X', 'S', 0xD7, 0x80 };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string file = path("m" + std::to_string(i));
        c.make(file);
        if (i < 4) {
            EXPECT_EQ(fixtures::fileBytes(file)[0], expectedFirst[i]) << c.what;
        }
        cineonfile handle;
        EXPECT_EQ(handle.openForReading(file.c_str()), c.status) << c.what;
        // valid() must agree with the status also when the magic was recognised but the rest of
        // the header is absent.
        EXPECT_EQ(handle.valid(), c.status == kCineonDone) << c.what;
        if (c.status != kCineonDone)
            continue;
        EXPECT_EQ(handle.fileFormat(), c.format) << c.what;
        // The cast gives both branches the common base type, which the conditional operator needs.
        const cineonreader* reader
            = c.format ? static_cast<cineonreader*>(handle.cineonReader()) : handle.dpxReader();
        EXPECT_EQ(reader->info.byteSwapped, c.swapped) << c.what;
        // The raw header comes back in host order whatever the file's.
        uint8_t raw[kCineonHeaderSize];
        ASSERT_EQ(handle.rawHeader(raw), kCineonDone);
        uint32_t magic;
        std::memcpy(&magic, raw, 4);
        EXPECT_EQ(magic, c.format ? kCineonMagic : kDpxMagic) << c.what;
    }
    // After a failed open the queries still answer: the frame rate is 0 and not the default of 24,
    // and the key prefix is an empty string and not null.
    cineonfile none;
    EXPECT_EQ(none.openForReading(path("missing").c_str()), kCineonFileError);
    EXPECT_EQ(none.width(), 0u);
    EXPECT_EQ(none.frameRate(), 0.0f);
    EXPECT_STREQ(none.keyPrefix(), "");
}

TEST_F(CineonFileTest, TenBitDataDecodeInEveryMode)
{
    // The codes sit at the ends of the tables: 96, 685 and 686 for log, 64, 940 and 941 for video.
    // The code one past white shows the step from 65534 to 65535.
    const std::vector<uint32_t> words = { word10(1023, 0, 390), word10(685, 686, 96), word10(64, 940, 941) };
    for (bool bigEndian : { false, true }) {
        fixtures::writeDpx(path("t.dpx"), fixtures::dpxHeader(3, 1), fixtures::wordBytes(words), bigEndian);
        cineonfile file;
        ASSERT_EQ(file.openForReading(path("t.dpx").c_str()), kCineonDone);
        // A decoded pixel is four 16-bit words, the first one always 65535, then red, green and
        // blue. Raw mode shifts the code up by six bits, so 1023 becomes 65472 and does not reach
        // full scale.
        const struct {
            int mode;
            std::vector<uint16_t> pixels;
        } cases[] = {
            { kCineonDecodeRaw,
                { 65535, 65472, 0, 390 << 6, 65535, 685 << 6, 686 << 6, 96 << 6, 65535, 64 << 6, 940 << 6,
                    941 << 6 } },
            { kCineonDecodeLog, { 65535, 65535, 0, 16383, 65535, 65534, 65535, 0, 65535, 0, 65535, 65535 } },
            { kCineonDecodeVideo,
                { 65535, 65535, 0, 24388, 65535, 46458, 46532, 2393, 65535, 0, 65534, 65535 } },
        };
        for (const auto& c : cases) {
            std::vector<uint16_t> out(12);
            // One row of 3 pixels × 4 words × 2 bytes is 24, which serves as both the size and the
            // row pitch.
            ASSERT_EQ(file.readPixels(out.data(), 24, 24, c.mode), kCineonDone);
            EXPECT_EQ(out, c.pixels) << "mode " << c.mode << " big-endian " << bigEndian;
        }
    }
}

TEST_F(CineonFileTest, EightBitDataDecode)
{
    // Three components: the third byte of each pixel decodes into red.
    SMPTE268M_Header_t rgb = fixtures::dpxHeader(2, 1);
    rgb.elements[0].bitDepth = 8;
    fixtures::writeDpx(path("rgb.dpx"), rgb, { 1, 2, 3, 4, 5, 6 });
    // Four components in words: red in the top byte of the host-order word, or in the bottom
    // byte when the file is in the other order.
    SMPTE268M_Header_t rgba = fixtures::dpxHeader(1, 1);
    rgba.elements[0].bitDepth = 8;
    rgba.elements[0].descriptor = 51;
    // Here red is 1 and the fourth component is 4; that 4 appears in none of the expected results.
    fixtures::writeDpx(path("rgba.dpx"), rgba, fixtures::wordBytes({ 0x01020304 }));
    fixtures::writeDpx(path("rgba-be.dpx"), rgba, { 1, 2, 3, 4 }, true, false);
    // An 8-bit code is shifted up by eight bits for raw 16-bit pixels and by two for 10-bit words:
    // 3 becomes 768 in one and 12 in the other. The words column is the same for raw and log rows,
    // because readImageData applies no table.
    const struct {
        const char* file;
        int mode;
        std::vector<uint16_t> pixels;
        std::vector<uint32_t> words;
    } cases[] = {
        { "rgb.dpx", kCineonDecodeRaw, { 65535, 3 << 8, 2 << 8, 1 << 8, 65535, 6 << 8, 5 << 8, 4 << 8 },
            { word10(12, 8, 4), word10(24, 20, 16) } },
        { "rgba.dpx", kCineonDecodeRaw, { 65535, 1 << 8, 2 << 8, 3 << 8 }, { word10(4, 8, 12) } },
        { "rgba-be.dpx", kCineonDecodeRaw, { 65535, 1 << 8, 2 << 8, 3 << 8 }, { word10(4, 8, 12) } },
        { "rgba.dpx", kCineonDecodeLog,
            { 65535, cineonTable8Log()[1], cineonTable8Log()[2], cineonTable8Log()[3] },
            { word10(4, 8, 12) } },
    };
    for (const auto& c : cases) {
        cineonfile file;
        ASSERT_EQ(file.openForReading(path(c.file).c_str()), kCineonDone) << c.file;
        std::vector<uint16_t> out(c.pixels.size());
        ASSERT_EQ(file.readPixels(out.data(), out.size() * 2, out.size() * 2, c.mode), kCineonDone) << c.file;
        EXPECT_EQ(out, c.pixels) << c.file << " mode " << c.mode;
        std::vector<uint32_t> words(c.words.size());
        // The data is read a second time from the same open file, so the result must not depend on
        // where the decode left the file position.
        ASSERT_EQ(file.dpxReader()->readImageData(words.data(), words.size() * 4), kCineonDone);
        EXPECT_EQ(words, c.words) << c.file;
    }
}

TEST_F(CineonFileTest, BadDecodeArgumentsWriteNothing)
{
    fixtures::writeDpx(path("d.dpx"), fixtures::dpxHeader(2, 2), std::vector<uint8_t>(16, 0x55));
    cineonfile file;
    ASSERT_EQ(file.openForReading(path("d.dpx").c_str()), kCineonDone);
    // A row of 2 pixels takes 16 bytes, and the size must equal the pitch times 2 rows. In the
    // last case 24 = 12 × 2 holds, so only the row length is wrong.
    const struct {
        const char* what;
        size_t size, rowPitch;
    } cases[] = {
        { "one byte short", 31, 16 },
        { "size not pitch times height", 40, 16 },
        { "rows shorter than a pixel row", 24, 12 },
    };
    for (const auto& c : cases) {
        // The buffer is larger than any size passed and filled with a pattern, so a write before
        // the refusal shows up, also one beyond the stated size.
        std::vector<uint8_t> out(64, 0xAB);
        EXPECT_EQ(file.readPixels(out.data(), c.size, c.rowPitch, kCineonDecodeRaw), kCineonBadArgument)
            << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB)) << c.what;
    }
    EXPECT_EQ(file.readPixels(nullptr, 32, 16, kCineonDecodeRaw), kCineonBadArgument);
    // Padded rows are fine, and the padding is left alone.
    std::vector<uint8_t> out(40, 0xAB);
    // 40 = 20 × 2 is accepted. Bytes 16 to 19 and 36 to 39 are padding; the checks look at the
    // first byte of one and the last of the other.
    EXPECT_EQ(file.readPixels(out.data(), 40, 20, kCineonDecodeRaw), kCineonDone);
    EXPECT_EQ(out[16], 0xAB);
    EXPECT_EQ(out[39], 0xAB);
}

TEST_F(CineonFileTest, HostileSizesGiveStatusCodes)
{
    struct Case {
        const char* what;
        std::function<void(SMPTE268M_Header_t&)> edit;
        size_t dataBytes;
    };
    // These headers all open without error; the sizes are held against the file when pixels are
    // asked for. An original height of 3 needs 2 × 3 × 4 = 24 bytes, of which the file has 16.
    const Case cases[] = {
        // width × height × 8 is 2^35 and wraps to 0 in 32 bits.
        { "sizes wrapping 32 bits",
            [](SMPTE268M_Header_t& h) { h.pixelsPerLine = 0x40000000, h.linesPerElement = 4; }, 64 },
        { "sizes near 2^32",
            [](SMPTE268M_Header_t& h) { h.pixelsPerLine = 0xFFFFFFFE, h.linesPerElement = 0xFFFFFFFE; }, 64 },
        { "data offset past the end", [](SMPTE268M_Header_t& h) { h.elements[0].dataOffset = 0xFFFFFF00; },
            16 },
        { "zero width", [](SMPTE268M_Header_t& h) { h.pixelsPerLine = 0; }, 16 },
        { "zero height", [](SMPTE268M_Header_t& h) { h.linesPerElement = 0; }, 16 },
        { "truncated data", [](SMPTE268M_Header_t&) {}, 15 },
        { "original size beyond the data", [](SMPTE268M_Header_t& h) { h.yOriginalSize = 3; }, 16 },
    };
    for (const Case& c : cases) {
        SMPTE268M_Header_t header = fixtures::dpxHeader(2, 2);
        c.edit(header);
        fixtures::writeDpx(path("x.dpx"), header, std::vector<uint8_t>(c.dataBytes));
        cineonfile file;
        ASSERT_EQ(file.openForReading(path("x.dpx").c_str()), kCineonDone) << c.what;
        std::vector<uint8_t> out(64, 0xAB);
        // For the first case 16 bytes are four rows of 4, and its row length of 2^30 × 8 = 2^33
        // would be 0 in 32 bits, so arithmetic that narrow would accept this call.
        EXPECT_EQ(file.readPixels(out.data(), 16, 4, kCineonDecodeRaw), kCineonBadArgument) << c.what;
        // These arguments are correct for a 2 × 2 image, so in the cases that keep that size the
        // refusal must come from the data the file lacks.
        EXPECT_EQ(file.readPixels(out.data(), 32, 16, kCineonDecodeRaw), kCineonBadArgument) << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB)) << c.what;
        EXPECT_EQ(file.dpxReader()->readImageData(out.data(), out.size()), kCineonBadArgument) << c.what;
        // The failure is a null image and not a partly filled one, so there is nothing to release.
        EXPECT_EQ(file.createImage(kCineonDecodeRaw), nullptr) << c.what;
    }
}

TEST_F(CineonFileTest, DpxFramesRoundTrip)
{
    // Four host-order words per pixel, the first ignored.
    const std::vector<uint16_t> pixels
        = { 0, 0, 16384, 32768, 0, 65535, 0, 16384, 7, 1, 2, 3, 0, 40000, 50000, 60000 };
    const std::string file = path("out.dpx");
    {
        cineonfile handle;
        ASSERT_EQ(handle.openForWriting(file.c_str(), false), kCineonDone);
        // The second open is refused and leaves the first in place: the frame is encoded through
        // the same handle afterwards.
        EXPECT_EQ(handle.openForWriting(file.c_str(), false), kCineonAlreadyOpen);
        ASSERT_EQ(handle.encodeFrame(pixels.data(), 2, 2, 16, 25.0f, 1, 2, 3, 4, nullptr), kCineonDone);
    }
    const std::vector<uint8_t> bytes = fixtures::fileBytes(file);
    // The data begins at 8192 and takes 2 × 2 pixels at four bytes each.
    ASSERT_EQ(bytes.size(), 8192u + 16);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "XPDS");

    cineonfile handle;
    ASSERT_EQ(handle.openForReading(file.c_str()), kCineonDone);
    EXPECT_EQ(handle.width(), 2u);
    EXPECT_EQ(handle.height(), 2u);
    EXPECT_TRUE(handle.logFlag());
    EXPECT_EQ(handle.frameRate(), 25.0f);
    int tc[4];
    handle.timecode(&tc[0], &tc[1], &tc[2], &tc[3]);
    EXPECT_EQ(std::vector<int>(tc, tc + 4), std::vector<int>({ 1, 2, 3, 4 }));
    std::vector<uint16_t> decoded(16);
    ASSERT_EQ(handle.readPixels(decoded.data(), 32, 16, kCineonDecodeRaw), kCineonDone);
    // A sample comes back as its log code in the upper ten bits: 16384 encodes to 390 and reads as
    // 390 × 64 = 24960. The first word of a pixel reads 65535 whatever was passed in, here 0 or 7.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(decoded[i], i % 4 == 0 ? 65535 : cineonEncodeLog10(pixels[i]) << 6) << i;

    // The caller owns the returned image and releases it once the second file has been written
    // from it.
    CGImageRef image = handle.createImage(kCineonDecodeRaw);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 2u);
    EXPECT_EQ(CGImageGetBitsPerPixel(image), 64u);
    EXPECT_EQ(CGImageGetBytesPerRow(image), 16u);
    EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaNoneSkipFirst);
    // Written back as an image, the frame keeps its codes: decoding the log codes and encoding
    // them again is not the identity, but the raw codes of a 16-bit image built from them are.
    const std::string again = path("again.dpx");
    {
        cineonfile writer;
        ASSERT_EQ(writer.openForWriting(again.c_str(), false), kCineonDone);
        EXPECT_EQ(writer.writeImage(image, 24.0f, 0, 0, 0, 0), kCineonDone);
        EXPECT_EQ(writer.writeImage(nullptr, 24.0f, 0, 0, 0, 0), kCineonBadArgument);
    }
    CGImageRelease(image);
    cineonfile reread;
    ASSERT_EQ(reread.openForReading(again.c_str()), kCineonDone);
    EXPECT_EQ(reread.width(), 2u);
    EXPECT_EQ(reread.frameRate(), 24.0f);
}

TEST_F(CineonFileTest, CineonFilesAreOneByteOrderThroughout)
{
    // A word holds red from bit 22, green from bit 12 and blue from bit 2. For 1023, 0, 390 that
    // is 0xFFC00000 + 0x618 = 0xFFC00618, the value behind the data bytes expected below.
    const std::vector<uint32_t> words = { word10(1023, 0, 390), word10(95, 685, 512) };
    const std::string file = path("out.cin");
    {
        cineonfile handle;
        // The second argument chooses the format: true gives a Cineon file, false in the other
        // tests a DPX file.
        ASSERT_EQ(handle.openForWriting(file.c_str(), true), kCineonDone);
        EXPECT_EQ(handle.fileFormat(), 1);
        ASSERT_EQ(
            handle.writeFrame(2, 1, true, 95, 685, 24.0f, 0, 0, 0, 0, words.data(), 8, nullptr), kCineonDone);
    }
    const std::vector<uint8_t> bytes = fixtures::fileBytes(file);
    // The image data starts at 32256 in this format, and the two words add 8 bytes.
    ASSERT_EQ(bytes.size(), 32256u + 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
        std::vector<uint8_t>({ 0x80, 0x2A, 0x5F, 0xD7 }));
    // The first data word in big-endian order: red 1023 in its top bits.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32256, bytes.begin() + 32260),
        std::vector<uint8_t>({ 0xFF, 0xC0, 0x06, 0x18 }));

    cineonfile handle;
    ASSERT_EQ(handle.openForReading(file.c_str()), kCineonDone);
    // The file is big-endian, so on a little-endian host the reader must report swapping, and the
    // words must still come back equal to those written.
    EXPECT_EQ(handle.cineonReader()->info.byteSwapped, 1);
    std::vector<uint32_t> read(2);
    ASSERT_EQ(handle.cineonReader()->readImageData(read.data(), 8), kCineonDone);
    EXPECT_EQ(read, words);
    std::vector<uint16_t> decoded(8);
    ASSERT_EQ(handle.readPixels(decoded.data(), 16, 16, kCineonDecodeRaw), kCineonDone);
    EXPECT_EQ(decoded,
        std::vector<uint16_t>({ 65535, 1023 << 6, 0, 390 << 6, 65535, 95 << 6, 685 << 6, 512 << 6 }));
}

TEST_F(CineonFileTest, CineonHeaderRecordsTheFrameAndItsDefaults)
{
    cineonformat_writer writer;
    // A writer without a file must report that before anything else; the same writer is then
    // opened and used normally.
    ASSERT_EQ(writer.writeHeader(nullptr), kCineonNoFile);
    ASSERT_EQ(writer.open(path("h.cin").c_str()), kCineonDone);
    // writeHeader takes the frame's size from info, so these fields are set before it is called.
    writer.info.width = 1920;
    writer.info.height = 1080;
    writer.info.bits = 10;
    ASSERT_EQ(writer.writeHeader(nullptr), kCineonDone);
    ASSERT_EQ(writer.finish(), kCineonDone);
    std::vector<uint8_t> bytes = fixtures::fileBytes(path("h.cin"));
    // The file ends after the header, although the header says that the image begins at 32256.
    ASSERT_EQ(bytes.size(), kCineonHeaderSize);
    // The bytes are turned into host order in place, which must happen before they are copied into
    // the struct and its numbers compared.
    convertCineonHeader(bytes.data());
    CineonFormat_Header_t h;
    std::memcpy(&h, bytes.data(), sizeof h);
    // 32256 + 1920 × 1080 × 4 = 8326656: the recorded size includes image data that has not been
    // written.
    EXPECT_EQ(h.fileSize, 8326656u);
    EXPECT_EQ(h.imageOffset, 32256u);
    // The third channel is checked to show that the size is not stored for the first channel
    // alone.
    EXPECT_EQ(h.channels[2].pixelsPerLine, 1920u);
    EXPECT_EQ(h.channels[2].linesPerImage, 1080u);
    EXPECT_STREQ(h.inputDevice, "Workstation");
    EXPECT_STREQ(h.version, "V4.5");
    EXPECT_EQ(h.packing, 5);
    uint32_t bits;
    // The float is compared by its bits, which is exact and also catches a value whose bytes are
    // in the wrong order.
    std::memcpy(&bits, &h.channels[0].minDataValue, 4);
    EXPECT_EQ(bits, 0x4E88FF80u);
    std::memcpy(&bits, &h.imageGamma, 4);
    EXPECT_EQ(bits, 0x4F800000u);
}

TEST_F(CineonFileTest, ArgumentAndStateErrorsGiveTheirCodes)
{
    fixtures::writeDpx(path("ok.dpx"), fixtures::dpxHeader(1, 1), std::vector<uint8_t>(4));
    // The extra byte gives room for a length one past the header size.
    uint8_t buffer[kCineonHeaderSize + 1] = {};
    smptedpx_reader closedDpx;
    cineonformat_reader closedCineon;
    smptedpx_reader open;
    // This reader has a file, so the rows that use it fail because of their arguments and not
    // because nothing is open.
    ASSERT_EQ(open.open(path("ok.dpx").c_str()), kCineonDone);
    cineonformat_writer cineonWriter;
    smptedpx_writer dpxWriter;
    // The calls capture by reference and run in table order on shared objects. Opening twice must
    // leave the first file usable, as later rows read from it. A read of 2000 bytes from offset
    // 100 would end at 2100, beyond this one-pixel file. The raw header rows for the writers
    // expect kCineonBadArgument although neither has a file, so arguments are checked first.
    const struct {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t status;
    } cases[] = {
        { "raw header without a buffer", [&] { return open.readRawHeader(nullptr, kCineonHeaderSize); },
            kCineonBadArgument },
        { "raw header of the wrong length", [&] { return open.readRawHeader(buffer, kCineonHeaderSize - 1); },
            kCineonBadArgument },
        { "raw DPX header without a file", [&] { return closedDpx.readRawHeader(buffer, kCineonHeaderSize); },
            kCineonNoFile },
        { "raw Cineon header without a file",
            [&] { return closedCineon.readRawHeader(buffer, kCineonHeaderSize); }, kCineonNoFile },
        { "DPX header without a file", [&] { return closedDpx.readHeader(); }, kCineonNoFile },
        { "opening twice", [&] { return open.open(path("ok.dpx").c_str()); }, kCineonAlreadyOpen },
        { "reading nothing", [&] { return open.readAt(buffer, 0, SEEK_SET, 0); }, kCineonBadArgument },
        { "reading past the end", [&] { return open.readAt(buffer, 2000, SEEK_SET, 100); },
            kCineonFileError },
        { "image data without a buffer", [&] { return open.readImageData(nullptr, 4); }, kCineonBadArgument },
        { "Cineon header without a file", [&] { return cineonWriter.writeHeader(nullptr); }, kCineonNoFile },
        { "DPX header without a file", [&] { return dpxWriter.writeHeader(nullptr); }, kCineonNoFile },
        { "raw Cineon header of the wrong length", [&] { return cineonWriter.writeRawHeader(buffer, 2049); },
            kCineonBadArgument },
        { "raw DPX header without a buffer", [&] { return dpxWriter.writeRawHeader(nullptr, 2048); },
            kCineonBadArgument },
        { "image data without a file", [&] { return dpxWriter.writeImageData(buffer, 4); }, kCineonNoFile },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.status) << c.what;

    cineonfile handle;
    // A handle that was never opened has no layout to read and says so, but a null buffer is
    // reported ahead of that.
    EXPECT_EQ(handle.rawHeader(buffer), kCineonUnsupportedLayout);
    EXPECT_EQ(handle.rawHeader(nullptr), kCineonBadArgument);
    EXPECT_EQ(handle.writeFrame(1, 1, true, 95, 685, 24.0f, 0, 0, 0, 0, buffer, 4, nullptr), kCineonNoFile);
    // Opening for writing does not create the missing folder; it fails with a file error.
    EXPECT_EQ(handle.openForWriting(path("missing/folder.dpx").c_str(), false), kCineonFileError);
    EXPECT_EQ(handle.createImage(kCineonDecodeRaw), nullptr);
}
