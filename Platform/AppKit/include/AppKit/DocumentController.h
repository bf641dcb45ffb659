#pragma once
// The application's shared document controller: the program's one document, made on request by
// the maker the program installs. Main thread only.

#include <Foundation/Object.h>

#include <QString>

#include <functional>
#include <memory>

namespace AppKit
{

class Document;

class DocumentController
{
public:
    static DocumentController& sharedDocumentController();
    // The open document of the file; null when none is open (documents here are no files).
    std::shared_ptr<Foundation::Object> documentForFileName(const QString& path) const;

    // Makes a new untitled document; an empty maker (the default) makes none.
    using DocumentMaker = std::function<std::shared_ptr<Document>(QString* error)>;
    void setDocumentMaker(DocumentMaker maker) { m_maker = std::move(maker); }

    // The open document; null when none is open.
    std::shared_ptr<Document> currentDocument() const { return m_document; }
    // Makes the document, its window controllers, and shows their windows. Null with the
    // maker's error text in error (empty when the maker made nothing without one).
    std::shared_ptr<Document> openUntitledDocumentAndDisplay(bool display, QString* error);
    // Forgets the document (its window closed).
    void removeDocument(const std::shared_ptr<Document>& document);
    // Forgets every document without asking (the program has quit).
    void closeAllDocuments() { m_document.reset(); }

    // Shows the error in a critical alert; tests replace the alert runner.
    static void presentError(const QString& error);

private:
    DocumentMaker m_maker;
    std::shared_ptr<Document> m_document;
};

} // namespace AppKit
