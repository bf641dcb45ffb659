#pragma once
// What the records of the document archive share. Archives are outside data: a value of the
// wrong type reads as if its key were absent, counts are never trusted beyond the objects the
// record stores, and a record that cannot make a sound object raises the unarchive error.

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <cmath>
#include <cstdint>
#include <memory>

namespace archiving
{

[[noreturn]] inline void refuse(const QString& reason)
{
    Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException, reason).raise();
}

// Null when absent or not text.
inline QString decodeString(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeValueForKey(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

inline QByteArray decodeData(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeValueForKey(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

inline QVariantList decodeList(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeValueForKey(key);
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

inline void encodeString(Foundation::KeyedArchiver& coder, const QString& text, const QString& key)
{
    coder.encodeValue(text.isNull() ? QVariant() : QVariant(text), key);
}

inline double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// An object of an array value, cast; null for anything else.
template <class T> std::shared_ptr<T> objectOf(const QVariant& value)
{
    if (value.typeId() != qMetaTypeId<Foundation::ObjectRef>())
        return nullptr;
    return std::dynamic_pointer_cast<T>(value.value<Foundation::ObjectRef>());
}

// Calls each(object) for the next `count` unkeyed objects of the record; a negative count reads
// none, and reading stops at the first one the record does not hold.
template <class Each>
void decodeUnkeyedObjects(Foundation::KeyedUnarchiver& coder, std::int32_t count, Each&& each)
{
    for (std::int32_t i = 0; i < count && coder.containsNextUnkeyedValue(); ++i)
        each(coder.decodeObject(), i);
}

// The object as T; a missing object or one of another class refuses the record.
template <class T> std::shared_ptr<T> required(const Foundation::ObjectRef& object, const char* what)
{
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed)
        refuse(QStringLiteral("the archive holds no %1 where one is needed").arg(QLatin1String(what)));
    return typed;
}

// The 16 bytes of a UUID given as text, and back (upper-case text).
QByteArray uuidBytesFromString(const QString& text);
QString uuidStringFromBytes(const QByteArray& bytes);

} // namespace archiving
