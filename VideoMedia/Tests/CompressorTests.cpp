// Compressors: the rows a device shows, compressed to DV and read back by ffmpeg; the quality
// chosen by height.

#include "OutputLogCapture.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "ZRKNCompressor.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/Movies.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace
{

// Finds the compressor for a codec type with manufacturer 'vrdn'; a flags mask of 0 leaves the
// flags uncompared. The answer is null when none is registered.
CompressorComponent compressorOf(CodecType type)
{
    EnterMovies();
    ExitMovies();
    ComponentDescription d { compressorComponentType, type, 'vrdn', 0, 0 };
    return FindNextComponent(nullptr, &d);
}

// A '2vuy' buffer, 2 bytes per pixel. With a field detail the description gets a 'fiel' extension
// of two bytes, the field count 2 and the detail; without one it is left as made.
std::shared_ptr<ZRKNVideoBuffer> bufferOf(SInt16 width, SInt16 height, std::optional<UInt8> fieldDetail = {})
{
    ImageDescriptionHandle desc = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', width, height);
    if (fieldDetail) {
        const UInt8 field[2] = { 2, *fieldDetail };
        ICMImageDescriptionSetProperty(desc, 'idsc', 'fiel', 2, field);
    }
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(desc);
    // The description belongs to this function, and the buffer must work without it from here on.
    DisposeHandle(reinterpret_cast<Handle>(desc));
    return buffer;
}

// Peak signal-to-noise ratio of two byte strings in dB. The 40 dB asked for below is a mean square
// error of about 6.5, or some 2.5 steps of 255 per byte. Equal strings give 99, as the logarithm
// would have no finite value.
double psnr(const std::string& a, const std::string& b)
{
    double squares = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Through UInt8, since a signed char would make 0xFF and 0x00 differ by 1, not 255.
        const double d = double(UInt8(a[i])) - double(UInt8(b[i]));
        squares += d * d;
    }
    const double mse = squares / double(std::max<size_t>(a.size(), 1));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

using Compressor = OutputLogCapture;

// A frame whose compressed copy never gets its memory, as when the allocation fails.
class StarvedBuffer : public ZRKNVideoBuffer
{
public:
    static std::shared_ptr<StarvedBuffer> make(SInt16 width, SInt16 height)
    {
        ImageDescriptionHandle desc = imageDescriptionForPixelType('2vuy', width, height);
        auto buffer = std::shared_ptr<StarvedBuffer>(new StarvedBuffer);
        const bool made = buffer->initBufferForImageDescription(desc, rowBytesForWidth(width, '2vuy'));
        DisposeHandle(reinterpret_cast<Handle>(desc));
        return made ? buffer : nullptr;
    }
    // Counts the request and allocates nothing, so the compressed size stays 0.
    void setCompressedBufferSize(SInt32, OSType) override { ++asked; }
    int asked = 0;
};

TEST_F(Compressor, A486LineBufferGivesA480LineDVFrameOfItsMiddleRows)
{
    lwtest::ScratchDir dir;
    const std::string picture = lwtest::commandOutput(
        "ffmpeg -v error -f lavfi -i testsrc=size=720x486 -frames:v 1 -f rawvideo -pix_fmt uyvy422 -");
    ASSERT_EQ(picture.size(), 720u * 486 * 2);
    std::ofstream((dir / "f.yuv").string(), std::ios::binary) << picture;
    auto buffer = bufferOf(720, 486);
    ASSERT_NE(buffer, nullptr);
    // Row by row, because the buffer's rowBytes need not equal the picture's 720 * 2 = 1440.
    for (int y = 0; y < 486; ++y)
        std::memcpy(static_cast<char*>(buffer->baseAddress()) + y * buffer->rowBytes(),
            picture.data() + y * 1440, 1440);

    const Rect device { 0, 0, 480, 720 };
    auto compressor = ZRKNCompressor::sequenceForVideoBuffer(*buffer, device, compressorOf('dvc '));
    ASSERT_NE(compressor, nullptr);
    // Of the 6 spare rows, 4 are dropped above and 2 below. Starting at the even row 4, not the
    // exact middle 3, keeps each row in the field it belongs to.
    EXPECT_EQ(compressor->videoBufferRect().top, 4);
    EXPECT_EQ(compressor->videoBufferRect().bottom, 484);
    EXPECT_EQ(compressor->compressionFormat(), CodecType('dvc '));
    // A 525-line DV frame has a fixed size: 10 sequences of 150 blocks of 80 bytes.
    EXPECT_EQ(compressor->maxCompressionSize(), 120000);
    ImageDescriptionHandle described = compressor->imageDescriptionHandle();
    EXPECT_EQ((*described)->width, 720);
    EXPECT_EQ((*described)->height, 480);
    // The caller disposes of the handle that imageDescriptionHandle() gives.
    DisposeHandle(reinterpret_cast<Handle>(described));

    compressor->compressFrameFromVideoBuffer(*buffer);
    ASSERT_EQ(buffer->compressedSize(), 120000);
    EXPECT_EQ(buffer->compressedFormat(), CodecType('dvc '));
    const std::string ours = (dir / "ours.dv").string(), theirs = (dir / "theirs.dv").string();
    std::ofstream(ours, std::ios::binary)
        .write(static_cast<const char*>(buffer->compressedBuffer()), buffer->compressedSize());
    EXPECT_EQ(lwtest::commandOutput(
                  "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + ours + "'"),
        "dvvideo,720,480\n");
    // The reference is ffmpeg's own DV encoding of the same rows, 4 to 483. Two encoders may
    // choose different coefficients, so the decoded pictures are compared by PSNR and not the
    // files byte by byte.
    lwtest::commandOutput("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 720x486 -i '"
        + (dir / "f.yuv").string() + "' -vf crop=720:480:0:4 -c:v dvvideo -pix_fmt yuv411p -f dv -y '"
        + theirs + "'");
    const auto decode = [](const std::string& path) {
        return lwtest::commandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt uyvy422 -");
    };
    EXPECT_GE(psnr(decode(ours), decode(theirs)), 40.0);
}

TEST_F(Compressor, A576LineBufferStartsAtItsFirstFieldsRow)
{
    struct Case {
        UInt8 fieldDetail;
        short top, bottom;
    };
    const Case cases[] = {
        { ZRKNVideoBuffer::kFieldDetailUpperFirst, -1, 575 },
        { ZRKNVideoBuffer::kFieldDetailLowerFirst, 0, 576 }, { 1, -1, 575 }, // upper field first in time
        { 6, 0, 576 }, // lower field first in time
    };
    for (const auto& c : cases) {
        auto buffer = bufferOf(720, 576, c.fieldDetail);
        ASSERT_NE(buffer, nullptr);
        const Rect device { 0, 0, 576, 720 };
        auto compressor = ZRKNCompressor::sequenceForVideoBuffer(*buffer, device, compressorOf('dvcp'));
        EXPECT_EQ(compressor->videoBufferRect().top, c.top);
        EXPECT_EQ(compressor->videoBufferRect().bottom, c.bottom);
        compressor->compressFrameFromVideoBuffer(*buffer);
        EXPECT_EQ(buffer->compressedSize(), 144000);
    }
}

// A compressed copy that cannot grow to the codec's largest frame is not compressed into: the
// frame keeps no compressed bytes and the refusal says how far it fell short.
TEST_F(Compressor, ACopyThatCannotGrowIsRefusedWithItsMessage)
{
    auto buffer = StarvedBuffer::make(720, 480);
    ASSERT_NE(buffer, nullptr);
    const Rect device { 0, 0, 480, 720 };
    auto compressor = ZRKNCompressor::sequenceForVideoBuffer(*buffer, device, compressorOf('dvc '));
    ASSERT_EQ(compressor->maxCompressionSize(), 120000);
    // Drops anything logged during set-up.
    g_lines.clear();
    compressor->compressFrameFromVideoBuffer(*buffer);
    // Asked to grow once, with no second try.
    EXPECT_EQ(buffer->asked, 1);
    EXPECT_EQ(buffer->compressedSize(), 0);
    const auto lines = capturedLines();
    const std::string refusal
        = "ZRKNCompressor compressFrameFromVideoBuffer: only 0 bytes allocated for compressed "
          "buffer, but it could be as big as 120000, so not compressing!";
    // rfind at position 0 tests for a prefix, so the line may go on after the refusal.
    EXPECT_TRUE(std::any_of(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(refusal, 0) == 0; }));
}

TEST_F(Compressor, QualityIsLosslessForTallPicturesBut540Lines)
{
    // The quality changes between 479 and 480 lines, and 540 is the one listed height above that
    // with the low value. 1024 is QuickTime's lossless quality.
    const std::pair<SInt16, CodecQ> cases[] = { { 243, 127 }, { 479, 127 }, { 480, 1024 }, { 486, 1024 },
        { 540, 127 }, { 576, 1024 }, { 1080, 1024 } };
    for (const auto& [height, quality] : cases) {
        auto buffer
            = bufferOf(64, height, ZRKNVideoBuffer::kFieldDetailLowerFirst); // no spare row to start from
        const Rect device { 0, 0, height, 64 };
        auto compressor = ZRKNCompressor::sequenceForVideoBuffer(*buffer, device, compressorOf('jpeg'));
        ImageDescriptionHandle described = compressor->imageDescriptionHandle();
        EXPECT_EQ((*described)->spatialQuality, quality) << height;
        DisposeHandle(reinterpret_cast<Handle>(described));
    }
}

} // namespace
