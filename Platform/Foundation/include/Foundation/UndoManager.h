#pragma once
// Undo and redo stacks of groups of closures. Main thread only.
//
// Registration outside an explicit group opens a group of its own that closes at the end of the
// current turn of the main event loop, so everything one user action registers undoes at once.
// Closures run in reverse order of registration; what they register while undoing goes to the
// redo stack (and while redoing back to the undo stack). Once a group has run, the manager posts
// NSUndoManagerDidUndoChangeNotification (or ...DidRedo...) through the default notification
// center, itself as object; an undo or redo that finds nothing to run posts nothing.

#include <Foundation/Object.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Foundation
{

extern const QString NSUndoManagerDidUndoChangeNotification;
extern const QString NSUndoManagerDidRedoChangeNotification;

class UndoManager : public Object
{
public:
    UndoManager();
    ~UndoManager() override;

    // target identifies the object the closure changes, for removeAllActionsWithTarget.
    void registerUndoWithTarget(const void* target, std::function<void()> handler);

    void beginUndoGrouping();
    // Throws Foundation::Exception (NSInternalInconsistencyException) without an open group.
    void endUndoGrouping();
    int groupingLevel() const;
    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool on) { m_groupsByEvent = on; }

    // Undoes the last group; an automatic group still open is closed first. Throws
    // NSInternalInconsistencyException inside an explicit group.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    // Names the group being built, else the group on top of the stack that receives new groups.
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;
    // The titles of the Undo and Redo menu items: "Undo" or "Redo" followed by the name of the
    // step they would take, alone when the step has no name or there is none.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;
    static QString undoMenuTitleForUndoActionName(const QString& name);
    static QString redoMenuTitleForUndoActionName(const QString& name);

    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

    // Nested: registration resumes when every disable has been matched by an enable.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disableCount == 0; }

    struct Group;

private:
    void closeAutomaticGroup();
    void invokeTopGroup(std::vector<std::shared_ptr<Group>>& from, bool undoing);

    std::vector<std::shared_ptr<Group>> m_undoStack;
    std::vector<std::shared_ptr<Group>> m_redoStack;
    std::vector<std::shared_ptr<Group>> m_open;
    bool m_automaticGroupOpen = false;
    bool m_groupsByEvent = true;
    bool m_undoing = false;
    bool m_redoing = false;
    int m_disableCount = 0;
    std::shared_ptr<int> m_alive;
};

} // namespace Foundation
