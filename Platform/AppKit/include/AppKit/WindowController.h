#pragma once
// A window controller: manages one window for a document and shows the document's edited mark
// in it. Main thread only.

#include <Foundation/Object.h>

#include <QPointer>
#include <QWidget>

#include <memory>

namespace AppKit
{

class Document;

class WindowController : public Foundation::Object
{
public:
    WindowController();
    ~WindowController() override;

    // The document is not retained: it owns its window controllers.
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) { m_document = document; }

    // Not owned; null until the controller has a window.
    QWidget* window() const { return m_window; }
    void setWindow(QWidget* window);

    // Loads the window when it is not loaded yet, then shows it in front.
    virtual void showWindow();

    // The window's edited mark (its title shows "*" where the title holds "[*]").
    virtual void setDocumentEdited(bool edited);
    bool isDocumentEdited() const { return m_documentEdited; }

private:
    std::weak_ptr<Document> m_document;
    QPointer<QWidget> m_window;
    bool m_documentEdited = false;
};

} // namespace AppKit
