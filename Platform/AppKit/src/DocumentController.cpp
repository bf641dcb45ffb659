/*
 * Opens untitled documents through a maker function and keeps the list of recent documents in the
 * user defaults. Each change to the list is normally read from and written to the defaults at
 * once; between the begin and end of a batch it works on a copy in memory, which is written once
 * at the end. Begin and end calls have to be paired.
 */
#include <AppKit/Alert.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>

#include <Foundation/UserDefaults.h>

namespace AppKit
{

const QString DocumentController::RecentDocumentsKey = QStringLiteral("Recent Documents");

namespace
{
QStringList storedRecentDocuments()
{
    QStringList urls;
    // Entries that are not strings are skipped, so a damaged list still yields its usable part.
    for (const QVariant& item : Foundation::UserDefaults::standardUserDefaults()
                                    .objectForKey(DocumentController::RecentDocumentsKey)
                                    .toList())
        if (item.typeId() == QMetaType::QString)
            urls.append(item.toString());
    return urls;
}
} // namespace

DocumentController& DocumentController::sharedDocumentController()
{
    // Never destroyed: a process ended by exit() (Qt does so when the display goes away) runs the
    // static destructors while the application object still stands and Qt's own statics are
    // already gone, and a document's teardown drives its windows and posts notifications. The
    // program closes its documents before the application object ends.
    static DocumentController* const controller = new DocumentController;
    return *controller;
}

std::shared_ptr<Foundation::Object> DocumentController::documentForFileName(const QString&) const
{
    return nullptr;
}

void DocumentController::noteNewRecentDocumentURL(const QUrl& url)
{
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QStringLiteral("localhost")))
        return;
    QStringList urls = m_batchDepth > 0 ? m_batch : storedRecentDocuments();
    const QString text = url.toString(QUrl::FullyEncoded);
    // Removing before prepending moves a known document to the front: A, B, C with C noted again
    // becomes C, A, B.
    urls.removeAll(text);
    urls.prepend(text);
    while (urls.size() > maximumRecentDocumentCount())
        urls.removeLast();
    if (m_batchDepth > 0) {
        m_batch = urls;
        m_batchChanged = true;
        return;
    }
    writeRecentDocuments(urls);
}

QList<QUrl> DocumentController::recentDocumentURLs() const
{
    QList<QUrl> out;
    for (const QString& text : m_batchDepth > 0 ? m_batch : storedRecentDocuments())
        out.append(QUrl(text));
    return out;
}

void DocumentController::clearRecentDocuments()
{
    if (m_batchDepth > 0) {
        m_batch.clear();
        m_batchChanged = true;
        return;
    }
    writeRecentDocuments({});
}

void DocumentController::beginRecentDocumentsBatch()
{
    // Only the outermost begin loads the copy; a nested one must not, or it would lose changes
    // made so far.
    if (m_batchDepth++ == 0) {
        m_batch = storedRecentDocuments();
        m_batchChanged = false;
    }
}

void DocumentController::endRecentDocumentsBatch()
{
    // An end without a begin is ignored, and an inner end only lowers the depth.
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return;
    if (m_batchChanged)
        writeRecentDocuments(m_batch);
    m_batch.clear();
    m_batchChanged = false;
}

void DocumentController::writeRecentDocuments(const QStringList& urls)
{
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    defaults.setObject(urls, RecentDocumentsKey);
    defaults.synchronize();
}

std::shared_ptr<Document> DocumentController::openUntitledDocumentAndDisplay(bool display, QString* error)
{
    if (error)
        error->clear();
    // With no maker set the result is null and the error text stays empty, unlike a maker that
    // failed.
    if (!m_maker)
        return nullptr;
    QString failure;
    auto document = m_maker(&failure);
    if (!document) {
        if (error)
            *error = failure;
        return nullptr;
    }
    m_document = document;
    document->makeWindowControllers();
    // The window controllers exist even when display is false; they are just not shown.
    if (display)
        for (const auto& controller : document->windowControllers())
            controller->showWindow();
    return document;
}

void DocumentController::presentError(const QString& error)
{
    Alert alert;
    alert.setAlertStyle(AlertStyle::Critical);
    alert.setMessageText(error);
    alert.runModal();
}

} // namespace AppKit
