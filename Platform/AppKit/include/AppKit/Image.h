#pragma once
// AppKit::Image: an immutable picture with its size. A value: copies share the pixels, and a
// default-made image is the null image, which stands for a missing picture.
// Keyed archives store it as an "NSImage" object holding its PNG bytes.

#include <Foundation/KeyedArchiver.h>

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdint>

namespace Foundation
{
class Bundle;
}

namespace AppKit
{

class Image
{
public:
    Image() = default;
    explicit Image(QImage picture);

    // The picture in PNG data; the null image when the data is not a PNG picture Qt can read
    // within its allocation limit.
    static Image imageWithPNGData(const QByteArray& data);
    // The PNG resource name (with or without its ".png") of the bundle, the main bundle when
    // none is given; read once and shared. The null image when there is no such picture.
    // Main thread only.
    // Without a bundle, a name the main bundle lacks is a system image (findSystemImageNamed).
    static Image imageNamed(const QString& name, const Foundation::Bundle* bundle = nullptr);
    // A PNG file, read afresh; the null image when it cannot be read.
    static Image imageWithContentsOfFile(const QString& path);

    // The system's image of that name: by default this library's own (its resource bundle).
    // The lookup is replaceable: setSystemImageLookup answers the lookup it replaces, for the
    // caller to keep and call. Main thread only.
    using SystemImageLookup = Image (*)(const QString& name);
    static Image findSystemImageNamed(const QString& name);
    static SystemImageLookup setSystemImageLookup(SystemImageLookup lookup);

    bool isNull() const { return m_picture.isNull(); }
    // In points; one point per pixel. (0, 0) for the null image.
    QSizeF size() const;
    const QImage& picture() const { return m_picture; }

    // Whether a flipped view shows the image upright when it draws it at a point (see
    // GraphicsContext::compositeImage); not flipped by default. A property of this value only.
    bool isFlipped() const { return m_flipped; }
    void setFlipped(bool flipped) { m_flipped = flipped; }
    // Empty for the null image.
    QByteArray PNGRepresentation() const;

    // Same size, format and pixels.
    bool operator==(const Image& other) const { return m_picture == other.m_picture; }

    // Writes an "NSImage" object under key; nothing for the null image (the key then reads as nil).
    static void encodeImage(Foundation::KeyedArchiver& coder, const Image& image, const QString& key);
    // The image under key; the null image when the key is absent or holds no readable PNG picture.
    // One archive decodes each PNG once, however many images hold it, and its pictures take at
    // most kMaxDecodedBytesPerArchive together, each counted at what it takes decoded or at
    // what its header claims, whichever is more, whether it decodes or not. A picture whose
    // header claims more than is left raises NSInvalidUnarchiveOperationException before it
    // is decoded.
    static Image decodeImageForKey(Foundation::KeyedUnarchiver& coder, const QString& key);

    // 256 MiB for the pictures of one archive: twice what Qt lets one picture take by default
    // (128 MiB), and some thirty large podcast chapter pictures.
    static constexpr std::uint64_t kMaxDecodedBytesPerArchive = std::uint64_t(256) << 20;

private:
    QImage m_picture;
    bool m_flipped = false;
};

} // namespace AppKit
