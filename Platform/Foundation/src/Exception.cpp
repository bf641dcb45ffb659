#include <Foundation/Exception.h>

namespace Foundation
{

const QString NSGenericException = QStringLiteral("NSGenericException");
const QString NSInvalidArgumentException = QStringLiteral("NSInvalidArgumentException");
const QString NSInternalInconsistencyException = QStringLiteral("NSInternalInconsistencyException");
const QString NSRangeException = QStringLiteral("NSRangeException");

Exception::Exception(QString name, QString reason, QVariantMap userInfo)
    : m_name(std::move(name))
    , m_reason(std::move(reason))
    , m_userInfo(std::move(userInfo))
{
    m_what = (m_name + QStringLiteral(": ") + m_reason).toStdString();
}

} // namespace Foundation
