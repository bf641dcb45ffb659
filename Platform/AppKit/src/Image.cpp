#include <AppKit/Image.h>

#include <Foundation/Bundle.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <map>
#include <utility>

namespace AppKit
{

namespace
{

const QString kArchivedClassName = QStringLiteral("NSImage");
const QString kPNGKey = QStringLiteral("PNG representation");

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
        out->image = Image::imageWithPNGData(coder.decodeBytesForKey(kPNGKey));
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

Image Image::imageNamed(const QString& name, const Foundation::Bundle* bundle)
{
    std::shared_ptr<Foundation::Bundle> main;
    if (!bundle) {
        main = Foundation::Bundle::mainBundle();
        bundle = main.get();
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
    QFile file(path);
    Image image;
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        image = imageWithPNGData(file.readAll());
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
