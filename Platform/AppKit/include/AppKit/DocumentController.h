#pragma once
// The application's shared document controller: the program's one document, made on request by
// the maker the program installs, and the recent-documents list. Main thread only. It lives until
// the process ends and never tears a document down at exit: whoever opens documents closes them
// (closeAllDocuments) before the application object ends.

#include <Foundation/Object.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace AppKit
{

class Document;

class DocumentController
{
public:
    // Preferences key of the recent-documents list: file URL strings, newest first.
    static const QString RecentDocumentsKey;

    static DocumentController& sharedDocumentController();
    // The open document of the file; null when none is open (documents here are no files).
    std::shared_ptr<Foundation::Object> documentForFileName(const QString& path) const;

    // Makes a new untitled document; an empty maker (the default) makes none.
    using DocumentMaker = std::function<std::shared_ptr<Document>(QString* error)>;
    void setDocumentMaker(DocumentMaker maker) { m_maker = std::move(maker); }

    // The open document; null when none is open.
    std::shared_ptr<Document> currentDocument() const { return m_document; }
    // The open documents: the current one, when there is one.
    std::vector<std::shared_ptr<Document>> documents() const
    {
        return m_document ? std::vector<std::shared_ptr<Document>> { m_document }
                          : std::vector<std::shared_ptr<Document>> {};
    }
    // Makes the document, its window controllers, and shows their windows. Null with the
    // maker's error text in error (empty when the maker made nothing without one).
    std::shared_ptr<Document> openUntitledDocumentAndDisplay(bool display, QString* error);
    // Forgets every document without asking (the program has quit).
    void closeAllDocuments() { m_document.reset(); }

    // Shows the error in a critical alert; tests replace the alert runner.
    static void presentError(const QString& error);

    // Moves a local file URL to the front of the recent documents (other URLs are ignored),
    // keeping at most maximumRecentDocumentCount; the preferences are written at once, or at
    // the end of the outermost batch.
    void noteNewRecentDocumentURL(const QUrl& url);
    // Newest first, as the preferences hold them.
    QList<QUrl> recentDocumentURLs() const;
    void clearRecentDocuments();
    int maximumRecentDocumentCount() const { return 10; }

    // Notes made between begin and end reach the preferences in one write at the end. Batches
    // nest; use RecentDocumentsBatch.
    void beginRecentDocumentsBatch();
    void endRecentDocumentsBatch();

private:
    void writeRecentDocuments(const QStringList& urls);

    int m_batchDepth = 0;
    bool m_batchChanged = false;
    QStringList m_batch;

    DocumentMaker m_maker;
    std::shared_ptr<Document> m_document;
};

// Collects the recent-document notes of a scope into one write.
class RecentDocumentsBatch
{
public:
    RecentDocumentsBatch() { DocumentController::sharedDocumentController().beginRecentDocumentsBatch(); }
    ~RecentDocumentsBatch() { DocumentController::sharedDocumentController().endRecentDocumentsBatch(); }
    RecentDocumentsBatch(const RecentDocumentsBatch&) = delete;
    RecentDocumentsBatch& operator=(const RecentDocumentsBatch&) = delete;
};

} // namespace AppKit
