#include <Foundation/Object.h>

#include <typeinfo>

namespace Foundation
{

Object::~Object() = default;

QString Object::description() const
{
    return QStringLiteral("<%1: %2>")
        .arg(QString::fromLatin1(typeid(*this).name()))
        .arg(reinterpret_cast<quintptr>(this), 0, 16);
}

} // namespace Foundation
