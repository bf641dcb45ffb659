// Pictures of the system's loader as premultiplied ARGB bitmaps.

#include "ImageCGAdditions.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGDataProvider.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtDebug>

#include <cmath>
#include <cstdint>
#include <vector>

#include <CoreFoundation/RegularFile.h>
#include <fcntl.h>
#include <unistd.h>

namespace ImageCGAdditions
{

namespace
{

// Draws the picture over a context of its own size, whose bytes are rowBytes apart.
bool drawInto(const QImage& picture, void* bytes, std::size_t rowBytes, float gamma)
{
    // The drawing below expects colours already multiplied by alpha, so the conversion to the
    // premultiplied format has to come first. A null result means the conversion failed.
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        return false;
    const std::size_t width = std::size_t(rgba.width()), height = std::size_t(rgba.height());
    // The loader's R, G, B, A bytes reordered to A, R, G, B.
    std::vector<std::uint8_t> argb(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        // Asking for the row start on each pass keeps the copy independent of how QImage lays out
        // its rows; argb itself is packed.
        const std::uint8_t* in = rgba.constScanLine(int(y));
        std::uint8_t* out = argb.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
            // Loader bytes 10, 20, 30, 255 become 255, 10, 20, 30.
            out[0] = in[3];
            out[1] = in[0];
            out[2] = in[1];
            out[3] = in[2];
        }
    }
    // The context and the image share this one space, which is why drawing converts no colours.
    CGColorSpaceRef space = colorSpaceForGamma(gamma);
    CGContextRef context
        = CGBitmapContextCreate(bytes, width, height, 8, rowBytes, space, kCGImageAlphaPremultipliedFirst);
    // The provider borrows argb without copying it, so the vector must outlive both image and
    // provider. Both are released before the function returns.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, argb.data(), argb.size(), nullptr);
    CGImageRef image = CGImageCreate(width, height, 8, 32, width * 4, space, kCGImageAlphaPremultipliedFirst,
        provider, nullptr, false, kCGRenderingIntentDefault);
    const bool drawn = context && image;
    if (drawn)
        CGContextDrawImage(context, CGRectMake(0, 0, CGFloat(width), CGFloat(height)), image);
    CGImageRelease(image);
    CGDataProviderRelease(provider);
    CGContextRelease(context);
    CGColorSpaceRelease(space);
    return drawn;
}

} // namespace

QImage imageWithContentsOfFile(const QString& path)
{
    // Only a regular file: a named pipe in its place would block the read for ever.
    const int fd = regularfile::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return {};
    // On success QFile owns the descriptor and closes it; when open() fails it is still ours to
    // close.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // The suffix is a format hint for the reader: "a.b.png" gives "png". The file object must
    // outlive the reader.
    QImageReader reader(&file, QFileInfo(path).suffix().toLatin1());
    // Orientation metadata is ignored, so width and height are those stored in the file.
    reader.setAutoTransform(false);
    return reader.read();
}

CGColorSpaceRef colorSpaceForGamma(float gamma)
{
    if (gamma >= 1.76f && gamma <= 1.84f)
        return CGColorSpaceCreateDeviceRGB();
    return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

CGImageRef createCGImageWithGamma(const QImage& picture, float gamma)
{
    // A null QImage has width 0 and ends here too.
    if (picture.width() <= 0 || picture.height() <= 0) {
        qWarning("ImageSequence: cound not createBitmapContext; Image size is 0,0");
        return nullptr;
    }
    const std::size_t rowBytes = std::size_t(picture.width()) * 4;
    // Zeroed bytes are transparent black, so composing the picture over them leaves its own pixels
    // unchanged.
    std::vector<std::uint8_t> bytes(rowBytes * std::size_t(picture.height()), 0);
    if (!drawInto(picture, bytes.data(), rowBytes, gamma))
        return nullptr;
    CGColorSpaceRef space = colorSpaceForGamma(gamma);
    // This second context only wraps the drawn bytes. The image made from it is a snapshot, so the
    // vector may die on return.
    CGContextRef context = CGBitmapContextCreate(bytes.data(), std::size_t(picture.width()),
        std::size_t(picture.height()), 8, rowBytes, space, kCGImageAlphaPremultipliedFirst);
    CGImageRef image = CGBitmapContextCreateImage(context);
    CGContextRelease(context);
    CGColorSpaceRelease(space);
    return image;
}

bool drawTo(const QImage& picture, void* destination, std::size_t rowBytes, float gamma)
{
    // A picture 1920 pixels wide needs rowBytes of at least 7680; the product is taken in size_t
    // so that it cannot overflow int.
    if (picture.width() <= 0 || picture.height() <= 0 || std::size_t(picture.width()) * 4 > rowBytes)
        return false;
    return drawInto(picture, destination, rowBytes, gamma);
}

} // namespace ImageCGAdditions
