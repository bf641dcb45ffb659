// Listed files that another program changes or replaces: read again, as newly added files are,
// when the user selects, plays or saves one, or comes back to the window.

#include "KQDocument.h"
#include "KQFileList.h"
#include "KQMainBundle.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"

#include <AudioSource.h>
#include <CallCore.h>
#include <FileIdentity.h>
#include <IAudioSource.h>
#include <IFileParser.h>
#include <MediaManager.h>

#include <AppKit/Alert.h>
#include <Foundation/Exception.h>
#include <Foundation/FilePathText.h>

#include <QFileInfo>

#include <algorithm>

namespace
{

// A file moved or deleted is no changed file: binding it reports what cannot be opened.
bool namesAFile(const QString& path)
{
    return rurize::FileIdentity::ofPath(Foundation::fileSystemBytesOfPath(path).toStdString()).has_value();
}

} // namespace

QStringList KQUIController::rereadFilesChangedOnDisk(const QStringList& paths, QStringList* kept)
{
    QStringList reread;
    MediaManager* manager = MediaManager::sharedMediaManager();
    if (!manager)
        return reread; // the program quits
    const auto document = taggingDocument();
    for (const QString& path : paths) {
        const auto tagger = document ? document->taggerForFileAtPath(path) : nullptr;
        std::shared_ptr<AudioSource> read;
        std::shared_ptr<AudioSource> fresh;
        try {
            // A file no source has read yet is read as it is now when it is bound.
            read = tagger && tagger->audioSource()
                ? tagger->audioSource()
                : std::dynamic_pointer_cast<AudioSource>(
                    manager->registeredSourceWithURL(Foundation::fileURLOfPath(path)));
            if (!read || !read->fileHasBeenModified() || !namesAFile(path))
                continue;
            // The source read the old file: a new one reads the file there now, its whole
            // description as the file list reads a file it adds.
            manager->remove(*read, true);
            fresh = sourceForPath(path);
            CallCore([&] {
                if (const loop::IAudioSourceRef peer = fresh ? fresh->sourceRef() : loop::IAudioSourceRef())
                    if (const loop::IFileParserRef parser = peer->getParser())
                        parser->parse(loop::kParseAll);
            });
        } catch (const Foundation::Exception&) {
            continue; // not readable now: binding it reports it
        }
        if (!fresh || fresh == read)
            continue;
        if (tagger) {
            const bool edited = tagger->isEdited();
            tagger->adoptRereadSource(fresh);
            if (edited && kept)
                kept->append(path);
        }
        reread.append(path);
    }
    return reread;
}

QStringList KQUIController::showFilesChangedOnDisk(const QStringList& paths, bool tellEditsKept)
{
    QStringList kept;
    const QStringList reread = rereadFilesChangedOnDisk(paths, &kept);
    const QStringList current = currentFilePaths();
    const bool shown = std::any_of(
        reread.begin(), reread.end(), [&](const QString& path) { return current.contains(path); });
    if (shown && m_fileList)
        m_fileList->tableViewSelectionDidChange();
    if (tellEditsKept)
        tellEditsKeptOverChangedFiles(kept);
    return reread;
}

QStringList KQUIController::currentFilePaths() const
{
    QStringList paths;
    if (const auto document = taggingDocument())
        for (const auto& tagger : document->currentTaggers())
            if (tagger)
                paths.append(tagger->fileLocation());
    return paths;
}

void KQUIController::tellEditsKeptOverChangedFiles(const QStringList& kept)
{
    if (kept.isEmpty())
        return;
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Informational);
    alert.setMessageText(kept.size() == 1
            ? KQLocalizedString(QStringLiteral("FILE_CHANGED_READ_AGAIN"))
                  .replace(QStringLiteral("%@"), QFileInfo(kept.front()).fileName())
            : KQLocalizedString(QStringLiteral("FILES_CHANGED_READ_AGAIN")));
    QString informative = KQLocalizedString(QStringLiteral("FILE_CHANGED_EDITS_KEPT"));
    if (kept.size() > 1)
        informative = KQFileList::namedInAlert(kept) + QStringLiteral("\n\n") + informative;
    alert.setInformativeText(informative);
    alert.addButtonWithTitle(KQLocalizedString(QStringLiteral("ERROR_OK")));
    alert.runModal();
}
