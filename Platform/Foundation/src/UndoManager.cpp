/*
 * Records closures that reverse changes and replays them as undo and redo. Registrations collect
 * in the innermost open group; when the outermost group closes it moves to the undo stack, or to
 * the redo stack while an undo is running. Undo and redo share one routine: it pops a group, opens
 * a new one and runs the old handlers, and whatever they register becomes the inverse step.
 * Without an explicit group, the first registration opens one automatically, which a call queued
 * to the application closes.
 */
#include <Foundation/UndoManager.h>

#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>

#include <algorithm>

namespace Foundation
{

const QString NSUndoManagerDidUndoChangeNotification
    = QStringLiteral("NSUndoManagerDidUndoChangeNotification");
const QString NSUndoManagerDidRedoChangeNotification
    = QStringLiteral("NSUndoManagerDidRedoChangeNotification");

struct UndoManager::Group {
    struct Item {
        const void* target = nullptr;
        std::function<void()> handler;
        // When set, it takes precedence: invoke and removeTarget then look at neither handler nor
        // target.
        std::shared_ptr<Group> group; // a nested group instead of a closure
    };
    std::vector<Item> items;
    QString actionName;

    bool empty() const { return items.empty(); }

    void invoke() const
    {
        // Last registered runs first, so each handler finds the state its change left behind:
        // items A, B, C run as C, B, A. A nested group is run whole at its place in that order.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (it->group)
                it->group->invoke();
            else if (it->handler)
                it->handler();
        }
    }

    // Drops the target's closures and the nested groups that become empty.
    void removeTarget(const void* target)
    {
        std::erase_if(items, [&](Item& item) {
            if (item.group) {
                // Pruned depth first, so a group whose only content was an emptied group
                // disappears as well.
                item.group->removeTarget(target);
                return item.group->empty();
            }
            return item.target == target;
        });
    }
};

UndoManager::UndoManager()
    : m_alive(std::make_shared<int>(0))
{
}
UndoManager::~UndoManager() = default;

void UndoManager::registerUndoWithTarget(const void* target, std::function<void()> handler)
{
    // Returns before anything is touched: an ignored registration neither opens a group nor clears
    // the redo stack.
    if (!isUndoRegistrationEnabled() || !handler)
        return;
    if (m_open.empty()) {
        if (!m_groupsByEvent)
            throw Exception(
                NSInternalInconsistencyException, QStringLiteral("undo registration outside a group"));
        beginUndoGrouping();
        m_automaticGroupOpen = true;
        if (auto* app = QCoreApplication::instance()) {
            // The manager may be destroyed before the queued call runs; the expired token then
            // keeps the call from using a dangling this.
            std::weak_ptr<int> alive = m_alive;
            QMetaObject::invokeMethod(
                app,
                [this, alive] {
                    if (alive.lock())
                        closeAutomaticGroup();
                },
                Qt::QueuedConnection);
        }
    }
    // A new change makes the recorded redo steps obsolete. During undo or redo the registrations
    // are the inverse of the step being run, so the stack must stay.
    if (!m_undoing && !m_redoing)
        m_redoStack.clear();
    m_open.back()->items.push_back({ target, std::move(handler), nullptr });
}

void UndoManager::closeAutomaticGroup()
{
    // With another group open inside, endUndoGrouping would close that one instead. The flag is
    // already false if an undo closed the automatic group before the queued call arrived.
    if (m_automaticGroupOpen && m_open.size() == 1)
        endUndoGrouping();
}

void UndoManager::beginUndoGrouping()
{
    m_open.push_back(std::make_shared<Group>());
}

void UndoManager::endUndoGrouping()
{
    if (m_open.empty())
        throw Exception(NSInternalInconsistencyException, QStringLiteral("endUndoGrouping without a group"));
    auto group = std::move(m_open.back());
    m_open.pop_back();
    if (m_open.empty())
        m_automaticGroupOpen = false;
    // An empty group is dropped, so it never becomes an undo step that does nothing.
    if (group->empty())
        return;
    if (!m_open.empty()) {
        // A nested group becomes a single item of its parent, so the outermost group is undone as
        // one step.
        m_open.back()->items.push_back({ nullptr, {}, std::move(group) });
        return;
    }
    (m_undoing ? m_redoStack : m_undoStack).push_back(std::move(group));
}

int UndoManager::groupingLevel() const
{
    return static_cast<int>(m_open.size());
}

void UndoManager::invokeTopGroup(std::vector<std::shared_ptr<Group>>& from, bool undoing)
{
    // The current event's changes may still sit in the automatic group; closing it makes them the
    // step that is undone.
    if (m_automaticGroupOpen)
        closeAutomaticGroup();
    if (!m_open.empty())
        throw Exception(
            NSInternalInconsistencyException, QStringLiteral("undo or redo inside an open group"));
    if (from.empty())
        return;
    // Taken off the stack before its handlers run, as they may change the stacks through this
    // manager.
    auto group = std::move(from.back());
    from.pop_back();
    bool& flag = undoing ? m_undoing : m_redoing;
    flag = true;
    // Collects what the handlers register. Because a group is open, no automatic one is started.
    beginUndoGrouping();
    try {
        group->invoke();
    } catch (...) {
        // After a failure the partly collected inverse is discarded, and the group taken from the
        // stack is not put back. The flag must be reset, or later registrations would be treated
        // as part of this undo or redo.
        m_open.clear();
        flag = false;
        throw;
    }
    // The inverse step keeps the name, so undoing "Typing" offers "Redo Typing".
    m_open.back()->actionName = group->actionName;
    // Must come before the flag is cleared, since the flag decides which stack receives the group.
    endUndoGrouping();
    flag = false;

    // Observers may use the manager: post it as a shared object when it is held by one.
    const QString& name
        = undoing ? NSUndoManagerDidUndoChangeNotification : NSUndoManagerDidRedoChangeNotification;
    if (auto self = weak_from_this().lock())
        NotificationCenter::defaultCenter().postNotification(Notification(name, std::move(self)));
    else
        NotificationCenter::defaultCenter().postNotificationName(name, this);
}

void UndoManager::undo()
{
    invokeTopGroup(m_undoStack, true);
}

void UndoManager::redo()
{
    invokeTopGroup(m_redoStack, false);
}

bool UndoManager::canUndo() const
{
    // Changes in a lone automatic group count already, because undo closes that group first.
    return !m_undoStack.empty() || (m_automaticGroupOpen && m_open.size() == 1 && !m_open.front()->empty());
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.empty();
}

void UndoManager::setActionName(const QString& name)
{
    // The name goes to the outermost open group, as that is the one that ends up on a stack and is
    // read for the menu title.
    if (!m_open.empty())
        m_open.front()->actionName = name;
    else if (m_undoing && !m_redoStack.empty())
        m_redoStack.back()->actionName = name;
    else if (!m_undoStack.empty())
        m_undoStack.back()->actionName = name;
}

QString UndoManager::undoActionName() const
{
    if (m_automaticGroupOpen && m_open.size() == 1 && !m_open.front()->empty())
        return m_open.front()->actionName;
    return m_undoStack.empty() ? QString() : m_undoStack.back()->actionName;
}

QString UndoManager::redoActionName() const
{
    return m_redoStack.empty() ? QString() : m_redoStack.back()->actionName;
}

QString UndoManager::undoMenuItemTitle() const
{
    return undoMenuTitleForUndoActionName(undoActionName());
}

QString UndoManager::redoMenuItemTitle() const
{
    return redoMenuTitleForUndoActionName(redoActionName());
}

QString UndoManager::undoMenuTitleForUndoActionName(const QString& name)
{
    // The name "Typing" gives "Undo Typing"; an empty name leaves no trailing space.
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString UndoManager::redoMenuTitleForUndoActionName(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

void UndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    m_open.clear();
    // Reset together with the open groups, so that a closing call still queued finds nothing to
    // do.
    m_automaticGroupOpen = false;
}

void UndoManager::removeAllActionsWithTarget(const void* target)
{
    for (auto* stack : { &m_undoStack, &m_redoStack }) {
        // Groups left empty go too, so canUndo and canRedo do not report steps without effect.
        std::erase_if(*stack, [&](const std::shared_ptr<Group>& g) {
            g->removeTarget(target);
            return g->empty();
        });
    }
    // Open groups stay even when emptied, as their endUndoGrouping is still to come and drops
    // empty ones itself.
    for (auto& g : m_open)
        g->removeTarget(target);
}

void UndoManager::disableUndoRegistration()
{
    // Calls nest: two disables need two enables before the count is back at zero.
    ++m_disableCount;
}

void UndoManager::enableUndoRegistration()
{
    if (m_disableCount == 0)
        throw Exception(NSInternalInconsistencyException,
            QStringLiteral("enableUndoRegistration without a matching disable"));
    --m_disableCount;
}

} // namespace Foundation
