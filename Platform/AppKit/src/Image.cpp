#include <AppKit/Image.h>

#include <AppKit/PanelFactory.h>

#include <CoreFoundation/RegularFile.h>
#include <Foundation/Bundle.h>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace AppKit
{

namespace
{

const QString kArchivedClassName = QStringLiteral("NSImage");
const QString kPNGKey = QStringLiteral("PNG representation");

// The pictures of one archive: each PNG decoded once however many objects hold it, and what
// they take decoded (or claim to, when that is more) counted against
// Image::kMaxDecodedBytesPerArchive.
struct ArchivePictures {
    QHash<QByteArray, Image> byPNG;
    std::uint64_t decodedBytes = 0;
};

[[noreturn]] void refusePictures(std::uint64_t bytes)
{
    Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException,
        QStringLiteral("the archive's pictures take %1 bytes decoded, more than the %2 allowed")
            .arg(bytes)
            .arg(Image::kMaxDecodedBytesPerArchive))
        .raise();
}

// What a picture takes decoded, from the size and format its header claims (4 bytes a pixel
// when the format cannot be told), before any pixel is decoded.
std::uint64_t claimedBytes(QImageReader& reader)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return 0;
    const QImage::Format format = reader.imageFormat();
    const std::uint64_t bitsPerPixel
        = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::uint64_t bytesPerLine = (std::uint64_t(size.width()) * bitsPerPixel + 31) / 32 * 4;
    return bytesPerLine * std::uint64_t(size.height());
}

// The object form of an image inside a keyed archive.
class ArchivedImage : public Foundation::Object, public Foundation::Coding
{
public:
    Image image;

    QString archiveClassName() const override { return kArchivedClassName; }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override
    {
        coder.encodeBytes(image.PNGRepresentation(), kPNGKey);
    }
    static Foundation::ObjectRef decode(Foundation::KeyedUnarchiver& coder)
    {
        auto out = std::make_shared<ArchivedImage>();
        const QByteArray png = coder.decodeBytesForKey(kPNGKey);
        if (png.isEmpty())
            return out;
        ArchivePictures& pictures = coder.archiveState<ArchivePictures>();
        if (const auto known = pictures.byPNG.constFind(png); known != pictures.byPNG.cend()) {
            out->image = *known;
            return out;
        }
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // Counted whether it decodes or not: the decoder allocates what the header claims first,
        // so pictures that claim much and then fail cost as much time as those that succeed.
        const std::uint64_t claimed = claimedBytes(reader);
        if (pictures.decodedBytes + claimed > Image::kMaxDecodedBytesPerArchive)
            refusePictures(pictures.decodedBytes + claimed);
        out->image = Image(reader.read());
        pictures.decodedBytes += std::max(claimed, std::uint64_t(out->image.picture().sizeInBytes()));
        if (pictures.decodedBytes > Image::kMaxDecodedBytesPerArchive)
            refusePictures(pictures.decodedBytes);
        pictures.byPNG.insert(png, out->image);
        return out;
    }
};

} // namespace

Image::Image(QImage picture)
    : m_picture(std::move(picture))
{
}

Image Image::imageWithPNGData(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // The reader checks the claimed dimensions against its allocation limit before it allocates.
    QImageReader reader(&buffer, "png");
    return Image(reader.read());
}

namespace
{
Image ownSystemImage(const QString& name)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(AppKitBundleIdentifier);
    return bundle ? Image::imageNamed(name, bundle.get()) : Image();
}

Image::SystemImageLookup gSystemImageLookup = &ownSystemImage;
} // namespace

Image Image::findSystemImageNamed(const QString& name)
{
    return gSystemImageLookup(name);
}

Image::SystemImageLookup Image::setSystemImageLookup(SystemImageLookup lookup)
{
    const SystemImageLookup previous = gSystemImageLookup;
    gSystemImageLookup = lookup ? lookup : &ownSystemImage;
    return previous;
}

Image Image::imageWithContentsOfFile(const QString& path)
{
    std::string bytes;
    if (path.isEmpty() || !regularfile::readAll(QFile::encodeName(path).constData(), bytes))
        return {};
    return imageWithPNGData(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

Image Image::imageNamed(const QString& name, const Foundation::Bundle* bundle)
{
    std::shared_ptr<Foundation::Bundle> main;
    if (!bundle) {
        main = Foundation::Bundle::mainBundle();
        const Image own = main ? imageNamed(name, main.get()) : Image();
        return own.isNull() && !name.isEmpty() ? findSystemImageNamed(name) : own;
    }
    if (!bundle || name.isEmpty())
        return {};
    QString base = name;
    if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        base.chop(4);
    static std::map<std::pair<QString, QString>, Image> cache;
    const auto key = std::make_pair(bundle->resourcePath(), base);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    const QString path = bundle->pathForResource(base, QStringLiteral("png"));
    Image image;
    if (std::string bytes;
        !path.isEmpty() && regularfile::readAll(QFile::encodeName(path).constData(), bytes))
        image = imageWithPNGData(QByteArray(bytes.data(), qsizetype(bytes.size())));
    // Missing pictures are remembered too: a view asks for its images at every creation.
    cache.emplace(key, image);
    return image;
}

QSizeF Image::size() const
{
    return isNull() ? QSizeF(0, 0) : QSizeF(m_picture.size());
}

QByteArray Image::PNGRepresentation() const
{
    if (isNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    m_picture.save(&buffer, "PNG");
    return out;
}

void Image::encodeImage(Foundation::KeyedArchiver& coder, const Image& image, const QString& key)
{
    if (image.isNull())
        return;
    auto archived = std::make_shared<ArchivedImage>();
    archived->image = image;
    coder.encodeObject(archived, key);
}

Image Image::decodeImageForKey(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    coder.setClassFactory(kArchivedClassName, &ArchivedImage::decode);
    const auto archived = std::dynamic_pointer_cast<ArchivedImage>(coder.decodeObjectForKey(key));
    return archived ? archived->image : Image();
}

} // namespace AppKit
