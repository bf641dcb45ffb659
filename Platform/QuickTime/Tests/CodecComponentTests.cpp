// The calls our codec components answer as components: the largest frame of a compressor, and
// component properties, which they refuse.

#include <QuickTime/QuickTime.h>

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Compressors are opened by codec type and asked questions that need no compressed frame. The
// first test compares the largest frame size with exact figures where the format fixes them, and
// with a smaller picture for 'jpeg'. The others check refused properties and the nesting count of
// EnterMovies and ExitMovies. If no compressor is found, this helper records a failure and returns
// null.
ComponentInstance openCompressor(OSType type)
{
    CompressorComponent c = nullptr;
    EXPECT_EQ(FindCodec(type, anyCodec, &c, nullptr), noErr) << type;
    return c ? OpenComponent(c) : nullptr;
}

TEST(CodecComponent, LargestFrameOfEachKindOfCompressor)
{
    GWorldPtr world = nullptr;
    const Rect full { 0, 0, 480, 720 };
    // The world draws on this memory without owning it, so the vector must live until
    // DisposeGWorld.
    std::vector<UInt8> bytes(720 * 4 * 480);
    ASSERT_EQ(
        QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &full, nullptr, nullptr, 0, bytes.data(), 720 * 4),
        noErr);
    PixMapHandle pixels = GetGWorldPixMap(world);
    // A quarter of the width and of the height, so a sixteenth of the area.
    const Rect quarter { 0, 0, 120, 180 };
    struct Case {
        OSType codec;
        const Rect* rect;
        long bytes; // -1: grows with the picture
    };
    // Uncompressed sizes follow the rectangle: 'yuv2' needs 180 * 120 * 2 = 43200 bytes. For
    // 'v210' the expression gives 767 / 48 = 15 groups of 128 bytes, or 1920 a row and 921600 in
    // all. The DV sizes are fixed, so 'dvc ' gives 120000 for either rectangle.
    const Case cases[] = {
        { '2vuy', &full, 720 * 480 * 2 },
        { 'yuv2', &quarter, 180 * 120 * 2 },
        { 'v210', &full, (720 + 47) / 48 * 128 * 480 },
        { 'dvc ', &full, 120000 },
        { 'dvc ', &quarter, 120000 },
        { 'dvcp', &quarter, 144000 },
        { 'jpeg', &full, -1 },
    };
    long jpegFull = 0;
    for (const Case& c : cases) {
        ComponentInstance ci = openCompressor(c.codec);
        ASSERT_NE(ci, nullptr);
        long size = 0;
        EXPECT_EQ(ImageCodecGetMaxCompressionSize(ci, pixels, c.rect, 32, codecMaxQuality, &size), noErr);
        if (c.bytes >= 0)
            EXPECT_EQ(size, c.bytes) << c.codec;
        else
            jpegFull = size;
        // The size is the call's only result, so a null pointer for it is an error.
        EXPECT_EQ(
            ImageCodecGetMaxCompressionSize(ci, pixels, c.rect, 32, codecMaxQuality, nullptr), paramErr);
        CloseComponent(ci);
    }
    ComponentInstance jpeg = openCompressor('jpeg');
    long jpegQuarter = 0;
    EXPECT_EQ(
        ImageCodecGetMaxCompressionSize(jpeg, pixels, &quarter, 32, codecMaxQuality, &jpegQuarter), noErr);
    // No exact size is expected for 'jpeg', only that a larger picture has a larger bound and that
    // the bound is positive.
    EXPECT_GT(jpegFull, jpegQuarter);
    EXPECT_GT(jpegQuarter, 0);
    CloseComponent(jpeg);
    DisposeGWorld(world);
}

TEST(CodecComponent, PropertiesAreRefused)
{
    ComponentInstance ci = openCompressor('jpeg');
    const Boolean yes = true;
    EXPECT_EQ(QTSetComponentProperty(ci, 'ZarB', 'csiz', sizeof yes, &yes), kQTPropertyNotSupportedErr);
    // Refusing properties must not affect the selectors that the component does implement.
    EXPECT_EQ(CallComponentCanDo(ci, kImageCodecGetMaxCompressionSizeSelect), 1);
    CloseComponent(ci);
}

TEST(CodecComponent, MovieToolboxEntersAndLeaves)
{
    // The depth is shared by the whole process and may not be 0 here, so the expectations are
    // relative to it.
    const long before = QTMoviesEnterDepth();
    EXPECT_EQ(EnterMovies(), noErr);
    EXPECT_EQ(EnterMovies(), noErr);
    EXPECT_EQ(QTMoviesEnterDepth(), before + 2);
    ExitMovies();
    ExitMovies();
    ExitMovies(); // one too many: stays at rest
    // Two entries and three exits leave one less than at the start. From 0 the count goes to 2,
    // back to 0, and stays there.
    EXPECT_EQ(QTMoviesEnterDepth(), before > 0 ? before - 1 : 0);
}

} // namespace
