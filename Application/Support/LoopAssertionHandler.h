#pragma once
// LoopAssertionHandler: the program's reaction to a failed assertion or an exception that reached
// an event edge. It shows a critical alert instead of raising, keeps the stack of the failure for
// the report panel's backtrace, and filters which exceptions deserve an alert. install() makes it
// the process's assertion and exception handler. The alert runs on the main thread.

#include <QString>

#include <atomic>
#include <cstdint>

namespace Foundation
{
class Exception;
}

class LoopAssertionHandler
{
public:
    static LoopAssertionHandler& sharedLoopAssertionHandler();
    // Routes Foundation::AssertionHandler's method and function failures and its edge exceptions
    // here.
    static void install();

    // method: the failing method, "Class::method" where the caller knows its class.
    void handleFailureInMethod(
        const QString& method, const QString& file, int line, const QString& description);
    void handleFailureInFunction(
        const QString& function, const QString& file, int line, const QString& description);
    void handleUncaughtCPPException();

    // NO for the exceptions the program reports in its own way (file versions, memory, metadata).
    static bool shouldShowDialogForException(const QString& name);
    // The answer of an exception-handler delegate; with the top-level bit (0x80) an exception
    // that deserves it gets the alert, and the answer is then NO.
    bool exceptionHandlerShouldHandleException(const QString& name, const QString& reason, unsigned mask);

    // The critical alert "An Unexpected Problem"; "Quit" ends the program, OK returns. The file
    // name and line are not shown.
    void displayBugwellDialogForItem(
        const QString& item, const QString& filename, int line, const QString& description);

    // Keeps the calling thread's stack, framesToIgnore innermost frames to be dropped from its
    // backtrace; nothing while a report panel is showing.
    void storeStackFrame(unsigned framesToIgnore);
    // The kept stack as one text, one symbol per line, without double quotes.
    QString stackSymbols() const;
    bool isShowingPanel() const { return m_isShowingPanel; }
    void setShowingPanel(bool showing) { m_isShowingPanel = showing; }

    // The backtrace text of symbols (innermost first): framesToIgnore entries dropped from the
    // start when there are more than that, double quotes removed.
    static QString backtraceText(const QStringList& symbols, unsigned framesToIgnore);

private:
    LoopAssertionHandler() = default;

    std::atomic<bool> m_isShowingPanel { false };
    std::atomic<std::uint32_t> m_framesToIgnore { 0 };
};

// For core code: formats the description from format (printf style) and reports a function
// failure to the current assertion handler. The fourth argument is not used.
void LoopHandleAssertionFailure(const char* file, const char* function, int line, const char* unused,
    const char* format, ...) __attribute__((format(printf, 5, 6)));
// For a core exception nothing caught: keeps this thread's stack, then shows the alert on the
// main thread and waits until it is dismissed. Any thread.
void LoopHandleUncaughtCPPException();
