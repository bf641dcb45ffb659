#include "TakeInstance.h"

#include <Foundation/Bundle.h>

namespace
{

// The localized take name. The format comes from our own string table; it is checked to hold
// exactly one integer conversion before it is used as one.
QString takeName(long number)
{
    const QString format
        = Foundation::Bundle::bundleForClass("TakeInstance")->localizedStringForKey("TakeFmt", QString(""));
    const qsizetype at = format.indexOf("%ld");
    if (at < 0 || format.indexOf('%', at + 3) >= 0 || format.left(at).contains('%'))
        return QStringLiteral("Take %1").arg(number);
    return format.left(at) + QString::number(number) + format.mid(at + 3);
}

const char* typeText(unsigned char type)
{
    switch (type) {
    case TakeInstance::kLoop:
        return "Zoda";
    case TakeInstance::kOneShot:
        return "One-Shot";
    default:
        return "Extracted From Video";
    }
}

} // namespace

TakeInstance::TakeInstance(double startSeconds, double endSeconds, unsigned char type, long number)
    : m_range { startSeconds, endSeconds }
    , m_type(type)
    , m_name(takeName(number))
{
}

QString TakeInstance::description() const
{
    return QStringLiteral("TakeInstance: %1 Duration: %2 (S:%3 E:%4) Type: %5")
        .arg(m_name)
        .arg(duration(), 0, 'f', 2)
        .arg(m_range.start, 0, 'f', 2)
        .arg(m_range.end, 0, 'f', 2)
        .arg(QString::fromLatin1(typeText(m_type)));
}
