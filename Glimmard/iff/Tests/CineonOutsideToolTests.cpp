// Frame files against an outside image converter and metadata reader: files they write open
// here with the same pixels and fields, and files written here read right there.

#include "CineonFile.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Round trips through command-line tools: convert makes or decodes the frames, identify, exiftool
// and xxd inspect them, and cineonfile is the side under test. Every file goes into the fixture's
// own scratch directory, so these tests need the tools installed and a POSIX-like shell.
class CineonOutsideToolTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }

    // What the outside converter decodes from file, as 16-bit samples (three or four a pixel).
    // It takes a DPX file's RGB as linear and would turn it into display values on the way out:
    // naming the codes display values already keeps them as stored.
    static std::vector<uint16_t> outsideSamples(const std::string& file, const char* layout)
    {
        // Raw output has no header, so layout alone fixes how many samples each pixel takes. LSB
        // order suits a little-endian host reading the bytes as uint16_t, and the tool's messages
        // are discarded.
        return lwtest::samplesOf<uint16_t>(lwtest::commandOutput("convert '" + file
            + "' -set colorspace sRGB -depth 16 -endian LSB " + layout + ":- 2>/dev/null"));
    }

    // Our decode in raw mode: four 16-bit words a pixel, the first 65535.
    static std::vector<uint16_t> ourPixels(cineonfile& file)
    {
        std::vector<uint16_t> out(size_t(file.width()) * file.height() * 4);
        // Sizes are in bytes: two per word, and eight per pixel for the row stride. The check is
        // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(file.readPixels(out.data(), out.size() * 2, size_t(file.width()) * 8, kCineonDecodeRaw),
            kCineonDone);
        return out;
    }

    lwtest::ScratchDir m_scratch;
};

} // namespace

TEST_F(CineonOutsideToolTest, OutsideDpxFilesDecodeToTheSameValues)
{
    struct Case {
        const char* what;
        const char* options;
        unsigned bits; // of the file's samples
        const char* layout; // of the outside decode
    };
    const Case cases[] = {
        { "10-bit RGB", "-size 13x7 plasma:fractal -seed 7 -type TrueColor -depth 10", 10, "rgb" },
        { "10-bit gradient", "-size 13x7 gradient:red-blue -type TrueColor -depth 10", 10, "rgb" },
        { "8-bit RGBA",
            "-size 13x7 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 8", 8,
            "rgba" },
    };
    for (const Case& c : cases) {
        const std::string file = path("outside.dpx");
        lwtest::commandOutput(std::string("convert -seed 7 ") + c.options + " '" + file + "'");
        cineonfile handle;
        ASSERT_EQ(handle.openForReading(file.c_str()), kCineonDone) << c.what;
        ASSERT_EQ(handle.width(), 13u);
        ASSERT_EQ(handle.height(), 7u);
        const std::vector<uint16_t> ours = ourPixels(handle);
        const std::vector<uint16_t> theirs = outsideSamples(file, c.layout);
        // The layout string doubles as the pixel stride: "rgb" gives 3 and "rgba" gives 4.
        const size_t perPixel = std::string(c.layout).size();
        // Must stop the test here, since the loops below index theirs by this size and a failed
        // conversion would leave it short.
        ASSERT_EQ(theirs.size(), 13u * 7 * perPixel) << c.what;
        const unsigned maxCode = (1u << c.bits) - 1;
        for (size_t p = 0; p < 13 * 7; ++p)
            for (size_t s = 0; s < 3; ++s) {
                // Skips the leading word of each pixel and keeps the top bits: for 10-bit files
                // 32768 >> 6 is 512.
                const int ourCode = ours[p * 4 + 1 + s] >> (16 - c.bits);
                // Rescales from 0..65535 to the file's code range, rounding to nearest: 32768 at
                // 10 bits gives (32768 * 1023 + 32767) / 65535 = 512. Alpha is not compared.
                const int theirCode = int((theirs[p * perPixel + s] * maxCode + 32767) / 65535);
                // One code of difference is allowed, because one side truncates while the other
                // rounds.
                EXPECT_LE(std::abs(ourCode - theirCode), 1) << c.what << " pixel " << p << " sample " << s;
            }
    }
}

TEST_F(CineonOutsideToolTest, BigEndianDpxFrameRateReadsRight)
{
    const std::string file = path("rate.dpx");
    lwtest::commandOutput(
        "convert -size 4x2 xc:gray -type TrueColor -depth 10 -set dpx:television.frame_rate 25 '" + file
        + "'");
    // These characters in this order mark a big-endian file; a little-endian one starts with XPDS.
    // Without this check the test could pass without covering big-endian input.
    ASSERT_EQ(lwtest::commandOutput("head -c 4 '" + file + "'"), "SDPX");
    cineonfile handle;
    ASSERT_EQ(handle.openForReading(file.c_str()), kCineonDone);
    EXPECT_EQ(handle.frameRate(), 25.0f);
}

TEST_F(CineonOutsideToolTest, FilesWrittenHereReadRightOutside)
{
    std::vector<uint16_t> pixels(6 * 4 * 4);
    // The cast wraps modulo 65536, so the samples cover the whole range: index 23 gives 62813 and
    // index 24 gives 8.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint16_t(i * 2731);
    for (bool cineonFormat : { false, true }) {
        const std::string file = path(cineonFormat ? "here.cin" : "here.dpx");
        {
            // The inner scope destroys the handle before the outside tools open the file.
            cineonfile handle;
            ASSERT_EQ(handle.openForWriting(file.c_str(), cineonFormat), kCineonDone);
            // The row stride is 48 bytes: 6 pixels of four 16-bit words. The 1, 2, 3, 4 are the
            // time code expected below as 01:02:03:04.
            ASSERT_EQ(handle.encodeFrame(pixels.data(), 6, 4, 48, 25.0f, 1, 2, 3, 4, nullptr), kCineonDone);
        }
        const std::string verbose = lwtest::commandOutput("identify -verbose '" + file + "' 2>/dev/null");
        EXPECT_NE(verbose.find("Geometry: 6x4+0+0"), std::string::npos) << file;
        EXPECT_NE(verbose.find("Depth: 10/16-bit"), std::string::npos) << file;
        if (!cineonFormat) {
            EXPECT_NE(verbose.find("dpx:television.time.code: 01:02:03:04"), std::string::npos);
            EXPECT_NE(verbose.find("dpx:television.frame_rate: 25"), std::string::npos);
            const std::string fields = lwtest::commandOutput("exiftool -s -BitDepth -ImageWidth -ImageHeight "
                                                             "-OriginalFrameRate -TransferCharacteristic '"
                + file + "'");
            // The padding is part of the match, as exiftool -s aligns its values in a column.
            EXPECT_NE(fields.find("BitDepth                        : 10"), std::string::npos) << fields;
            EXPECT_NE(fields.find("ImageWidth                      : 6"), std::string::npos) << fields;
            EXPECT_NE(fields.find("OriginalFrameRate               : 25"), std::string::npos) << fields;
            EXPECT_NE(fields.find("Logarithmic"), std::string::npos) << fields;
        } else {
            // The Cineon magic number in big-endian order; the newline comes from xxd.
            EXPECT_EQ(lwtest::commandOutput("xxd -l 4 -p '" + file + "'"), "802a5fd7\n");
        }
    }
}

TEST_F(CineonOutsideToolTest, OutsideCineonFilesOpenAtTenBits)
{
    const struct {
        const char* what;
        const char* options;
        uint32_t status;
    } cases[] = {
        { "10 bits", "-depth 10", kCineonDone },
        // Without a depth the source's 8 bits are kept, which this reader refuses.
        { "8 bits", "-depth 8", kCineonFileError },
    };
    for (const auto& c : cases) {
        const std::string file = path("outside.cin");
        lwtest::commandOutput(
            std::string("convert -size 9x5 gradient:red-blue ") + c.options + " 'cin:" + file + "'");
        cineonfile handle;
        ASSERT_EQ(handle.openForReading(file.c_str()), c.status) << c.what;
        // A refused file has no dimensions or format to check.
        if (c.status != kCineonDone)
            continue;
        EXPECT_EQ(handle.width(), 9u);
        EXPECT_EQ(handle.height(), 5u);
        EXPECT_EQ(handle.fileFormat(), 1);
    }
}
