// Compression objects and the port-state savers.

#include "CColorStateSaver.h"
#include "CGWorldSaver.h"
#include "CPixelsStateSaver.h"
#include "CPortBounds.h"
#include "CRenderBufferCompressor.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using rurize::CRenderBuffer;
using rurize::CRenderBufferCompressor;
using rurize::CRenderBufferInfo;
using rurize::CRenderBufferRef;

namespace
{

// A smooth ARGB picture that moves with frame.
void paint(const CRenderBufferRef& buffer, int frame)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    for (int y = 0; y < info.m_height; ++y) {
        UInt8* row = buffer->getBaseAddress() + y * info.m_rowBytes;
        for (int x = 0; x < info.m_width; ++x) {
            row[x * 4] = 255;
            row[x * 4 + 1] = UInt8(128 + 100 * std::sin((x + 3 * frame) / 9.0));
            row[x * 4 + 2] = UInt8(128 + 100 * std::cos((y - 2 * frame) / 7.0));
            row[x * 4 + 3] = UInt8(128 + 100 * std::sin((x + y + frame) / 11.0));
        }
    }
}

double psnrRGB(const std::vector<UInt8>& argbSource, const std::string& decodedArgb)
{
    double squared = 0;
    size_t n = 0;
    for (size_t i = 0; i < argbSource.size(); ++i) {
        if (i % 4 == 0)
            continue;
        const double d = double(argbSource[i]) - double(UInt8(decodedArgb[i]));
        squared += d * d;
        ++n;
    }
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (squared / double(n)));
}

std::vector<UInt8> packedPixels(const CRenderBufferRef& buffer)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    std::vector<UInt8> out;
    for (int y = 0; y < info.m_height; ++y) {
        const UInt8* row = buffer->getBaseAddress() + y * info.m_rowBytes;
        out.insert(out.end(), row, row + info.m_width * 4);
    }
    return out;
}

} // namespace

TEST(ImageCompression, FramesAreReadBackByAnOutsideDecoderAsKeyFrames)
{
    lwtest::ScratchDir scratch;
    struct Case {
        UInt32 codec;
        const char* demuxer; // ffmpeg's reader of the concatenated frames
    };
    const Case cases[] = { { 'jpeg', "mjpeg" }, { 'mp4v', "m4v" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.demuxer);
        const int width = 64, height = 48, frames = 4;
        CRenderBufferRef buffer = CRenderBuffer::create(32, height, width, 0);
        paint(buffer, 0);
        CRenderBufferCompressor compressor(c.codec, buffer, codecHighQuality);
        ImageDescriptionHandle desc = compressor.getImageDescription();
        EXPECT_EQ((*desc)->cType, c.codec);
        EXPECT_EQ((*desc)->vendor, SInt32('vrdn'));
        EXPECT_EQ((*desc)->width, width);
        EXPECT_EQ((*desc)->height, height);
        EXPECT_EQ((*desc)->spatialQuality, CodecQ(codecHighQuality));

        std::vector<std::vector<UInt8>> sources;
        std::string stream;
        std::vector<char> frame(size_t(compressor.getMaxCompressedSize()));
        for (int i = 0; i < frames; ++i) {
            paint(buffer, i);
            sources.push_back(packedPixels(buffer));
            const long size = compressor.compress(frame.data(), long(frame.size()));
            ASSERT_GT(size, 0);
            stream.append(frame.data(), size_t(size));
        }
        const std::string path = (scratch / "frames.bin").string();
        std::ofstream(path, std::ios::binary).write(stream.data(), std::streamsize(stream.size()));

        const std::string decoded = lwtest::commandOutput(std::string("ffmpeg -v error -f ") + c.demuxer
            + " -i '" + path + "' -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt argb -");
        ASSERT_EQ(decoded.size(), size_t(width * height * 4 * frames));
        for (int i = 0; i < frames; ++i)
            EXPECT_GE(psnrRGB(sources[size_t(i)],
                          decoded.substr(size_t(i) * width * height * 4, width * height * 4)),
                35.0)
                << "frame " << i;
        const std::string keys = lwtest::commandOutput(std::string("ffprobe -v error -f ") + c.demuxer
            + " -i '" + path + "' -show_entries frame=key_frame -of csv=p=0");
        EXPECT_EQ(keys, "1\n1\n1\n1\n");
    }
}

TEST(ImageCompression, TwoVuyGoesOutInTheUncompressedCodecsByteOrder)
{
    struct Case {
        SInt32 width;
        std::vector<UInt8> pixels;
        std::vector<UInt8> compressed;
    };
    const Case cases[] = {
        { 4, { 0x80, 0x00, 0x80, 0xFF, 0x10, 0xEB, 0xF0, 0x10 },
            { 18, 0x00, 237, 0x00, 219, 0x90, 31, 0x70 } },
        // A partial last group is handed over unchanged.
        { 3, { 0x80, 0x00, 0x80, 0xFF, 0x10, 0xEB }, { 18, 0x00, 237, 0x00, 0x10, 0xEB } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CRenderBufferRef buffer = CRenderBuffer::create('2vuy', 1, c.width, 0);
        std::memcpy(buffer->getBaseAddress(), c.pixels.data(), c.pixels.size());
        CRenderBufferCompressor compressor('2vuy', buffer, codecNormalQuality);
        EXPECT_EQ((*compressor.getImageDescription())->cType, CodecType('yuv2'));
        std::vector<UInt8> out(size_t(compressor.getMaxCompressedSize()));
        const long size = compressor.compress(out.data(), long(out.size()));
        out.resize(size_t(size));
        EXPECT_EQ(out, c.compressed);
    }
}

TEST(ImageCompression, AFrameLargerThanTheBufferIsRefusedBeforeAByteIsWritten)
{
    struct Case {
        UInt32 pixelFormat;
        UInt32 codec;
    };
    const Case cases[] = { { 32, 'jpeg' }, { '2vuy', '2vuy' } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.codec);
        CRenderBufferRef buffer = CRenderBuffer::create(c.pixelFormat, 32, 32, 0);
        if (c.pixelFormat == 32)
            paint(buffer, 1);
        else
            buffer->fillRect(nullptr, 0.2f, 0.4f, 0.6f);
        CRenderBufferCompressor compressor(c.codec, buffer, codecHighQuality);
        std::vector<UInt8> roomy(size_t(compressor.getMaxCompressedSize()));
        const long size = compressor.compress(roomy.data(), long(roomy.size()));
        ASSERT_GT(size, 0);

        // The same frame again into one byte less, with a guard byte behind.
        std::vector<UInt8> tight(size_t(size), 0xA5);
        lwtest::expectFailure([&] { compressor.compress(tight.data(), size - 1); }, 1,
            ("Compressed size " + std::to_string(size) + " exceeded size of buffer passed in "
                + std::to_string(size - 1) + ".  very bad!")
                .c_str());
        EXPECT_EQ(tight, std::vector<UInt8>(size_t(size), 0xA5));
    }
}

TEST(ImageCompression, CompressorKeepsItsBufferAndRefusesWhatItCannotEncode)
{
    CRenderBufferRef buffer = CRenderBuffer::create(32, 16, 16, 0);
    paint(buffer, 0);
    CRenderBufferCompressor compressor('jpeg', buffer, codecNormalQuality);
    buffer = nullptr;
    std::vector<UInt8> out(size_t(compressor.getMaxCompressedSize()));
    EXPECT_GT(compressor.compress(out.data(), long(out.size())), 0);

    lwtest::expectFailure(
        [] { CRenderBufferCompressor('jpeg', CRenderBufferRef(), 0); }, 1, "NULL REFERENCE");
    CRenderBufferRef argb = CRenderBuffer::create(32, 4, 4, 0);
    const rurize::CException unknown = lwtest::caught([&] { CRenderBufferCompressor('zzzz', argb, 0); });
    EXPECT_EQ(unknown.getError(), noCodecErr);
    EXPECT_STREQ(unknown.getMessage(), "error: Error creating compression sequence -8961");
    // The uncompressed codec takes '2vuy' pixels only.
    lwtest::expectFailure(
        [&] { CRenderBufferCompressor('2vuy', argb, 0); }, 1, "Error creating compression sequence");
}

TEST(PortState, SaversPutTheStateBackOnEveryExit)
{
    CRenderBufferRef a = CRenderBuffer::create(32, 4, 4, 0);
    CRenderBufferRef b = CRenderBuffer::create(32, 8, 8, 0);
    GWorldPtr worldA = a->getGWorld(nullptr, nullptr, 0, false);
    GWorldPtr worldB = b->getGWorld(nullptr, nullptr, 0, false);
    const RGBColor red { 65535, 0, 0 }, blue { 0, 0, 65535 };

    for (bool throws : { false, true }) {
        SCOPED_TRACE(throws ? "exception" : "normal exit");
        rurize::CGWorldSaver outer(worldA, nullptr);
        RGBForeColor(&red);
        RGBBackColor(&blue);
        try {
            rurize::CGWorldSaver inner(worldB, nullptr);
            rurize::CPixelsStateSaver pixels(worldA);
            rurize::CColorStateSaver colours;
            CGrafPtr current = nullptr;
            GetGWorld(&current, nullptr);
            EXPECT_EQ(current, worldB);
            EXPECT_EQ(GetPixelsState(GetGWorldPixMap(worldA)), GWorldFlags(pixelsLocked));
            RGBColor fore, back;
            GetForeColor(&fore);
            GetBackColor(&back);
            EXPECT_EQ(fore.red, 0);
            EXPECT_EQ(back.green, 65535);
            if (throws)
                rurize::CParamException("leaving early").raise();
        } catch (const rurize::CException&) {
        }
        CGrafPtr current = nullptr;
        GetGWorld(&current, nullptr);
        EXPECT_EQ(current, worldA);
        EXPECT_EQ(GetPixelsState(GetGWorldPixMap(worldA)), GWorldFlags(0));
        RGBColor fore, back;
        GetForeColor(&fore);
        GetBackColor(&back);
        EXPECT_EQ(fore.red, 65535);
        EXPECT_EQ(back.blue, 65535);
        EXPECT_EQ(back.red, 0);
    }
    const rurize::CPortBounds bounds(worldB);
    EXPECT_EQ(bounds.bounds().right, 8);
    EXPECT_EQ(bounds.bounds().bottom, 8);
}

TEST(PortState, PixelsThatCannotBeLockedAreNotRestored)
{
    GWorldPtr empty = nullptr;
    const Rect none { 0, 0, 0, 0 };
    ASSERT_EQ(QTNewGWorldFromPtr(&empty, 32, &none, nullptr, nullptr, 0, nullptr, 0), noErr);
    {
        rurize::CPixelsStateSaver pixels(empty);
        EXPECT_EQ(pixels.pixMap(), nullptr);
        SetPixelsState(GetGWorldPixMap(empty), pixelsLocked);
    }
    EXPECT_EQ(GetPixelsState(GetGWorldPixMap(empty)), GWorldFlags(pixelsLocked));
    DisposeGWorld(empty);
}
