#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>

#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

namespace AppKit
{

const QString NSApplicationWillTerminateNotification
    = QStringLiteral("NSApplicationWillTerminateNotification");
const QString NSApplicationDidBecomeActiveNotification
    = QStringLiteral("NSApplicationDidBecomeActiveNotification");

namespace
{

std::weak_ptr<ApplicationDelegate>& delegateSlot()
{
    static std::weak_ptr<ApplicationDelegate> slot;
    return slot;
}

bool& terminating()
{
    static bool flag = false;
    return flag;
}

// Open requests handed to the delegate so far.
unsigned long long& openRequests()
{
    static unsigned long long count = 0;
    return count;
}

void finishTerminating(const void* sender, bool endEventLoop = true)
{
    if (terminating())
        return;
    terminating() = true;
    if (const auto delegate = applicationDelegate())
        delegate->applicationWillTerminate();
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        NSApplicationWillTerminateNotification, sender);
    // Not quit(): that asks every window to close again, and a window may refuse.
    if (endEventLoop)
        QCoreApplication::exit(0);
}

// A thread's objects of thread storage are destroyed when it calls exit(), before any object of
// static storage and before any atexit function: the one point of an exit that comes first.
struct TerminationAtExit {
    bool armed = false;
    ~TerminationAtExit()
    {
        if (armed)
            Foundation::performAtEventEdge("terminating at exit", [] { finishTerminating(nullptr, false); });
    }
};

} // namespace

void setApplicationDelegate(const std::shared_ptr<ApplicationDelegate>& delegate)
{
    delegateSlot() = delegate;
}

std::shared_ptr<ApplicationDelegate> applicationDelegate()
{
    return delegateSlot().lock();
}

bool openFile(const QString& path)
{
    const auto delegate = applicationDelegate();
    if (!delegate)
        return false;
    ++openRequests();
    // The paths of a launch arrive from the event loop (or before it runs): a file that fails
    // there must not end the program and the documents already open.
    bool opened = false;
    Foundation::performAtEventEdge("opening a file", [&] { opened = delegate->applicationOpenFile(path); });
    return opened;
}

void terminate(const void* sender)
{
    if (terminating())
        return;
    const auto document = DocumentController::sharedDocumentController().currentDocument();
    if (!document) {
        finishTerminating(sender);
        return;
    }
    // The prompt runs the event loop, and a later launch may hand files over meanwhile: they were
    // opened to be seen, so the program stays with them whatever the answer (Save still saves).
    const auto openedBefore = openRequests();
    document->canCloseDocument([sender, openedBefore](Document&, bool shouldClose) {
        if (shouldClose && openRequests() == openedBefore)
            finishTerminating(sender);
    });
}

bool isTerminating()
{
    return terminating();
}

void terminateWhenTheProcessExits()
{
    thread_local TerminationAtExit termination;
    termination.armed = true;
}

} // namespace AppKit

namespace AppKit
{

namespace
{
QPointer<QMenu>& mainMenuSlot()
{
    static QPointer<QMenu> menu;
    return menu;
}
} // namespace

void setMainMenu(QMenu* menu)
{
    mainMenuSlot() = menu;
}

QMenu* mainMenu()
{
    return mainMenuSlot();
}

} // namespace AppKit
