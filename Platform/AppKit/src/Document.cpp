/*
 * Keeps a document's window controllers told of its edited state, which follows a running count of
 * changes, and answers whether it may close without asking.
 */
#include <AppKit/Document.h>

namespace AppKit
{

Document::Document()
    : m_undoManager(std::make_shared<Foundation::UndoManager>())
{
}

Document::~Document()
{
    // Controllers are shared and may outlive the document, so their link back to it is cleared
    // here.
    for (const auto& controller : m_windowControllers)
        controller->setDocument(nullptr);
}

void Document::addWindowController(const std::shared_ptr<WindowController>& controller)
{
    if (!controller)
        return;
    m_windowControllers.push_back(controller);
    controller->setDocument(sharedAs<Document>());
}

QString Document::displayName() const
{
    return QStringLiteral("Untitled");
}

void Document::updateChangeCount(ChangeKind change)
{
    switch (change) {
    case ChangeDone:
        ++m_changeCount;
        break;
    case ChangeUndone:
        // Undoing past the point of the last clear takes the count below zero: cleared, then one
        // undo, gives -1.
        --m_changeCount;
        break;
    case ChangeCleared:
        m_changeCount = 0;
        break;
    }
    const bool edited = isDocumentEdited();
    for (const auto& controller : m_windowControllers)
        controller->setDocumentEdited(edited);
}

void Document::canCloseDocument(ShouldCloseHandler handler)
{
    if (handler)
        handler(*this, !isDocumentEdited());
}

} // namespace AppKit
