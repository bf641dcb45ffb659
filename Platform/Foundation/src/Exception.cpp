/*
 * Runs a callback at a boundary that no exception may cross, and turns whatever it throws into one
 * Exception, which is logged and then handed to the current assertion handler. Standard and
 * unknown exceptions are first wrapped under NSGenericException, so the handler deals with a
 * single type.
 */
#include <Foundation/Exception.h>

#include <Foundation/AssertionHandler.h>

#include <QtGlobal>

namespace Foundation
{

void performAtEventEdge(const char* where, const std::function<void()>& fn) noexcept
{
    // The report itself must not throw across the edge either.
    const auto report = [where](const Exception& exception) {
        // Logged before the handler runs, so the message is out even if the handler throws.
        qCritical("exception in %s: %s", where, exception.what());
        try {
            AssertionHandler::currentHandler().handleException(
                exception, AssertionHandler::TopLevelExceptionMask);
        } catch (const std::exception& e) {
            qCritical("exception while reporting an exception in %s: %s", where, e.what());
        } catch (...) {
            qCritical("unknown exception while reporting an exception in %s", where);
        }
    };
    try {
        fn();
    } catch (const Exception& e) {
        report(e);
    } catch (const std::exception& e) {
        report(Exception(NSGenericException, QString::fromUtf8(e.what())));
    } catch (...) {
        report(Exception(NSGenericException, QStringLiteral("unknown exception")));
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
    // Reads the members, since the parameters were moved from above. "NSRangeException" and "index
    // 5" give "NSRangeException: index 5".
    m_what = (m_name + QStringLiteral(": ") + m_reason).toStdString();
}

} // namespace Foundation
