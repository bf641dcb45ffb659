// Tiled image files as R, G, B, A buffers with the top row first: through the reader and writer,
// through the image-sequence entry points, and against pictures made by an outside converter.

#include "IFFImage.h"
#include "ILimage.h"
#include "ImageSequence.h"

#include "CFTestObjects.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace Glimmard;

namespace
{

using lwtest::readFile;

using cftest::fileURL;
using cftest::newDictionary;
using cftest::Owned;

// Returns -1 both for a missing key and for a value that is not a CFNumber, so either case shows
// up as a failed comparison against the expected non-negative value.
int intOf(CFDictionaryRef d, const char* key)
{
    Owned k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    // The dictionary keeps ownership of the value it returns here, so only the key is held in an
    // Owned.
    const void* v = CFDictionaryGetValue(d, k.get());
    int value = -1;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &value);
    return value;
}

void setInt(CFMutableDictionaryRef d, const char* key, int value)
{
    Owned k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    Owned n(CFNumberCreate(nullptr, kCFNumberIntType, &value));
    CFDictionarySetValue(d, k.get(), n.get());
}

// Googletest builds a new fixture object for each test, so every test has its own ScratchDir and
// file names need to be distinct only within one test.
class IFFImageTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }
    lwtest::ScratchDir m_scratch;
};

// Lines go in as A, B, G, R with red first and blue second. The reader gives R, G, B, A with the
// top row first, so blue (0, 0, 255, 255) must lead the buffer and red follow: the first line
// written is the bottom one.
TEST_F(IFFImageTest, FirstLineReadIsTheBottomRow)
{
    const std::string file = path("red.iff");
    {
        // The inner block ends the ILimage's life before the reader opens the same file; the tests
        // that write through ILimage all keep this order.
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 2, 2), 0);
        const unsigned char red[8] = { 255, 0, 0, 255, 255, 0, 0, 255 }; // A, B, G, R
        const unsigned char blue[8] = { 255, 255, 0, 0, 255, 255, 0, 0 };
        ASSERT_EQ(image.writeLine(red, nullptr, nullptr), 0);
        ASSERT_EQ(image.writeLine(blue, nullptr, nullptr), 0);
    }
    IFFImageReader reader(file.c_str());
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.width(), 2);
    EXPECT_EQ(reader.rowBytes(), 8u);
    std::vector<unsigned char> pixels(16);
    reader.readPixels(pixels.data(), 8);
    EXPECT_EQ(pixels,
        (std::vector<unsigned char> { 0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255 }));
}

TEST_F(IFFImageTest, FilesWrittenTopRowFirstKeepTheirRows)
{
    // With 16 by 16 tiles neither side divides evenly: 30 is 16 + 14 and 70 is 4 * 16 + 6, so
    // partial tiles are covered on both axes.
    const int width = 30, height = 70;
    std::vector<unsigned char> abgr(std::size_t(width) * height * 4);
    // Row 5, for example, holds A 5, B 55, G 105 and R 155. The largest value is 69 + 150 = 219,
    // so nothing wraps in a byte and each row stays distinct.
    for (std::size_t i = 0; i < abgr.size(); ++i)
        abgr[i] = static_cast<unsigned char>(i / 4 / width + (i % 4) * 50); // row number in every channel
    const std::string file = path("topdown.iff");
    {
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, width, height), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kTileSize, 16, 16), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kOrientation, 1), 0);
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(image.writeLine(&abgr[std::size_t(y) * width * 4], nullptr, nullptr), 0);
    }
    IFFImageReader reader(file.c_str());
    std::vector<unsigned char> rgba(abgr.size());
    reader.readPixels(rgba.data(), std::size_t(width) * 4);
    // Alpha is byte 3 in the reader's order and byte 0 in the written order. Its value is the
    // plain row number, so a misplaced row names itself on failure.
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(rgba[std::size_t(y) * width * 4 + 3], abgr[std::size_t(y) * width * 4]) << "row " << y;
    // Without the orientation the same rows read bottom first.
    ILimage image(file.c_str(), "r", FLfile::NameKind::PlainPath);
    std::vector<unsigned char> line(std::size_t(width) * 4);
    ASSERT_EQ(image.readLine(line.data(), nullptr, nullptr), 0);
    // The expected alpha is 69, the number of the last row written.
    EXPECT_EQ(line[0], abgr[std::size_t(height - 1) * width * 4]);
}

// The stored pixel is alpha 0.25 and three colours of 0.5. With the reader's default gamma the
// colours come back as 0.5 to the power 1/2.2, about 0.7297, while alpha must stay exactly 0.25.
TEST_F(IFFImageTest, FloatPixelsGetTheGamma)
{
    const std::string file = path("float.iff");
    {
        ILimage image(file.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 1, 1), 0);
        ASSERT_EQ(image.setAttribute(ILimage::kBytesPerChannel, 4), 0);
        const float pixel[4] = { 0.25f, 0.5f, 0.5f, 0.5f };
        ASSERT_EQ(image.writeLine(pixel, nullptr, nullptr), 0);
    }
    IFFImageReader reader(file.c_str());
    float rgba[4] = {};
    reader.readPixels(rgba, 16);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgba[c], 0.7297, 1e-4);
    EXPECT_EQ(rgba[3], 0.25f);
}

// Round trip through writer and reader at one, two and four bytes per channel. The fixed seed
// gives the same pixels on every run.
TEST_F(IFFImageTest, WrittenBuffersReadBackInTheSameRows)
{
    std::mt19937 random(3);
    for (int bytes : { 1, 2, 4 }) {
        SCOPED_TRACE(bytes);
        const int width = 70, height = 67;
        // Twelve spare bytes end each row, making strides of 292, 572 and 1132, so code that took
        // the stride to be width * 4 * bytes would shift every row after the first.
        const std::size_t rowBytes = std::size_t(width) * 4 * bytes + 12;
        std::vector<unsigned char> pixels(rowBytes * height);
        // Every seventh byte is noise and the others change only once per 301 bytes, which mixes
        // long runs with data that does not repeat.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i % 7 == 0 ? random() : i / 301);
        // Arbitrary bytes could form NaNs or huge values, so each group of four is replaced by its
        // first byte over 255; a byte of 51 becomes 0.2. The byte is read before memcpy overwrites
        // it.
        if (bytes == 4) // floats in [0, 1]
            for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
                const float f = float(pixels[i]) / 255.0f;
                std::memcpy(&pixels[i], &f, 4);
            }
        const std::string file = path("buffer.iff");
        // The writer is still alive when the reader opens the file, so the file has to be complete
        // once writePixels returns, not only after destruction.
        IFFImageWriter writer(file.c_str());
        ASSERT_EQ(writer.writePixels(pixels.data(), width, height, rowBytes, bytes), 0);
        IFFImageReader reader(file.c_str());
        // Float pixels would otherwise come back with the default gamma applied and could not
        // match byte for byte.
        reader.setGamma(1.0f);
        ASSERT_EQ(reader.bytesPerComponent(), bytes);
        std::vector<unsigned char> back(pixels.size(), 0);
        reader.readPixels(back.data(), rowBytes);
        // Only the pixel part of each row is compared, since the twelve spare bytes are not image
        // data.
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(
                0, std::memcmp(&back[y * rowBytes], &pixels[y * rowBytes], std::size_t(width) * 4 * bytes))
                << "row " << y;
    }
}

// Writes past this many bytes fail, as on a full disk, while the object lives.
class FileSizeLimit
{
public:
    // Both settings belong to the whole process, so any file it writes meanwhile is limited too.
    // SIGXFSZ is ignored before the limit drops, because its default action would kill the
    // process; ignored, an oversized write fails with an error instead. Only the soft limit
    // changes, so the destructor can raise it again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back up before the old handler returns, so the signal cannot reach that
    // handler while the low limit still holds.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
};

// Each failure must surface as -1 from writePixels, and as kImageSequenceUnwritable from the entry
// point.
TEST_F(IFFImageTest, FailedWritesAreReported)
{
    // These 16384 random bytes cannot be compressed to anywhere near 2000, so the size limit is
    // certain to be hit.
    std::vector<unsigned char> pixels(64 * 64 * 4);
    std::mt19937 random(1);
    for (auto& b : pixels)
        b = static_cast<unsigned char>(random());
    {
        FileSizeLimit limit(2000);
        IFFImageWriter full(path("full.iff").c_str());
        EXPECT_EQ(full.writePixels(pixels.data(), 64, 64, 256, 1), -1);
    }
    // The constructor has no result to check, so the missing folder is reported by writePixels.
    IFFImageWriter nowhere(path("no/such/folder/x.iff").c_str());
    EXPECT_EQ(nowhere.writePixels(pixels.data(), 64, 64, 256, 1), -1);
    // Rows of 8 pixels at three bytes per channel need 96 bytes and the stride is 256, so the
    // depth of 3 is the only thing wrong with this call.
    IFFImageWriter badDepth(path("depth.iff").c_str());
    EXPECT_EQ(badDepth.writePixels(pixels.data(), 8, 8, 256, 3), -1);

    Owned description(newDictionary());
    auto* d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(description.get()));
    setInt(d, "width", 64);
    setInt(d, "height", 64);
    setInt(d, "rowBytes", 256);
    setInt(d, "bytesPerComponent", 1);
    Owned fullURL(fileURL(path("full-entry.iff")));
    // This limit lasts until the end of the test, so anything added below would also run under it.
    FileSizeLimit limit(2000);
    EXPECT_EQ(ImageSequenceWriteInfo(pixels.data(), static_cast<CFURLRef>(fullURL.get()), kImageSequenceIFF,
                  static_cast<CFDictionaryRef>(d)),
        kImageSequenceUnwritable);
}

// A frame is written beside the file it replaces: a write that fails on the way (a full disk)
// leaves the old frame whole and nothing else in its folder, whichever the format.
TEST_F(IFFImageTest, AFrameThatFailsToWriteLeavesTheOldFrameWhole)
{
    const struct {
        const char* name;
        int32_t format;
        int bytesPerPixel; // as the entry point takes the pixels: RGBA bytes, or four 16-bit words
    } cases[] = {
        { "frame.iff", kImageSequenceIFF, 4 },
        { "frame.cin", kImageSequenceCineon, 8 },
        { "frame.dpx", kImageSequenceDPX, 8 },
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each format gets its own folder, so the listing further down sees the files of this case
        // alone.
        const std::filesystem::path folder = m_scratch / (std::string(c.name) + ".d");
        std::filesystem::create_directories(folder);
        const std::string file = (folder / c.name).string();
        Owned url(fileURL(file));
        // Writes a square frame of fresh noise to the same URL on each call. The generator carries
        // on between calls, so successive frames differ in content as well as in size.
        auto write = [&](int side) {
            std::vector<unsigned char> pixels(std::size_t(side) * side * std::size_t(c.bytesPerPixel));
            for (auto& b : pixels)
                b = static_cast<unsigned char>(random());
            Owned description(newDictionary());
            auto* d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(description.get()));
            setInt(d, "width", side);
            setInt(d, "height", side);
            setInt(d, "rowBytes", side * c.bytesPerPixel);
            setInt(d, "bytesPerComponent", 1);
            return ImageSequenceWriteInfo(
                pixels.data(), static_cast<CFURLRef>(url.get()), c.format, static_cast<CFDictionaryRef>(d));
        };
        ASSERT_EQ(write(2), kImageSequenceDone);
        const std::string old = readFile(file);
        ASSERT_FALSE(old.empty());
        {
            // The limit is never below the old file's size, so it is the larger frame that runs
            // into it. The block ends before the final write, which needs the limit lifted.
            FileSizeLimit limit(std::max<rlim_t>(old.size(), 4000));
            EXPECT_EQ(write(64), kImageSequenceUnwritable);
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
        // files.
        EXPECT_TRUE(readFile(file) == old);
        std::vector<std::string> names;
        // A partly written file left behind by the failed write would appear here as a second
        // name.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>({ c.name }));
        // Written whole, the new frame takes the old one's place.
        ASSERT_EQ(write(64), kImageSequenceDone);
        EXPECT_GT(readFile(file).size(), old.size());
    }
}

// An image with alpha goes out through the frame entry point and is decoded again; an image
// without alpha and a null image are both refused with -1.
TEST_F(IFFImageTest, QuartzImages)
{
    // Three by two pixels of four bytes make 24 bytes, the largest being 23 * 9 = 207, so all the
    // values differ.
    std::vector<unsigned char> bytes(3 * 2 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 9);
    // The provider refers to this memory without copying it and has no release callback, so the
    // vector must outlive both images.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef withAlpha = CGImageCreate(
        3, 2, 8, 32, 12, space, kCGImageAlphaLast, provider, nullptr, false, kCGRenderingIntentDefault);
    // This image shares the other's bytes and layout; only the alpha setting differs, so that
    // alone decides the refusal.
    CGImageRef opaque = CGImageCreate(
        3, 2, 8, 32, 12, space, kCGImageAlphaNone, provider, nullptr, false, kCGRenderingIntentDefault);
    // Each image holds its own references to the colour space and provider, so these can be
    // released before the assertions, which may leave the test early.
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    ASSERT_NE(withAlpha, nullptr);
    ASSERT_NE(opaque, nullptr);

    IFFImageWriter refused(path("opaque.iff").c_str());
    EXPECT_EQ(refused.writeCGImage(opaque), -1);
    EXPECT_EQ(refused.writeCGImage(nullptr), -1);

    const std::string file = path("quartz.iff");
    const int32_t timecode[4] = {};
    Owned url(fileURL(file));
    ASSERT_EQ(
        ImageSequenceWriteFrame(withAlpha, static_cast<CFURLRef>(url.get()), kImageSequenceIFF, timecode, 24),
        kImageSequenceDone);
    CGImageRelease(withAlpha);
    CGImageRelease(opaque);

    CGImageRef image = nullptr;
    ASSERT_EQ(ImageSequenceDecodeFrame(static_cast<CFURLRef>(url.get()), &image, nullptr, nullptr),
        kImageSequenceDone);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 3u);
    EXPECT_EQ(CGImageGetBitsPerComponent(image), 8u);
    // 5 is kCGImageAlphaNoneSkipLast: the decoded image tells Quartz to ignore the fourth byte,
    // though the comparison below shows that the alpha values are still stored there.
    EXPECT_EQ(CGImageGetBitmapInfo(image), 5u);
    // The copied data belongs to the caller and is released below; the provider obtained from the
    // image does not. Equality with the 24 source bytes also means the rows carry no padding.
    CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(
        std::vector<unsigned char>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)),
        bytes);
    CFRelease(data);
    CGImageRelease(image);
}

// Pictures made by the outside converter come back byte for byte through a tiled file, and the
// entry points describe and decode them.
TEST_F(IFFImageTest, OutsidePicturesRoundTrip)
{
    struct Case {
        const char* name;
        const char* picture; // converter arguments making a PNG
        int bytes;
    };
    // The sizes are deliberately uneven, such as 97 by 61, and the cases cover smooth gradients,
    // 16-bit samples and noise.
    const Case cases[] = {
        { "8-bit gradient with alpha",
            "-size 97x61 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel", 1 },
        { "16-bit plasma", "-seed 4 -size 130x70 plasma:fractal -alpha set -channel A -fx 'j/h' +channel",
            2 },
        { "8-bit noise", "-seed 9 -size 64x65 xc: +noise Random -alpha set", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = path("picture.png");
        const std::string raw = path("picture.rgba");
        const std::string depth = std::to_string(c.bytes * 8);
        lwtest::commandOutput(std::string("convert ") + c.picture + " -depth " + depth + " '" + png + "'");
        // The raw pixels are taken from the PNG rather than generated anew, so they and the size
        // read by identify describe the same picture. Little-endian order matters only for the
        // 16-bit case.
        lwtest::commandOutput("convert '" + png + "' -depth " + depth + " -endian LSB rgba:'" + raw + "'");
        const std::string pixels = readFile(raw);
        const std::string size = lwtest::commandOutput("identify -format '%w %h' '" + png + "'");
        int width = 0, height = 0;
        std::istringstream(size) >> width >> height;
        // The first case, for example, must give 97 * 61 * 4 = 23668 bytes. A mismatch stops here,
        // before the entry point reads rows that far into the buffer.
        ASSERT_EQ(pixels.size(), std::size_t(width) * height * 4 * c.bytes);

        const std::string file = path("picture.iff");
        Owned url(fileURL(file));
        Owned out(newDictionary());
        auto* o = static_cast<CFMutableDictionaryRef>(const_cast<void*>(out.get()));
        setInt(o, "width", width);
        setInt(o, "height", height);
        setInt(o, "rowBytes", width * 4 * c.bytes);
        setInt(o, "bytesPerComponent", c.bytes);
        ASSERT_EQ(ImageSequenceWriteInfo(pixels.data(), static_cast<CFURLRef>(url.get()), kImageSequenceIFF,
                      static_cast<CFDictionaryRef>(o)),
            kImageSequenceDone);

        // Reading fills a separate, new dictionary, so the values checked below cannot be left
        // over from the description used for writing.
        Owned in(newDictionary());
        auto* d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(in.get()));
        // The entry point writes the pixels straight into this buffer, so it must have its full
        // size beforehand.
        std::string back(pixels.size(), '\0');
        ASSERT_EQ(ImageSequenceReadInfo(static_cast<CFURLRef>(url.get()), back.data(), d, nullptr),
            kImageSequenceDone);
        EXPECT_EQ(intOf(d, "fileFormat"), kImageSequenceIFF);
        EXPECT_EQ(intOf(d, "width"), width);
        EXPECT_EQ(intOf(d, "height"), height);
        EXPECT_EQ(intOf(d, "bytesPerComponent"), c.bytes);
        EXPECT_EQ(intOf(d, "componentCount"), 4);
        EXPECT_EQ(intOf(d, "rowBytes"), width * 4 * c.bytes);
        EXPECT_EQ(intOf(d, "nativeFormat"), int('RGBA'));
        const std::string backFile = path("back.rgba");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before cmp opens it.
        std::ofstream(backFile, std::ios::binary) << back;
        EXPECT_EQ(std::system(("cmp -s '" + raw + "' '" + backFile + "'").c_str()), 0);

        CGImageRef image = nullptr;
        ASSERT_EQ(ImageSequenceDecodeFrame(static_cast<CFURLRef>(url.get()), &image, nullptr, nullptr),
            kImageSequenceDone);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CGImageGetHeight(image), std::size_t(height));
        // 0x1005 adds kCGBitmapByteOrder16Little (0x1000) to the skip-last alpha setting, as
        // 16-bit samples need a byte order and 8-bit ones do not.
        EXPECT_EQ(CGImageGetBitmapInfo(image), c.bytes == 2 ? 0x1005u : 5u);
        CGImageRelease(image);
    }
}

} // namespace
