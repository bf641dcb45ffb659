// Bitmaps drawn into through their pixel memory.

#include <AppKit/BitmapImageRep.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using AppKit::BitmapImageRep;

// Checks the memory layout callers rely on when they write pixels straight into a bitmap: four
// bytes a pixel, rows padded to sixteen bytes, and a QImage over the same memory. An empty size
// gives a bitmap with no memory, while a size too large gives no bitmap at all.
TEST(BitmapImageRep, RowsAreRoundedToSixteenBytesAndStartTransparent)
{
    struct Case {
        std::uint32_t width, height;
        std::size_t bytesPerRow;
    };
    // Five pixels need 20 bytes and take 32; 2000 need 8000, already a multiple of 16; 2001 need
    // 8004 and take 8016.
    const Case cases[] = { { 1, 1, 16 }, { 4, 3, 16 }, { 5, 2, 32 }, { 2000, 3, 8000 }, { 2001, 1, 8016 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto rep = BitmapImageRep::create(c.width, c.height);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(rep->image().bytesPerLine(), qsizetype(c.bytesPerRow));
        EXPECT_EQ(rep->image().size(), QSize(int(c.width), int(c.height)));
        for (std::size_t i = 0; i < c.bytesPerRow * c.height; ++i)
            ASSERT_EQ(rep->bitmapData()[i], 0) << i;
    }
}

TEST(BitmapImageRep, StoredPixelsShowInTheSharedImageAsRedGreenBlueAlpha)
{
    auto rep = BitmapImageRep::create(3, 2);
    const std::uint8_t rgba[4] = { 10, 20, 30, 255 };
    // Three pixels fill 12 of the row's 16 bytes, so this pixel starts at byte 16 + 8 = 24.
    std::memcpy(&rep->row(1)[2], rgba, 4);
    const QImage copy = rep->image(); // shares, so later stores show too
    // constBits does not detach; bits() on a shared image could make a copy and break the
    // comparison.
    EXPECT_EQ(copy.constBits(), rep->bitmapData());
    EXPECT_EQ(copy.pixelColor(2, 1), QColor(10, 20, 30, 255));
    EXPECT_EQ(copy.pixelColor(0, 0).alpha(), 0);
}

TEST(BitmapImageRep, EmptyAndRefusedSizes)
{
    for (auto [w, h] : { std::pair<std::uint32_t, std::uint32_t> { 0, 5 }, { 7, 0 }, { 0, 0 } }) {
        auto rep = BitmapImageRep::create(w, h);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->bitmapData(), nullptr);
        EXPECT_TRUE(rep->image().isNull());
    }
    EXPECT_FALSE(BitmapImageRep::create(UINT32_MAX, 1));
    // Each side fits in an int, but the pixels would take 40 GB.
    EXPECT_FALSE(BitmapImageRep::create(100000, 100000));
}
