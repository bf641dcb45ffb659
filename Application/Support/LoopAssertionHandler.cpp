/*
 * Turns failed assertions and uncaught exceptions into a critical alert. A reported failure takes
 * two steps: the stack is stashed on the failing thread, then the alert is shown, moving to the
 * main thread if needed. The order matters, because a capture made after that move would hold the
 * main thread's stack. One shared object keeps the panel flag and the frame count, both atomic
 * because failures may come from different threads.
 */
#include "LoopAssertionHandler.h"

#include <CoreServices/StackCapture.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/MainThread.h>

#include <QStringList>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{

// The handler's own frames between the failure and the capture.
constexpr unsigned kHandlerFrames = 2;

} // namespace

LoopAssertionHandler& LoopAssertionHandler::sharedLoopAssertionHandler()
{
    // Initialization of a local static is thread-safe, so two threads failing at once still get
    // one object. As it is not destroyed at exit, a failure during shutdown can still use it.
    static LoopAssertionHandler* shared = new LoopAssertionHandler; // kept for the process
    return *shared;
}

void LoopAssertionHandler::install()
{
    auto& handler = Foundation::AssertionHandler::currentHandler();
    handler.setMethodHandler(
        [](const QString& method, const void*, const QString& file, int line, const QString& description) {
            sharedLoopAssertionHandler().handleFailureInMethod(method, file, line, description);
        });
    handler.setFunctionHandler(
        [](const QString& function, const QString& file, int line, const QString& description) {
            sharedLoopAssertionHandler().handleFailureInFunction(function, file, line, description);
        });
    // The bool answer is dropped here; the call is made for the alert it may show.
    handler.setExceptionHandler([](const Foundation::Exception& exception, unsigned mask) {
        sharedLoopAssertionHandler().exceptionHandlerShouldHandleException(
            exception.name(), exception.reason(), mask);
    });
}

void LoopAssertionHandler::handleFailureInMethod(
    const QString& method, const QString& file, int line, const QString& description)
{
    // The method arrives as "Class::method" where its class is known, else by name alone.
    const qsizetype split = method.lastIndexOf(QStringLiteral("::"));
    // Splitting at the last "::" keeps nested scopes in the class part: "Outer::Inner::run" is
    // shown as "Method: [Outer::Inner run]", and a bare "run" as "Method: [(unknown) run]".
    const QString className = split < 0 ? QStringLiteral("(unknown)") : method.left(split);
    const QString selector = split < 0 ? method : method.mid(split + 2);
    storeStackFrame(kHandlerFrames);
    displayBugwellDialogForItem(
        QStringLiteral("Method: [") + className + QLatin1Char(' ') + selector + QLatin1Char(']'), file, line,
        description);
}

void LoopAssertionHandler::handleFailureInFunction(
    const QString& function, const QString& file, int line, const QString& description)
{
    storeStackFrame(kHandlerFrames);
    displayBugwellDialogForItem(function, file, line, description);
}

void LoopAssertionHandler::handleUncaughtCPPException()
{
    // Stores no stack itself: LoopHandleUncaughtCPPException has already done so on the thread of
    // the exception.
    displayBugwellDialogForItem(QStringLiteral("Uncaught exception"), QString(), -1, QString());
}

bool LoopAssertionHandler::shouldShowDialogForException(const QString& name)
{
    // Names are compared whole and with case, so a name that merely contains one of these still
    // gets the dialog.
    static const QStringList silent { QStringLiteral("file version error"),
        QStringLiteral("unsupported future file format"), QStringLiteral("unsupported old file format"),
        QStringLiteral("Out of Memory"), QStringLiteral("missing metadata") };
    return !silent.contains(name);
}

bool LoopAssertionHandler::exceptionHandlerShouldHandleException(
    const QString& name, const QString& reason, unsigned mask)
{
    // Tested before the mask, so this exception shows no alert even with the top-level bit set.
    if (name == QLatin1String("NSAccessibilityException"))
        return true;
    if (!(mask & Foundation::AssertionHandler::TopLevelExceptionMask))
        return true;
    // A silent exception gets the same false as one that was shown, so the answer does not tell
    // whether an alert appeared.
    if (!shouldShowDialogForException(name))
        return false;
    storeStackFrame(kHandlerFrames);
    displayBugwellDialogForItem(name, QString(), -1, reason);
    return false;
}

void LoopAssertionHandler::displayBugwellDialogForItem(
    const QString& item, const QString&, int, const QString& description)
{
    // Off the main thread the method calls itself there and waits. The texts are captured by
    // value; the file and line are replaced by placeholders because the alert does not use them.
    if (!Foundation::isMainThread()) {
        Foundation::runOnMainThread(
            [=, this] { displayBugwellDialogForItem(item, QString(), -1, description); }, true);
        return;
    }
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Critical);
    alert.setMessageText(QStringLiteral("An Unexpected Problem"));
    // Joined, never used as a format: the texts may hold anything.
    alert.setInformativeText(item + QLatin1Char('\n') + description);
    alert.addButtonWithTitle(QStringLiteral("OK"));
    alert.addButtonWithTitle(QStringLiteral("Quit"));
    // The return code follows the order in which the buttons were added, so "Quit" must stay
    // second. Any other answer returns and lets the program go on.
    if (alert.runModal() == AppKit::AlertSecondButtonReturn)
        AppKit::terminate(nullptr);
}

void LoopAssertionHandler::storeStackFrame(unsigned framesToIgnore)
{
    // A failure during an open panel must not replace the stack that the panel's backtrace button
    // reads. The frame count is left alone too, since it belongs to that stack.
    if (m_isShowingPanel)
        return;
    m_framesToIgnore = framesToIgnore;
    StackCapture::StashAwayStack();
}

QString LoopAssertionHandler::backtraceText(const QStringList& symbols, unsigned framesToIgnore)
{
    QStringList kept = symbols;
    // With 2 frames to ignore, 5 symbols leave 3, while a list of 2 or fewer is kept whole so that
    // the backtrace does not become empty.
    if (framesToIgnore != 0 && kept.size() > qsizetype(framesToIgnore))
        kept.remove(0, qsizetype(framesToIgnore));
    QString text = kept.join(QLatin1Char('\n'));
    text.remove(QLatin1Char('"'));
    return text;
}

QString LoopAssertionHandler::stackSymbols() const
{
    QStringList symbols;
    for (const std::string& symbol : StackCapture::StashedAwayStackSymbols())
        symbols << QString::fromStdString(symbol);
    return backtraceText(symbols, m_framesToIgnore);
}

void LoopHandleAssertionFailure(
    const char* file, const char* function, int line, const char*, const char* format, ...)
{
    QString description;
    if (format) {
        va_list args;
        va_start(args, format);
        va_list sizing;
        // vsnprintf uses up the argument list it is given, so the measuring pass works on a copy
        // and args stays fresh for the real one.
        va_copy(sizing, args);
        const int length = std::vsnprintf(nullptr, 0, format, sizing);
        va_end(sizing);
        // The length excludes the final null: "x=7" measures 3, needs a buffer of 4, and gives a
        // description of 3 bytes. Zero or a negative error result leaves the description empty.
        if (length > 0) {
            std::vector<char> text(std::size_t(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            description = QString::fromUtf8(text.data(), length);
        }
        va_end(args);
    }
    Foundation::AssertionHandler::currentHandler().handleFailureInFunction(function, file, line, description);
}

void LoopHandleUncaughtCPPException()
{
    auto& handler = LoopAssertionHandler::sharedLoopAssertionHandler();
    handler.storeStackFrame(kHandlerFrames);
    // Waiting here keeps the calling thread from going on before the alert is answered.
    Foundation::runOnMainThread([&handler] { handler.handleUncaughtCPPException(); }, true);
}
