// Pixel aspect of image descriptions: the default spacing by frame size and stored spacings,
// including spacings of 0 that must not give a ratio of 0, infinity or NaN.

#include "ImageDescriptionAspect.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{

struct Description {
    ImageDescriptionHandle handle = nullptr;
    Description(int width, int height, std::optional<std::pair<std::uint32_t, std::uint32_t>> spacing)
    {
        handle = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
        (*handle)->idSize = sizeof(ImageDescription);
        (*handle)->cType = 'avc1';
        (*handle)->width = SInt16(width);
        (*handle)->height = SInt16(height);
        if (spacing) {
            Handle extension = NewHandle(8);
            auto* bytes = reinterpret_cast<unsigned char*>(*extension);
            for (int i = 0; i < 4; ++i) {
                bytes[i] = (spacing->first >> (24 - 8 * i)) & 0xff;
                bytes[4 + i] = (spacing->second >> (24 - 8 * i)) & 0xff;
            }
            EXPECT_EQ(AddImageDescriptionExtension(handle, extension, 'pasp'), noErr);
            DisposeHandle(extension);
        }
    }
    ~Description() { DisposeHandle(reinterpret_cast<Handle>(handle)); }
};

} // namespace

TEST(ImageDescriptionAspect, StoredSpacingElseTheDefaultOfTheFrameSize)
{
    const struct {
        int width;
        int height;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> spacing;
        float ratio;
    } cases[] = {
        { 720, 576, std::nullopt, 1.0940171f },
        { 704, 576, std::nullopt, 1.0f },
        { 720, 486, std::nullopt, 0.9090909f },
        { 360, 240, std::nullopt, 0.9090909f },
        { 480, 360, std::nullopt, 1.3333334f },
        { 640, 540, std::nullopt, 1.5f },
        { 720, 540, std::nullopt, 1.3333334f },
        { 960, 720, std::nullopt, 1.3333334f },
        { 1280, 1080, std::nullopt, 1.5f },
        { 1440, 1080, std::nullopt, 1.3333334f },
        { 1920, 1080, std::nullopt, 1.0f },
        { 720, 576, std::make_pair(40u, 33u), 40.0f / 33.0f },
        { 1920, 1080, std::make_pair(4u, 3u), 4.0f / 3.0f },
        // A spacing that is not positive counts as absent.
        { 720, 576, std::make_pair(0u, 0u), 1.0940171f },
        { 720, 576, std::make_pair(40u, 0u), 1.0940171f },
        { 720, 576, std::make_pair(0u, 33u), 1.0940171f },
        { 1920, 1080, std::make_pair(0u, 1u), 1.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Description description(c.width, c.height, c.spacing);
        const float ratio = rurize::pixelAspectRatioForImageDescription(description.handle);
        EXPECT_FLOAT_EQ(ratio, c.ratio);
        EXPECT_TRUE(std::isfinite(ratio) && ratio > 0.0f);
    }
    EXPECT_FLOAT_EQ(rurize::pixelAspectRatioForImageDescription(nullptr), 1.0f);
}

TEST(ImageDescriptionAspect, BareDescriptionOfAPixelTypeAndSize)
{
    const struct {
        OSType type;
        SInt16 width;
        SInt16 height;
        SInt16 depth;
        SInt32 dataSize; // height × row bytes, rows rounded up to 32 bytes
    } cases[] = {
        { '2vuy', 720, 576, 24, 576 * 1440 },
        { '2vuy', 721, 2, 24, 2 * 1472 },
        { 'r408', 17, 3, 32, 3 * 96 },
        { 'r4fl', 2, 1, 128, 32 },
        { 'raw ', 1, 1, 32, 32 },
        { 32, 1920, 1080, 32, 1080 * 7680 },
        { 8, 33, 4, 8, 4 * 64 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ImageDescriptionHandle d = rurize::imageDescriptionForPixelType(c.type, c.width, c.height);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(d)), 86);
        EXPECT_EQ((*d)->idSize, 86);
        EXPECT_EQ((*d)->cType, c.type);
        EXPECT_EQ((*d)->width, c.width);
        EXPECT_EQ((*d)->height, c.height);
        EXPECT_EQ((*d)->depth, c.depth);
        EXPECT_EQ((*d)->dataSize, c.dataSize);
        EXPECT_EQ((*d)->clutID, -1);
        DisposeHandle(reinterpret_cast<Handle>(d));
    }
    // The default aspect of the frame size applies to a made description.
    ImageDescriptionHandle pal = rurize::imageDescriptionForPixelType('2vuy', 720, 576);
    EXPECT_FLOAT_EQ(rurize::pixelAspectRatioForImageDescription(pal), 1.0940171f);
    DisposeHandle(reinterpret_cast<Handle>(pal));

    EXPECT_EQ(rurize::imageDescriptionForPixelType('avc1', 720, 576), nullptr);
    EXPECT_EQ(rurize::imageDescriptionForPixelType('2vuy', 0, 576), nullptr);
    EXPECT_EQ(rurize::imageDescriptionForPixelType('2vuy', 720, -1), nullptr);
}
