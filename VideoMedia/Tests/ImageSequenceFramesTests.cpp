// Image sequences: frame information, decoding into images and buffers (DPX and the tiled format
// through the image library, TIFF through the system's loader), rates and start timecodes, and
// frames that do not match the sequence.

#include "ImageCGAdditions.h"
#include "ImageSequence.h"
#include "ImageSequenceFixtures.h"
#include "ImageSequenceMedia.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <CJQ16BitConverters.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Bridge.h>
#include <IFFImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr std::int32_t kR4FL = 'r4fl';

// What the image library decodes from a DPX frame, converted to floats by its converter.
std::vector<float> libraryFloats(const std::string& path, int width, int height, float gamma)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 8);
    CFScoped<CFMutableDictionaryRef> description(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFScoped<CFURLRef> url(Foundation::createCFURL(QUrl::fromLocalFile(QString::fromStdString(path))));
    EXPECT_EQ(ImageSequenceReadInfo(url.get(), pixels.data(), description.get(), kCFBooleanFalse), 0);
    std::vector<float> floats(std::size_t(width) * height * 4);
    Glimmard::CJQ_64ARGBToR4fl(gamma, false)
        .process(width, std::uint32_t(height), pixels.data(), width * 8, floats.data(), width * 16);
    return floats;
}

} // namespace

TEST(ImageSequenceFrames, TiffFramesDecodeThroughTheSystemLoader)
{
    Sequence s;
    s.make("tif", { "-size 5x3 gradient:red-blue", "-size 5x3 gradient:green-yellow" });
    EXPECT_FALSE(s.media->useJQ());
    EXPECT_EQ(s.media->pixelFormat(), 32);
    EXPECT_EQ(s.media->width(), 5u);
    EXPECT_EQ(s.media->height(), 3u);
    EXPECT_TRUE(s.media->isNativePixelFormat(32));
    // The information is cached in the sidecar.
    EXPECT_TRUE(ImageSequenceMedia::initWithURL(s.url)->dictionary()->contains("imageDictionary"));

    for (int frame : { 1, 2 }) {
        SCOPED_TRACE(frame);
        const std::string rgba
            = lwtest::commandOutput("convert '" + s.framePath(frame, "tif") + "' -depth 8 rgba:-");
        ASSERT_EQ(rgba.size(), 5u * 3 * 4);
        std::vector<std::uint8_t> argb(rgba.size());
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            argb[i] = std::uint8_t(rgba[i + 3]);
            argb[i + 1] = std::uint8_t(rgba[i]);
            argb[i + 2] = std::uint8_t(rgba[i + 1]);
            argb[i + 3] = std::uint8_t(rgba[i + 2]);
        }
        std::vector<std::uint8_t> buffer(argb.size(), 0xEE);
        ASSERT_TRUE(s.media->decodeFrameNumber(std::uint32_t(frame), buffer.data(), 20, 2.2f));
        EXPECT_EQ(buffer, argb);

        CGImageRef image = s.media->decodeFrameNumber(std::uint32_t(frame), 2.2f);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CGImageGetWidth(image), 5u);
        EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaPremultipliedFirst);
        CGImageRelease(image);
    }
    // An expected format other than the native one has no conversion here.
    s.media->setExpectedPixelFormat(kR4FL);
    std::vector<std::uint8_t> buffer(5 * 3 * 16, 0xEE);
    EXPECT_FALSE(s.media->decodeFrameNumber(1, buffer.data(), 80, 2.2f));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xEE));
}

TEST(ImageSequenceFrames, DpxFramesDecodeToTheExpectedFormat)
{
    Sequence s;
    s.make("dpx", { "-size 6x4 gradient:red-blue", "-size 6x4 gradient:white-black" });
    EXPECT_TRUE(s.media->useJQ());
    EXPECT_EQ(s.media->pixelFormat(), 'b64a');
    EXPECT_TRUE(s.media->isNativePixelFormat(kR4FL));
    EXPECT_FALSE(s.media->isNativePixelFormat(32));

    // Natively, as the library decodes the frame.
    std::vector<std::uint8_t> native(6 * 4 * 8, 0);
    ASSERT_TRUE(s.media->decodeFrameNumber(2, native.data(), 48, 2.2f));
    EXPECT_EQ(native[0] | native[1] << 8, 65535); // alpha first, host order

    s.media->setExpectedPixelFormat(kR4FL);
    for (int frame : { 1, 2 }) {
        std::vector<float> floats(6 * 4 * 4, -1.0f);
        ASSERT_TRUE(s.media->decodeFrameNumber(std::uint32_t(frame), floats.data(), 6 * 16, 2.2f)) << frame;
        EXPECT_EQ(floats, libraryFloats(s.framePath(frame, "dpx"), 6, 4, 2.2f)) << frame;
    }
    // No conversion leads from 'b64a' to 'RGBA': the buffer stays as it was.
    s.media->setExpectedPixelFormat('RGBA');
    std::vector<std::uint8_t> untouched(6 * 4 * 8, 0xEE);
    EXPECT_FALSE(s.media->decodeFrameNumber(1, untouched.data(), 48, 2.2f));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(untouched.size(), 0xEE));

    CGImageRef image = s.media->decodeFrameNumber(1, 2.2f);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 6u);
    EXPECT_EQ(CGImageGetBitsPerComponent(image), 16u);
    CGImageRelease(image);
}

TEST(ImageSequenceFrames, TiledFramesDecodeToARGB)
{
    Sequence s;
    const int width = 3, height = 2;
    std::vector<std::uint8_t> rgba(width * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(10 * i + 1);
    for (int frame : { 1, 2 }) {
        Glimmard::IFFImageWriter writer(s.framePath(frame, "iff").c_str());
        ASSERT_EQ(writer.writePixels(rgba.data(), width, height, width * 4, 1), 0);
    }
    s.discover();
    EXPECT_TRUE(s.media->useJQ());
    EXPECT_EQ(s.media->pixelFormat(), 'RGBA');
    s.media->setExpectedPixelFormat(32);
    std::vector<std::uint8_t> buffer(width * height * 4 + 8, 0xEE);
    ASSERT_TRUE(s.media->decodeFrameNumber(2, buffer.data(), width * 4 + 4, 2.2f));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* in = &rgba[std::size_t(y * width + x) * 4];
            const std::uint8_t* out = &buffer[std::size_t(y * (width * 4 + 4) + x * 4)];
            EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int> { in[3], in[0], in[1], in[2] }))
                << x << "," << y;
        }
    // The caller's row bytes are kept for the next sidecar write.
    EXPECT_EQ(s.media->rowBytes(), std::uint32_t(width * 4 + 4));
}

// The buffer was made for the first frame: a larger frame later in the sequence is refused
// before any pixel is decoded.
TEST(ImageSequenceFrames, LaterLargerFramesAreRefused)
{
    for (const std::string ext : { "dpx", "tif" }) {
        SCOPED_TRACE(ext);
        Sequence s;
        s.make(ext, { "-size 8x4 xc:red", "-size 8x9 xc:blue", "-size 12x4 xc:blue" });
        ASSERT_EQ(s.media->width(), 8u);
        const std::uint32_t rowBytes = ext == "dpx" ? 8 * 8 : 8 * 4;
        for (std::uint32_t frame : { 2u, 3u }) {
            std::vector<std::uint8_t> buffer(rowBytes * 4, 0xEE);
            EXPECT_FALSE(s.media->decodeFrameNumber(frame, buffer.data(), rowBytes, 2.2f)) << frame;
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xEE)) << frame;
        }
        std::vector<std::uint8_t> buffer(rowBytes * 4, 0xEE);
        EXPECT_TRUE(s.media->decodeFrameNumber(1, buffer.data(), rowBytes, 2.2f));
    }
}

TEST(ImageSequenceFrames, UnreadableFirstFrameGivesNeutralAnswers)
{
    Sequence s;
    s.make("dpx", { "-size 4x4 xc:red", "-size 4x4 xc:red" });
    fs::resize_file(s.framePath(1, "dpx"), 0);
    s.media = ImageSequenceMedia::initWithURL(s.url);
    EXPECT_FALSE(s.media->readImageInfo());
    EXPECT_EQ(s.media->width(), 0u);
    EXPECT_EQ(s.media->startTimeCode(nullptr), -1);
    std::vector<std::uint8_t> buffer(128, 0xEE);
    EXPECT_FALSE(s.media->decodeFrameNumber(2, buffer.data(), 32, 2.2f));
}

TEST(ImageCGAdditions, DrawsOnlyWhenARowFits)
{
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(QColor(10, 20, 30));
    std::vector<std::uint8_t> buffer(4 * 2 * 4, 0xEE);
    EXPECT_FALSE(ImageCGAdditions::drawTo(picture, buffer.data(), 15, 2.2f));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xEE));
    EXPECT_TRUE(ImageCGAdditions::drawTo(picture, buffer.data(), 16, 2.2f));
    EXPECT_EQ(std::vector<int>(buffer.begin(), buffer.begin() + 4), (std::vector<int> { 255, 10, 20, 30 }));
    EXPECT_EQ(ImageCGAdditions::createCGImageWithGamma(QImage(), 2.2f), nullptr);
}

TEST(ImageCGAdditions, GammaChoosesTheColourSpace)
{
    struct Case {
        float gamma;
        bool sRGB;
    };
    for (const Case& c : { Case { 1.8f, false }, Case { 1.76f, false }, Case { 1.84f, false },
             Case { 2.2f, true }, Case { 1.75f, true }, Case { NAN, true } }) {
        CGColorSpaceRef space = ImageCGAdditions::colorSpaceForGamma(c.gamma);
        CFStringRef name = CGColorSpaceCopyName(space);
        EXPECT_EQ(name != nullptr, c.sRGB) << c.gamma;
        if (name)
            CFRelease(name);
        CGColorSpaceRelease(space);
    }
}

// The header's rate answers first, then the snapped rate stored in the sidecar; the header's
// timecode is the start.
TEST(ImageSequenceTime, DpxHeaderGivesRateAndStart)
{
    Sequence s;
    const std::string recipe = "-size 4x4 xc:red -define dpx:television.time.code=01:00:00:00 -define "
                               "dpx:television.frame_rate=29.97";
    s.make("dpx", { recipe, recipe });
    EXPECT_NEAR(s.media->frameRate(25.0), 29.97, 1e-5);
    EXPECT_NE(s.media->frameRate(25.0), 30000.0 / 1001);
    EXPECT_DOUBLE_EQ(ImageSequenceMedia::initWithURL(s.url)->frameRate(25.0), 30000.0 / 1001);
    EXPECT_DOUBLE_EQ(s.media->frameRate(25.0), 30000.0 / 1001);
    bool dropFrame = false;
    EXPECT_EQ(s.media->startTimeCode(&dropFrame), 107892);
    EXPECT_TRUE(dropFrame);
    EXPECT_NEAR(s.media->durationInSeconds(), 2 / (30000.0 / 1001), 1e-9);
}

// A rate that is not finite and positive, from the header or the sidecar, is no rate.
TEST(ImageSequenceTime, UndefinedOrZeroRatesGiveTheDefault)
{
    Sequence header;
    header.make("dpx", { "-size 4x4 xc:red", "-size 4x4 xc:red" });
    // All bits set in both frame-rate fields of the DPX header: the undefined value, which the
    // image library reads as its own fallback rate, never as NaN.
    for (int frame : { 1, 2 })
        lwtest::commandOutput("python3 -c 'import sys; f=open(sys.argv[1],\"r+b\"); "
                              "[(f.seek(o), f.write(b\"\\xff\"*4)) for o in (1724, 1940)]' '"
            + header.framePath(frame, "dpx") + "'");
    header.media = ImageSequenceMedia::initWithURL(header.url);
    const double rate = header.media->frameRate(25.0);
    EXPECT_TRUE(std::isfinite(rate) && rate > 0) << rate;
    // The same header rate undefined in a cached frame information, and rates a sidecar holds.
    for (const char* statement : { "d[\"frameRate\"]=0.0", "d[\"frameRate\"]=-24.0",
             "d[\"frameRate\"]=float(\"nan\")", "d[\"frameRate\"]=\"30\"",
             "d.pop(\"frameRate\", None); d[\"imageDictionary\"][\"frameRate\"]=float(\"nan\")",
             "d.pop(\"frameRate\", None); d[\"imageDictionary\"][\"frameRate\"]=0.0" }) {
        SCOPED_TRACE(statement);
        // The header's own (fallback) rate out of the way first.
        header.editSidecar(std::string("d[\"imageDictionary\"].pop(\"frameRate\", None); ") + statement);
        EXPECT_DOUBLE_EQ(header.media->frameRate(25.0), 25.0);
        EXPECT_DOUBLE_EQ(header.media->durationInSeconds(), 2 / ImageSequenceMedia::defaultRate());
    }
}

TEST(ImageSequenceTime, NoHeaderTimecodeMeansNoStart)
{
    Sequence s;
    s.make("tif", { "-size 4x4 xc:red", "-size 4x4 xc:red" });
    bool dropFrame = false;
    EXPECT_EQ(s.media->startTimeCode(&dropFrame), -1);
    EXPECT_TRUE(dropFrame); // the default rate, 30000/1001
}
