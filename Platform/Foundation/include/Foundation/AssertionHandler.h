#pragma once
// Where failed assertions of front code are reported. The default handler logs the failure
// and raises NSInternalInconsistencyException; a test or the application may install another.

#include <QString>

#include <functional>

namespace Foundation
{

class Exception;

class AssertionHandler
{
public:
    using Handler = std::function<void(const QString& file, int line, const QString& description)>;
    // Also told the failing method and the object it ran on (null for a class method).
    using MethodHandler = std::function<void(const QString& method, const void* object, const QString& file,
        int line, const QString& description)>;

    static AssertionHandler& currentHandler();

    // Reports; the default handler throws Foundation::Exception.
    void handleFailure(const char* file, int line, const QString& description);
    // Replaces the handler for the whole process; an empty one restores the default.
    void setHandler(Handler handler);

    // Reports to the method handler when one is set, else as handleFailure does.
    void handleFailureInMethod(
        const char* method, const void* object, const char* file, int line, const QString& description);
    // Replaces the method handler for the whole process; an empty one removes it.
    void setMethodHandler(MethodHandler handler);

    // Function assertions: the failing function's name in place of a method. Reported to the
    // function handler when one is set, else as handleFailure does.
    using FunctionHandler = std::function<void(
        const QString& function, const QString& file, int line, const QString& description)>;
    void handleFailureInFunction(
        const char* function, const char* file, int line, const QString& description);
    void setFunctionHandler(FunctionHandler handler);

    // Exceptions that reach an event edge (performAtEventEdge) go to the exception handler with
    // the mask TopLevelExceptionMask; with none installed they are only logged.
    static constexpr unsigned TopLevelExceptionMask = 0x80;
    using ExceptionHandler = std::function<void(const Exception& exception, unsigned mask)>;
    void handleException(const Exception& exception, unsigned mask);
    void setExceptionHandler(ExceptionHandler handler);

private:
    Handler m_handler;
    MethodHandler m_methodHandler;
    FunctionHandler m_functionHandler;
    ExceptionHandler m_exceptionHandler;
};

} // namespace Foundation

// Reports "Invalid parameter not satisfying: <condition>" when the condition is false.
#define LWParameterAssert(condition)                                                                         \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,                 \
                QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral(#condition)));     \
    } while (0)

// The same report with the given source path (a string literal naming the class's source) in
// place of __FILE__.
#define LWParameterAssertInFile(condition, sourcePath)                                                       \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            Foundation::AssertionHandler::currentHandler().handleFailure(sourcePath, __LINE__,               \
                QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral(#condition)));     \
    } while (0)

// The same report with the method (the enclosing function) and the object it runs on.
#define LWParameterAssertInMethod(condition, object)                                                         \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            Foundation::AssertionHandler::currentHandler().handleFailureInMethod(__func__, object, __FILE__, \
                __LINE__,                                                                                    \
                QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral(#condition)));     \
    } while (0)
