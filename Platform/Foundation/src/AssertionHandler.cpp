/*
 * Holds one process-wide set of replaceable handlers and routes assertion failures and exceptions
 * to them. A failure in a method or function goes to the handler for that kind, and without one to
 * the general handleFailure, which logs and throws when it has no handler either. One mutex guards
 * the handler slots; each report copies its slot under the lock and makes the call after releasing
 * it.
 */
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
    // The call has to happen outside the lock: std::mutex is not recursive, so a handler that
    // installs another one or fails an assertion itself would otherwise deadlock.
    Handler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = m_handler;
    }
    const QString fileName = QString::fromUtf8(file ? file : "");
    // An installed handler replaces both the log line and the throw, so when it returns, control
    // goes back to the code whose assertion failed.
    if (handler) {
        handler(fileName, line, description);
        return;
    }
    qCritical("*** Assertion failure in %s:%d: %s", qPrintable(fileName), line, qPrintable(description));
    throw Exception(NSInternalInconsistencyException, description);
}

void AssertionHandler::handleFailureInMethod(
    const char* method, const void* object, const char* file, int line, const QString& description)
{
    MethodHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = m_methodHandler;
    }
    // The general handler has no place for the method and object, so they are dropped on this
    // path.
    if (!handler) {
        handleFailure(file, line, description);
        return;
    }
    handler(QString::fromUtf8(method ? method : ""), object, QString::fromUtf8(file ? file : ""), line,
        description);
}

void AssertionHandler::setMethodHandler(MethodHandler handler)
{
    std::lock_guard lock(handlerMutex());
    m_methodHandler = std::move(handler);
}

void AssertionHandler::setHandler(Handler handler)
{
    std::lock_guard lock(handlerMutex());
    m_handler = std::move(handler);
}

void AssertionHandler::handleFailureInFunction(
    const char* function, const char* file, int line, const QString& description)
{
    FunctionHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = m_functionHandler;
    }
    if (!handler) {
        handleFailure(file, line, description);
        return;
    }
    handler(
        QString::fromUtf8(function ? function : ""), QString::fromUtf8(file ? file : ""), line, description);
}

void AssertionHandler::setFunctionHandler(FunctionHandler handler)
{
    std::lock_guard lock(handlerMutex());
    m_functionHandler = std::move(handler);
}

void AssertionHandler::handleException(const Exception& exception, unsigned mask)
{
    ExceptionHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = m_exceptionHandler;
    }
    // Unlike an assertion failure, an exception reported with no handler installed is neither
    // logged nor rethrown here.
    if (handler)
        handler(exception, mask);
}

void AssertionHandler::setExceptionHandler(ExceptionHandler handler)
{
    std::lock_guard lock(handlerMutex());
    m_exceptionHandler = std::move(handler);
}

} // namespace Foundation
