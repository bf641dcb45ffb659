#include <Foundation/AssertionHandler.h>

#include <Foundation/Exception.h>

#include <QDebug>

#include <mutex>

namespace Foundation
{

namespace
{
std::mutex& handlerMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

AssertionHandler& AssertionHandler::currentHandler()
{
    static AssertionHandler handler;
    return handler;
}

void AssertionHandler::handleFailure(const char* file, int line, const QString& description)
{
    Handler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = m_handler;
    }
    const QString fileName = QString::fromUtf8(file ? file : "");
    if (handler) {
        handler(fileName, line, description);
        return;
    }
    qCritical("*** Assertion failure in %s:%d: %s", qPrintable(fileName), line, qPrintable(description));
    throw Exception(NSInternalInconsistencyException, description);
}

void AssertionHandler::setHandler(Handler handler)
{
    std::lock_guard lock(handlerMutex());
    m_handler = std::move(handler);
}

} // namespace Foundation
