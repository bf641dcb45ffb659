#include <AppKit/Menu.h>
#include <AppKit/Responder.h>

#include <Foundation/Exception.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace AppKit
{

namespace
{
const char* const kActionProperty = "lwResponderAction";
const char* const kTagProperty = "lwResponderTag";
const char* const kWindowResponderProperty = "lwWindowResponder";

Responder*& firstResponderOverride()
{
    static Responder* responder = nullptr;
    return responder;
}

MenuItem itemFor(QAction* qaction)
{
    return { actionOf(qaction), qaction->property(kTagProperty).toInt(), qaction };
}
} // namespace

Responder::~Responder()
{
    if (firstResponderOverride() == this)
        firstResponderOverride() = nullptr;
}

bool Responder::respondsToAction(const QString& action) const
{
    return m_handlers.count(action) != 0;
}

void Responder::performAction(const QString& action, void* sender)
{
    auto it = m_handlers.find(action);
    if (it == m_handlers.end())
        return;
    // The handler may relink the chain or replace its own registration: call a copy.
    const ActionHandler handler = it->second;
    handler(sender);
}

bool Responder::validateMenuItem(const MenuItem&)
{
    return true;
}

Responder* Responder::targetForAction(const QString& action)
{
    // A chain linked into a loop must not hang the caller.
    int guard = 0;
    for (Responder* r = this; r && guard < 10000; r = r->nextResponder(), ++guard)
        if (r->respondsToAction(action))
            return r;
    return nullptr;
}

bool Responder::tryToPerform(const QString& action, void* sender)
{
    Responder* target = targetForAction(action);
    if (!target)
        return false;
    target->performAction(action, sender);
    return true;
}

void Responder::addActionHandler(const QString& action, ActionHandler handler)
{
    m_handlers[action] = std::move(handler);
}

Responder* firstResponder()
{
    if (firstResponderOverride())
        return firstResponderOverride();
    if (!qApp)
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (auto* r = dynamic_cast<Responder*>(w))
            return r;
    // A menu of the window's bar may hold the focus while it is open: the active window still
    // names the chain.
    for (QWidget* w : { focus, QApplication::activeWindow() })
        for (; w; w = w->parentWidget())
            if (Responder* r = windowResponder(w))
                return r;
    return nullptr;
}

void setWindowResponder(QWidget* window, Responder* responder)
{
    if (window)
        window->setProperty(kWindowResponderProperty, QVariant::fromValue(static_cast<void*>(responder)));
}

Responder* windowResponder(const QWidget* window)
{
    return window ? static_cast<Responder*>(window->property(kWindowResponderProperty).value<void*>())
                  : nullptr;
}

void setFirstResponderOverride(Responder* responder)
{
    firstResponderOverride() = responder;
}

bool sendAction(const QString& action, void* sender)
{
    Responder* first = firstResponder();
    return first && first->tryToPerform(action, sender);
}

void bindAction(QAction* qaction, const QString& action, int tag)
{
    if (!qaction)
        return;
    qaction->setProperty(kActionProperty, action);
    qaction->setProperty(kTagProperty, tag);
    QPointer<QAction> guarded(qaction);
    QObject::connect(qaction, &QAction::triggered, qaction, [guarded] {
        // A shortcut triggers without a menu being shown: validate first.
        // A slot is an event edge: an action that throws is reported there.
        Foundation::performAtEventEdge("menu action", [&] {
            if (guarded && validateAction(guarded))
                sendAction(actionOf(guarded), guarded.data());
        });
    });
}

QString actionOf(const QAction* qaction)
{
    return qaction ? qaction->property(kActionProperty).toString() : QString();
}

int tagOf(const QAction* qaction)
{
    return qaction ? qaction->property(kTagProperty).toInt() : 0;
}

bool validateAction(QAction* qaction)
{
    const QString action = actionOf(qaction);
    if (action.isEmpty())
        return qaction && qaction->isEnabled();
    Responder* first = firstResponder();
    Responder* target = first ? first->targetForAction(action) : nullptr;
    const bool enabled = target && target->validateMenuItem(itemFor(qaction));
    qaction->setEnabled(enabled);
    return enabled;
}

void validateMenuBeforeShowing(QMenu* menu)
{
    if (!menu)
        return;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        if (!autoenablesItems(menu))
            return;
        for (QAction* a : menu->actions())
            if (!actionOf(a).isEmpty())
                validateAction(a);
    });
    // Qt sends no shortcut to a disabled action: while the menu is closed its bound actions stay
    // enabled, and a shortcut is validated when it fires.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction* a : menu->actions())
            if (!actionOf(a).isEmpty())
                a->setEnabled(true);
    });
}

} // namespace AppKit
