#pragma once
// The responder chain: each responder names the next one; an action message (a selector name
// such as "copy:") goes to the first responder of the chain that handles it, and menu items
// and QActions are enabled by asking that responder. Main thread only.
//
// A responder handles the actions it registered (addActionHandler) or answers them itself by
// overriding respondsToAction and performAction; it is a cell's action target too. Responders do not own each
// other: the next responder is a plain pointer that whoever links the chain keeps valid.

#include <AppKit/Cell.h>

#include <QString>

#include <functional>
#include <map>

class QAction;
class QMenu;
class QWidget;

namespace AppKit
{

class Responder;

// What a responder validates: the item's action and tag (and the QAction behind it, if any).
struct MenuItem {
    QString action;
    int tag = 0;
    QAction* qaction = nullptr;
};

class Responder : public ActionTarget
{
public:
    using ActionHandler = std::function<void(void* sender)>;

    Responder() = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    virtual ~Responder();

    virtual Responder* nextResponder() const { return m_nextResponder; }
    void setNextResponder(Responder* responder) { m_nextResponder = responder; }

    virtual bool respondsToAction(const QString& action) const;
    // Calls the registered handler; nothing when this responder has none.
    void performAction(const QString& action, void* sender) override;
    // Whether the item is enabled when this responder handles its action: YES unless overridden.
    virtual bool validateMenuItem(const MenuItem& item);

    // The first responder from this one along the chain that responds to action; null when none.
    Responder* targetForAction(const QString& action);
    // Sends action up the chain from this responder; false when no responder handles it.
    bool tryToPerform(const QString& action, void* sender);

protected:
    void addActionHandler(const QString& action, ActionHandler handler);

private:
    Responder* m_nextResponder = nullptr;
    std::map<QString, ActionHandler> m_handlers;
};

// The first responder of the active window: the focus widget when it is a responder, else its
// nearest ancestor that is one, else the responder that ends its window's chain (the window's
// controller); a responder set with setFirstResponderOverride wins (tests, windowless hosts). Null
// when there is none.
Responder* firstResponder();
// Names the responder behind window's widgets (null: none). The window does not own it: whoever
// destroys the responder first clears it here or destroys the window.
void setWindowResponder(QWidget* window, Responder* responder);
Responder* windowResponder(const QWidget* window);
void setFirstResponderOverride(Responder* responder);

// Sends action to the first responder that handles it, starting at the first responder; false
// when none does.
bool sendAction(const QString& action, void* sender);

// Binds a QAction to an action message: triggering it sends the message (only when it
// validates), and validateAction sets its enablement from the responder that would handle it
// (disabled when there is none). The tag travels with the item.
void bindAction(QAction* qaction, const QString& action, int tag = 0);
QString actionOf(const QAction* qaction);
// The tag the item was bound with; 0 for an item never bound.
int tagOf(const QAction* qaction);
bool validateAction(QAction* qaction);
// Validates every bound action of the menu each time it is about to show, and enables them again
// when it hides, so that their shortcuts reach the validation when they fire.
void validateMenuBeforeShowing(QMenu* menu);

} // namespace AppKit
