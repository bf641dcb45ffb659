#pragma once
// The application's shared document controller, as far as the window layer's callers need it:
// open documents and the recent-documents list. Until the program has documents, no file is
// open. Main thread only.

#include <Foundation/Object.h>

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace AppKit
{

class DocumentController
{
public:
    // Preferences key of the recent-documents list: file URL strings, newest first.
    static const QString RecentDocumentsKey;

    static DocumentController& sharedDocumentController();
    // The open document of the file; null when none is open.
    std::shared_ptr<Foundation::Object> documentForFileName(const QString& path) const;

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
