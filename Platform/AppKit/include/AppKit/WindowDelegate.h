#pragma once
// A window's delegate: hears the window become and resign key, and may answer the undo manager
// its window uses. One delegate per top-level window, not retained. Main thread only.

#include <memory>

class QWidget;

namespace Foundation
{
class UndoManager;
}

namespace AppKit
{

class WindowDelegate
{
public:
    virtual ~WindowDelegate();
    virtual void windowDidBecomeKey(QWidget* /*window*/) { }
    virtual void windowDidResignKey(QWidget* /*window*/) { }
    // Null: the window has none of its own.
    virtual std::shared_ptr<Foundation::UndoManager> windowWillReturnUndoManager(QWidget* /*window*/)
    {
        return nullptr;
    }
};

// The delegate of window (a top-level widget); null when it has none.
WindowDelegate* windowDelegate(const QWidget* window);
// Null removes it. A delegate that goes away first must remove itself.
void setWindowDelegate(QWidget* window, WindowDelegate* delegate);

} // namespace AppKit
