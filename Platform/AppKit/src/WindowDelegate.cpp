/*
 * Attaches a delegate to a window through a hidden child object that filters the window's events.
 * The setter creates the child or changes its pointer, the getter reads it, and the filter passes
 * activation and deactivation on to the delegate.
 */
#include <AppKit/WindowDelegate.h>

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace AppKit
{

WindowDelegate::~WindowDelegate() = default;

namespace
{

// The holder is found by this name among the window's direct children, so no other child may use
// it.
const char* const kHolderName = "lw-window-delegate";

// Lives as a child of the window, so it goes with it; turns activation into key messages.
class DelegateHolder : public QObject
{
public:
    DelegateHolder(QWidget* window, WindowDelegate* delegate)
        : QObject(window)
        , delegate(delegate)
    {
        setObjectName(QString::fromLatin1(kHolderName));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The constructor installs the filter on its window alone, so the cast holds.
        auto* window = static_cast<QWidget*>(watched);
        if (delegate && event->type() == QEvent::WindowActivate)
            delegate->windowDidBecomeKey(window);
        else if (delegate && event->type() == QEvent::WindowDeactivate)
            delegate->windowDidResignKey(window);
        return false;
    }

    // Not owned. Whoever set it has to clear it before the delegate is destroyed.
    WindowDelegate* delegate;
};

DelegateHolder* holderOf(const QWidget* window)
{
    return window
        ? window->findChild<DelegateHolder*>(QString::fromLatin1(kHolderName), Qt::FindDirectChildrenOnly)
        : nullptr;
}

} // namespace

WindowDelegate* windowDelegate(const QWidget* window)
{
    auto* holder = holderOf(window);
    return holder ? holder->delegate : nullptr;
}

void setWindowDelegate(QWidget* window, WindowDelegate* delegate)
{
    if (!window)
        return;
    if (auto* holder = holderOf(window)) {
        // Reusing the holder keeps one filter per window, so a key message isn't sent twice. A
        // null delegate leaves the holder in place, silent.
        holder->delegate = delegate;
        return;
    }
    if (delegate)
        new DelegateHolder(window, delegate);
}

} // namespace AppKit
