// Images as values and in keyed archives.

#include <AppKit/Image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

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

namespace
{

// A PNG whose header claims width x height: a real 1x1 picture with its header's size changed
// (and the header's checksum made again), so only a decoder that reads the pixels finds out.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = checkerboard(1, 1).PNGRepresentation();
    // Signature (8), length (4), "IHDR" (4), width and height (8), 5 more fields, CRC (4).
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

// A keyed archive whose "picture <n>" keys hold images with the PNG bytes given.
QByteArray archiveOfPNGs(const QList<QByteArray>& pngs)
{
    class PNGHolder : public Foundation::Object, public Foundation::Coding
    {
    public:
        explicit PNGHolder(QByteArray png)
            : m_png(std::move(png))
        {
        }
        QString archiveClassName() const override { return QStringLiteral("NSImage"); }
        void encodeWithCoder(Foundation::KeyedArchiver& coder) const override
        {
            coder.encodeBytes(m_png, QStringLiteral("PNG representation"));
        }

    private:
        QByteArray m_png;
    };
    Foundation::KeyedArchiver archiver;
    for (qsizetype i = 0; i < pngs.size(); ++i)
        archiver.encodeObject(std::make_shared<PNGHolder>(pngs[i]), QStringLiteral("picture %1").arg(i));
    return archiver.finishEncoding();
}

} // namespace

// Six images holding one PNG, as six markers sharing a picture, decode it once: they share its
// pixels.
TEST(Image, APictureHeldManyTimesInOneArchiveIsDecodedOnce)
{
    const QByteArray png = checkerboard(64, 48).PNGRepresentation();
    Foundation::KeyedUnarchiver unarchiver(archiveOfPNGs(QList<QByteArray>(6, png)));
    const Image first = Image::decodeImageForKey(unarchiver, QStringLiteral("picture 0"));
    ASSERT_FALSE(first.isNull());
    for (int i = 1; i < 6; ++i) {
        const Image other = Image::decodeImageForKey(unarchiver, QStringLiteral("picture %1").arg(i));
        EXPECT_EQ(other.picture().constBits(), first.picture().constBits()) << i;
    }
}

// Pictures each within Qt's own limit (128 MiB) may not together take more than the bound. Each
// counts at what its header claims, whether it decodes or not: the second that claims 124 MiB
// (and has no pixels to give) is refused from its header, before the decoder allocates for it.
TEST(Image, TheDecodedPicturesOfOneArchiveAreBoundedTogether)
{
    const QByteArray small = checkerboard(2048, 2048).PNGRepresentation(); // 16 MiB decoded
    const QByteArray large = pngClaiming(5700, 5700); // 124 MiB claimed
    ASSERT_GT(
        (std::uint64_t(2048) * 2048 + 2 * std::uint64_t(5700) * 5700) * 4, Image::kMaxDecodedBytesPerArchive);
    Foundation::KeyedUnarchiver unarchiver(archiveOfPNGs({ small, large, large + QByteArray(1, '\0') }));
    EXPECT_FALSE(Image::decodeImageForKey(unarchiver, QStringLiteral("picture 0")).isNull());
    EXPECT_TRUE(Image::decodeImageForKey(unarchiver, QStringLiteral("picture 1")).isNull());
    try {
        Image::decodeImageForKey(unarchiver, QStringLiteral("picture 2"));
        ADD_FAILURE() << "the picture past the bound was decoded";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), Foundation::NSInvalidUnarchiveOperationException);
    }
}
