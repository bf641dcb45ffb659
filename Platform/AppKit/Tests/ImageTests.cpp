// Images as values and in keyed archives.

#include <AppKit/Image.h>

#include <gtest/gtest.h>

using namespace AppKit;

namespace
{

Image checkerboard(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, (x + y) % 2 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 255, 128));
    return Image(picture);
}

Image roundTrip(const Image& image)
{
    Foundation::KeyedArchiver archiver;
    Image::encodeImage(archiver, image, QStringLiteral("picture"));
    Foundation::KeyedUnarchiver unarchiver(archiver.finishEncoding());
    return Image::decodeImageForKey(unarchiver, QStringLiteral("picture"));
}

} // namespace

TEST(Image, IsAValueWithItsSize)
{
    const Image image = checkerboard(3, 2);
    Image copy = image;
    EXPECT_EQ(copy, image);
    EXPECT_EQ(image.size(), QSizeF(3, 2));
    EXPECT_TRUE(Image().isNull());
    EXPECT_EQ(Image().size(), QSizeF(0, 0));
    EXPECT_FALSE(checkerboard(2, 3) == image);
}

TEST(Image, KeyedArchiveKeepsEveryPixel)
{
    const Image image = checkerboard(5, 4);
    const Image back = roundTrip(image);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), image.size());
    EXPECT_EQ(back.picture().convertToFormat(QImage::Format_ARGB32), image.picture());
    EXPECT_TRUE(roundTrip(Image()).isNull());
}

TEST(Image, DataThatIsNoPNGPictureIsTheNullImage)
{
    const QByteArray png = checkerboard(4, 4).PNGRepresentation();
    for (const QByteArray& data : { QByteArray(), QByteArray("not a picture"), png.left(png.size() / 2),
             png.left(16) + QByteArray::fromHex("7fffffff7fffffff") + png.mid(24) }) {
        EXPECT_TRUE(Image::imageWithPNGData(data).isNull()) << data.toHex().toStdString();
    }
}
