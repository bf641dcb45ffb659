// Bitmap contexts: what they accept, clipping, scaled drawing, and the resampler beneath them.

#include <CoreGraphics/CoreGraphics.h>
#include <CoreGraphics/ImageResampler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

TEST(CGBitmapContext, AcceptsFourComponentLayoutsOnly)
{
    std::vector<unsigned char> pixels(64 * 16);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    struct Case {
        const char* name;
        size_t bitsPerComponent, bytesPerRow;
        CGBitmapInfo info;
        bool made;
    };
    const Case cases[] = {
        { "8-bit", 8, 16, kCGImageAlphaPremultipliedFirst, true },
        { "float", 32, 64, kCGBitmapFloatComponents | kCGImageAlphaPremultipliedLast, true },
        { "float without the flag", 32, 64, kCGImageAlphaPremultipliedLast, false },
        { "16-bit", 16, 32, kCGImageAlphaPremultipliedFirst, false },
        { "short rows", 8, 15, kCGImageAlphaPremultipliedFirst, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGContextRef context
            = CGBitmapContextCreate(pixels.data(), 4, 4, c.bitsPerComponent, c.bytesPerRow, rgb, c.info);
        EXPECT_EQ(context != nullptr, c.made);
        CGContextRelease(context);
    }
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 4, 4, 8, 16, rgb, 0), nullptr);
    CGColorSpaceRelease(rgb);
}

// The image of a context is a copy of its pixels at that moment, in the context's layout.
TEST(CGBitmapContext, CreateImageCopiesThePixels)
{
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    // Rows padded to 12 bytes; the last row ends after its two pixels.
    std::vector<unsigned char> pixels(12 + 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i + 1);
    CGContextRef context
        = CGBitmapContextCreate(pixels.data(), 2, 2, 8, 12, rgb, kCGImageAlphaPremultipliedFirst);
    ASSERT_NE(context, nullptr);
    CGImageRef image = CGBitmapContextCreateImage(context);
    ASSERT_NE(image, nullptr);
    const std::vector<unsigned char> before = pixels;
    std::fill(pixels.begin(), pixels.end(), 0);
    EXPECT_EQ(CGImageGetWidth(image), 2u);
    EXPECT_EQ(CGImageGetHeight(image), 2u);
    EXPECT_EQ(CGImageGetBytesPerRow(image), 12u);
    EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaPremultipliedFirst);
    EXPECT_EQ(CGImageGetColorSpace(image) != nullptr, true);
    CFDataRef copy = CGDataProviderCopyData(CGImageGetDataProvider(image));
    ASSERT_EQ(size_t(CFDataGetLength(copy)), before.size());
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(copy), before.data(), before.size()), 0);
    CFRelease(copy);
    CGImageRelease(image);
    CGContextRelease(context);
    EXPECT_EQ(CGBitmapContextCreateImage(nullptr), nullptr);
    CGColorSpaceRelease(rgb);
}

// An image drawn doubled into a clipped context: the clip, in y-up coordinates, bounds what
// changes, and a flat image stays flat.
TEST(CGBitmapContext, DrawsScaledWithinTheClip)
{
    std::vector<unsigned char> image(4 * 4 * 4);
    for (size_t i = 0; i < image.size(); i += 4)
        image[i] = 255, image[i + 1] = 10, image[i + 2] = 120, image[i + 3] = 250;
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, image.data(), image.size(), nullptr);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGImageRef picture
        = CGImageCreate(4, 4, 8, 32, 16, rgb, kCGImageAlphaNoneSkipFirst, provider, nullptr, true, 0);
    ASSERT_NE(picture, nullptr);

    for (bool smooth : { true, false }) {
        SCOPED_TRACE(smooth);
        std::vector<unsigned char> pixels(8 * 8 * 4, 0);
        CGContextRef context
            = CGBitmapContextCreate(pixels.data(), 8, 8, 8, 32, rgb, kCGImageAlphaPremultipliedFirst);
        CGContextSetShouldAntialias(context, smooth);
        // The lower-left quarter in y-up coordinates: rows 4 to 7 from the top, columns 0 to 3.
        CGContextClipToRect(context, CGRectMake(0, 0, 4, 4));
        CGContextDrawImage(context, CGRectMake(0, 0, 8, 8), picture);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const unsigned char* p = &pixels[size_t(y * 8 + x) * 4];
                const bool inside = x < 4 && y >= 4;
                EXPECT_EQ(p[0], inside ? 255 : 0) << x << "," << y;
                EXPECT_EQ(p[2], inside ? 120 : 0) << x << "," << y;
            }
        CGContextRelease(context);
    }
    CGImageRelease(picture);
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(rgb);
}

TEST(ImageResampler, BackgroundFillsWhatMapsOutsideAndReductionsAverage)
{
    // A 4 × 1 plane placed at x = 2 in an 8 × 1 destination: the rest takes the background.
    const std::vector<std::uint8_t> source { 10, 20, 30, 40 };
    std::vector<std::uint8_t> out(8, 0);
    const lwimage::PlaneLayout src { const_cast<std::uint8_t*>(source.data()), 4, 1, 4 };
    const lwimage::PlaneLayout dst { out.data(), 8, 1, 8 };
    const std::uint8_t background = 16;
    lwimage::resample(src, dst, 1, { 1.0, 1.0, 2.0, 0.0 }, { 0, 0, 8, 1 }, true, &background);
    EXPECT_EQ(out, (std::vector<std::uint8_t> { 16, 16, 10, 20, 30, 40, 16, 16 }));

    // Halving a 0/255 alternation gives the mean, not one of the two (away from the edges, which
    // repeat their outermost pixel).
    const std::vector<std::uint8_t> stripes { 0, 255, 0, 255, 0, 255, 0, 255 };
    std::vector<std::uint8_t> half(4, 0);
    lwimage::resample({ const_cast<std::uint8_t*>(stripes.data()), 8, 1, 8 }, { half.data(), 4, 1, 4 }, 1,
        { 0.5, 1.0, 0.0, 0.0 }, { 0, 0, 4, 1 }, true, &background);
    EXPECT_NEAR(half[1], 128, 1);
    EXPECT_NEAR(half[2], 128, 1);

    // Float planes: the skipped channel is left alone.
    const std::vector<float> pixel { 0.25f, 0.5f, 0.75f, 1.0f };
    std::vector<float> wide(8, -1.0f);
    lwimage::resample({ const_cast<float*>(pixel.data()), 1, 1, 16 }, { wide.data(), 2, 1, 32 }, 4,
        { 2.0, 1.0, 0.0, 0.0 }, { 0, 0, 2, 1 }, true, static_cast<const float*>(nullptr), 1u << 3);
    EXPECT_EQ(wide, (std::vector<float> { 0.25f, 0.5f, 0.75f, -1.0f, 0.25f, 0.5f, 0.75f, -1.0f }));
}
