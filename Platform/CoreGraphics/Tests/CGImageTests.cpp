// Images over data providers: what CGImageCreate accepts, and who keeps what alive.

#include <CoreFoundation/CFScoped.h>
#include <CoreGraphics/CoreGraphics.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Shared by the whole process, so a test that uses it must reset it first.
int g_released = 0;

void countRelease(void*, const void*, size_t)
{
    ++g_released;
}

} // namespace

// Builds an image from each row of the table and checks only whether creation succeeds, plus the
// alpha info and provider of those that are made.
TEST(CGImage, LayoutIsCheckedAgainstTheProvidersBytes)
{
    std::vector<unsigned char> pixels(1000);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    struct Case {
        const char* name;
        size_t width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, providerSize;
        CGBitmapInfo info;
        bool made;
    };
    // The last row needs its pixels but not its padding. Ten 32-bit pixels take 40 bytes, so three
    // 48-byte rows plus 40, 184 bytes, are enough and 183 are not. The float case works alike: 3 *
    // 68 + 64 = 268, which is 68 * 4 - 4. No providerSize exceeds the 1000 bytes of pixels.
    const Case cases[] = {
        { "ARGB", 10, 4, 8, 32, 48, 48 * 3 + 40, kCGImageAlphaFirst, true },
        { "float, last row ends 4 early", 4, 4, 32, 128, 68, 68 * 4 - 4,
            kCGBitmapFloatComponents | kCGImageAlphaNoneSkipLast, true },
        { "provider one byte short", 10, 4, 8, 32, 48, 48 * 3 + 39, kCGImageAlphaFirst, false },
        { "rows shorter than a pixel row", 10, 4, 8, 32, 39, 1000, kCGImageAlphaFirst, false },
        { "32-bit integers", 4, 4, 32, 128, 64, 1000, kCGImageAlphaNoneSkipLast, false },
        { "five components", 4, 4, 8, 40, 64, 1000, kCGImageAlphaNone, false },
        { "no rows", 4, 0, 8, 32, 64, 1000, kCGImageAlphaNone, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGDataProviderRef provider
            = CGDataProviderCreateWithData(nullptr, pixels.data(), c.providerSize, nullptr);
        CGImageRef image = CGImageCreate(c.width, c.height, c.bitsPerComponent, c.bitsPerPixel, c.bytesPerRow,
            rgb, c.info, provider, nullptr, false, kCGRenderingIntentDefault);
        EXPECT_EQ(image != nullptr, c.made);
        if (image) {
            // info may also carry the float flag, which is not part of the alpha info and is
            // masked off.
            EXPECT_EQ(CGImageGetAlphaInfo(image), c.info & kCGBitmapAlphaInfoMask);
            EXPECT_EQ(CGImageGetDataProvider(image), provider);
        }
        // Runs for refused layouts too, as CGImageRelease accepts null.
        CGImageRelease(image);
        CGDataProviderRelease(provider);
    }
    CGColorSpaceRelease(rgb);
}

TEST(CGImage, ProviderBytesAreReleasedWithTheLastReference)
{
    g_released = 0;
    std::vector<unsigned char> pixels(64);
    CGDataProviderRef provider
        = CGDataProviderCreateWithData(nullptr, pixels.data(), pixels.size(), countRelease);
    CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    ASSERT_TRUE(srgb);
    CFScoped<CFStringRef> name(CGColorSpaceCopyName(srgb));
    EXPECT_EQ(CFStringCompare(name.get(), kCGColorSpaceSRGB, 0), kCFCompareEqualTo);
    CGImageRef image = CGImageCreate(4, 4, 8, 32, 16, srgb, kCGImageAlphaFirst, provider, nullptr, true, 0);
    ASSERT_TRUE(image);
    // From here the image alone keeps the provider and color space alive, so the release count
    // must stay at 0 and the color space must still give its name.
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(srgb);
    EXPECT_EQ(g_released, 0);
    EXPECT_TRUE(CGImageGetShouldInterpolate(image));
    CFScoped<CFStringRef> still(CGColorSpaceCopyName(CGImageGetColorSpace(image)));
    EXPECT_TRUE(still);
    // The last reference goes here, and the callback must have run exactly once.
    CGImageRelease(image);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(CGColorSpaceCreateWithName(CFSTR("no such space")), nullptr);
}
