#pragma once
// A document: its window controllers, its undo manager, its name as the window shows it, whether
// it holds unsaved changes, and whether it may close. Main thread only.

#include <AppKit/WindowController.h>
#include <Foundation/Object.h>
#include <Foundation/UndoManager.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace AppKit
{

class Document : public Foundation::Object
{
public:
    enum ChangeKind : int { ChangeDone = 0, ChangeUndone = 1, ChangeCleared = 2 };

    Document();
    ~Document() override;

    // Makes the document's window controllers; none here.
    virtual void makeWindowControllers() { }
    // Retained; the controller's document becomes this one (when it is held by a shared_ptr).
    void addWindowController(const std::shared_ptr<WindowController>& controller);
    const std::vector<std::shared_ptr<WindowController>>& windowControllers() const
    {
        return m_windowControllers;
    }

    // The undo manager of every change to the document; made with it.
    Foundation::UndoManager& undoManager() const { return *m_undoManager; }
    std::shared_ptr<Foundation::UndoManager> undoManagerRef() const { return m_undoManager; }

    // The name the window shows: "Untitled" here.
    virtual QString displayName() const;

    // Here: whether the change count is not zero. Done adds one, undone takes one away, cleared
    // makes it zero; then every window controller shows the edited mark.
    virtual bool isDocumentEdited() const { return m_changeCount != 0; }
    // Whether the document is being exported; documents of this program never are.
    virtual bool isExporting() const { return false; }
    virtual void updateChangeCount(ChangeKind change);

    // Asks whether the document may close. The answer may come later (after a sheet): the handler
    // is then called once with the document and the answer. An empty handler is not called. Here
    // the answer comes at once: yes unless the document is edited.
    using ShouldCloseHandler = std::function<void(Document& document, bool shouldClose)>;
    virtual void canCloseDocument(ShouldCloseHandler handler);

private:
    std::vector<std::shared_ptr<WindowController>> m_windowControllers;
    std::shared_ptr<Foundation::UndoManager> m_undoManager;
    long m_changeCount = 0;
};

} // namespace AppKit
