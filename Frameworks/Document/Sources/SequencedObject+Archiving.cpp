// Shape A of the document archive: a sequenced object's position and duration in beats, which
// every record of an object in a sequence starts with. Also the helpers every record shares.

#include "SequencedObject.h"

#include "DocumentArchiving.h"

#include <QUuid>

namespace archiving
{

QByteArray uuidBytesFromString(const QString& text)
{
    const QUuid uuid(text);
    return uuid.isNull() ? QByteArray() : uuid.toRfc4122();
}

QString uuidStringFromBytes(const QByteArray& bytes)
{
    if (bytes.size() != 16)
        return {};
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

} // namespace archiving

namespace
{
const QString kPositionKey = QStringLiteral("position");
const QString kDurationKey = QStringLiteral("duration");
} // namespace

QString SequencedObject::archiveClassName() const
{
    return QStringLiteral("SequencedObject");
}

QStringList SequencedObject::archiveSuperclassNames() const
{
    return { QStringLiteral("NSObject") };
}

void SequencedObject::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeDouble(position(), kPositionKey);
    coder.encodeDouble(duration(), kDurationKey);
}

std::shared_ptr<SequencedObject> SequencedObject::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto object = std::make_shared<SequencedObject>();
    coder.setObjectBeingDecoded(object);
    object->decodeSequencedObject(coder);
    return object;
}

void SequencedObject::decodeSequencedObject(Foundation::KeyedUnarchiver& coder)
{
    // A position or duration that is not a number would break the order of its sequence.
    setPosition(archiving::finiteOr(coder.decodeDoubleForKey(kPositionKey), 0.0));
    setDuration(archiving::finiteOr(coder.decodeDoubleForKey(kDurationKey), 0.0));
}
