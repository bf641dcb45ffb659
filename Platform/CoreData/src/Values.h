#pragma once
// How attribute values look in memory and in the store. 16-bit integers are int, 32-bit integers
// quint32 (four-character codes read back unsigned), booleans bool, strings QString, byte data
// QByteArray; an absent value is an invalid QVariant.

#include <CoreData/CoreData.h>

#include <QByteArray>
#include <QVariant>

#include <cstdint>

namespace CoreData
{

inline bool isNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The value in the attribute's own form; a value that does not fit the type becomes absent.
inline QVariant normalized(const AttributeDescription& attribute, const QVariant& value)
{
    if (!value.isValid())
        return {};
    switch (attribute.attributeType) {
    case AttributeType::Integer16:
        return isNumber(value) ? QVariant(int(std::int16_t(value.toLongLong()))) : QVariant();
    case AttributeType::Integer32:
        return isNumber(value) ? QVariant(std::uint32_t(value.toLongLong())) : QVariant();
    case AttributeType::Boolean:
        return isNumber(value) ? QVariant(value.toLongLong() != 0) : QVariant();
    case AttributeType::String:
        return value.metaType().id() == QMetaType::QString ? value : QVariant();
    case AttributeType::Binary:
        return value.metaType().id() == QMetaType::QByteArray ? value : QVariant();
    case AttributeType::Undefined:
        return value;
    }
    return {};
}

inline bool sameValue(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    if (isNumber(a) && isNumber(b))
        return a.toLongLong() == b.toLongLong();
    return a == b;
}

} // namespace CoreData
