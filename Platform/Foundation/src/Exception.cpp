#include <Foundation/Exception.h>

#include <QtGlobal>

namespace Foundation
{

void performAtEventEdge(const char* where, const std::function<void()>& fn) noexcept
{
    try {
        fn();
    } catch (const std::exception& e) {
        qCritical("exception in %s: %s", where, e.what());
    } catch (...) {
        qCritical("unknown exception in %s", where);
    }
}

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
