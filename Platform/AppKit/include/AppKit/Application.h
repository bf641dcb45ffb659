#pragma once
// The application object as the window layer's callers need it: its delegate, open requests
// and quitting. Main thread only.

#include <QString>

class QMenu;

#include <memory>

namespace AppKit
{

// Posted through Foundation::NotificationCenter::defaultCenter() when the program is about to quit.
extern const QString NSApplicationWillTerminateNotification;
// Posted the same way when the program becomes the active one (postWindowNotifications).
extern const QString NSApplicationDidBecomeActiveNotification;

// What the application asks of its delegate. Every method is optional.
class ApplicationDelegate
{
public:
    virtual ~ApplicationDelegate() = default;
    // An open request (command line, second launch); YES when the file was taken.
    virtual bool applicationOpenFile(const QString&) { return false; }
    // The program quits: the documents may no longer be closed.
    virtual void applicationWillTerminate() { }
};

// [NSApp delegate]; held weakly, null when none is set.
void setApplicationDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
std::shared_ptr<ApplicationDelegate> applicationDelegate();

// Hands the path to the delegate; NO without one. What the delegate throws ends here, reported
// through the assertion handler's exception handler (NO).
bool openFile(const QString& path);

// Quits: the current document's close prompt first (a refusal keeps the program running, and so
// does a file opened while the prompt is up: the quit is called off with the file listed), then
// the delegate's applicationWillTerminate and NSApplicationWillTerminateNotification, then the
// event loop ends. Reaching it twice quits once.
void terminate(const void* sender);
// Whether terminate has got past the close prompt.
bool isTerminating();
// From now on, an exit() of the process from this thread that comes before the program
// terminated (the toolkit ends the process so when its display goes) terminates first, past the
// close prompt: the delegate and the observers of NSApplicationWillTerminateNotification stop
// their threads and timers before any static object they use is destroyed.
void terminateWhenTheProcessExits();

// [NSApp mainMenu]: the menu the program installs as its main menu (not owned); null when none.
void setMainMenu(QMenu* menu);
QMenu* mainMenu();

} // namespace AppKit
