/*
 * Keeps the tag sets of the listed files in two path tables, holds the batch flags with their
 * undo, and runs the closing of the window. A tag set enters both tables together, so the current
 * table holds nothing that the full one lacks; clearing the current table leaves the full one
 * alone. Closing goes from canCloseDocument through the prompt to closeSheetDidEnd, which may save
 * and then answers the handler. Whether anything is edited is asked of the window controller each
 * time, not stored here.
 */
#include "KQDocument.h"

#include <CoreFoundation/DroppedException.h>

#include "KQMainBundle.h"
#include "KQTaggerSettings.h"

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <QApplication>
#include <QLineEdit>
#include <QtGlobal>

#include <exception>

bool gSavingOnClose = false;

const QString KQBatchSettingChangedNotification = QStringLiteral("Batch Setting Changed Notification");

namespace
{
// The return codes of the save prompt that closeSheetDidEnd tells apart.
enum PromptAnswer { kSave = 1, kDontSave = 0, kCancel = -1 };
} // namespace

// What the close prompt answers once its sheet has ended.
struct KQDocument::CloseRequest {
    // May be empty; it is tested before each call.
    ShouldCloseHandler handler;
};

// ---- the tables ----------------------------------------------------------------------------

void KQDocument::TaggerTable::set(const QString& path, const std::shared_ptr<KQTaggerSettings>& tagger)
{
    const auto found = m_index.constFind(path);
    if (found != m_index.constEnd()) {
        // Replaced in place, so the path keeps its index and no other entry moves.
        m_entries[*found].second = tagger;
        return;
    }
    // The size before the append is the index the new entry is about to get.
    m_index.insert(path, m_entries.size());
    m_entries.emplace_back(path, tagger);
}

void KQDocument::TaggerTable::remove(const QString& path)
{
    const auto found = m_index.constFind(path);
    if (found == m_index.constEnd())
        return;
    // Copied out first, because erasing from the hash invalidates the iterator.
    const std::size_t at = *found;
    m_index.erase(found);
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(at));
    // Entries behind the gap moved down by one and their stored indexes must follow: with a, b, c
    // and b removed, c goes from 2 to 1. Without this, find would return the wrong tag set or read
    // past the end.
    for (std::size_t i = at; i < m_entries.size(); ++i)
        m_index[m_entries[i].first] = i;
}

void KQDocument::TaggerTable::clear()
{
    m_entries.clear();
    m_index.clear();
}

std::shared_ptr<KQTaggerSettings> KQDocument::TaggerTable::find(const QString& path) const
{
    const auto found = m_index.constFind(path);
    // Null stands for an unknown path as well as for a path stored with a null tag set.
    return found == m_index.constEnd() ? nullptr : m_entries[*found].second;
}

std::vector<std::shared_ptr<KQTaggerSettings>> KQDocument::TaggerTable::values() const
{
    std::vector<std::shared_ptr<KQTaggerSettings>> values;
    values.reserve(m_entries.size());
    for (const auto& entry : m_entries)
        values.push_back(entry.second);
    return values;
}

// ---- document life -------------------------------------------------------------------------

KQDocument::KQDocument()
{
    // Tag 0 takes the branch that only fills the flags, so the constructor registers no undo and
    // posts nothing while no shared_ptr holds the document yet.
    setShouldBatchModify(false, 0);
}

KQDocument::~KQDocument()
{
    // Tag sets are shared and may outlive the document, so their pointer back to it is cleared
    // here. The full table is enough, since it also holds the current ones.
    for (const auto& tagger : m_allTaggers.values())
        if (tagger)
            tagger->setDocument(nullptr);
}

void KQDocument::makeWindowControllers()
{
    m_uiController = KQMakeUIController();
    if (!m_uiController)
        return;
    m_uiController->setWindowFrameAutosaveName(QStringLiteral("MainWindow"));
    addWindowController(m_uiController);
}

QString KQDocument::displayName() const
{
    return KQMainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
}

bool KQDocument::readFromFile(const QString& path, const QString&)
{
    // The answer is true whatever the list does with the path; the list itself alerts about files
    // it cannot open.
    if (m_uiController)
        if (KQFileListProtocol* list = m_uiController->fileList())
            list->addFiles({ path });
    return true;
}

bool KQDocument::isDocumentEdited() const
{
    return m_uiController && m_uiController->isEditing();
}

void KQDocument::updateChangeCount(ChangeKind)
{
    // Worked out afresh whatever kind of change is reported, so the window's edited mark follows
    // the controller's state and not a count.
    const bool edited = isDocumentEdited();
    for (const auto& controller : windowControllers())
        controller->setDocumentEdited(edited);
}

bool KQDocument::validateMenuItem(const QString& action) const
{
    return action != QLatin1String("saveDocumentAs:");
}

// ---- closing -------------------------------------------------------------------------------

void KQDocument::canCloseDocument(ShouldCloseHandler handler)
{
    // A text field still being typed in is confirmed first: what was typed is an edit to keep.
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        field->clearFocus();
    // Asked only after the field has lost its focus, so that an edit confirmed by that is counted.
    if (!m_uiController || !m_uiController->isEditing()) {
        if (handler)
            handler(*this, true);
        return;
    }
    // The handler is moved into shared storage because it must last until the sheet ends, after
    // this call has returned.
    auto request = std::make_shared<CloseRequest>(CloseRequest { std::move(handler) });
    // The sheet may end after the document is gone; then nothing is called, the handler included.
    // Otherwise the locked pointer keeps the document alive until closeSheetDidEnd returns, even
    // if the handler lets go of it.
    m_uiController->beginPromptSaveSheet([weak = weak_from_this(), this, request](int returnCode) {
        if (const auto alive = weak.lock())
            closeSheetDidEnd(returnCode, request);
    });
}

void KQDocument::saveOnClose()
{
    gSavingOnClose = true;
    // The destructor clears the flag on every way out, so an exception cannot leave later saves
    // believing that the window is closing.
    struct ClearFlag {
        ~ClearFlag() { gSavingOnClose = false; }
    } clearFlag;
    // The end of the sheet is an event edge: an exception is reported there, and the close is
    // answered whatever the save did.
    const auto report = [](const QString& what) {
        // The report runs inside the catch blocks below; an exception leaving it would skip the
        // answer to the close handler.
        try {
            Foundation::AssertionHandler::currentHandler().handleFailure(
                __FILE__, __LINE__, QStringLiteral("saving on close failed: %1").arg(what));
        } catch (...) {
            reportDroppedException("an exception could not be reported");
        }
    };
    try {
        m_uiController->saveAllChanges();
    } catch (const Foundation::Exception&) {
        // The save has told the user; what it could not save stays edited.
    } catch (const std::exception& error) {
        report(QString::fromUtf8(error.what()));
    } catch (...) {
        report(QStringLiteral("unknown exception"));
    }
}

void KQDocument::closeSheetDidEnd(int returnCode, const std::shared_ptr<CloseRequest>& request)
{
    // A return code other than the three known ones keeps this value and lets the window close.
    bool shouldClose = true;
    switch (returnCode) {
    case kSave:
        m_uiController->orderOutPromptSaveSheet();
        saveOnClose();
        // Edits that could not be saved keep the window open.
        shouldClose = !isDocumentEdited();
        break;
    case kDontSave:
        m_uiController->orderOutPromptSaveSheet();
        break;
    case kCancel:
        m_uiController->orderOutPromptSaveSheet();
        shouldClose = false;
        break;
    default:
        break;
    }
    // Comes last, since the handler may go on to close the document.
    if (request->handler)
        request->handler(*this, shouldClose);
}

// ---- tag sets ------------------------------------------------------------------------------

std::vector<std::shared_ptr<AudioSource>> KQDocument::currentAudioSources() const
{
    std::vector<std::shared_ptr<AudioSource>> sources;
    // A null tag set still yields an entry, so position i here matches currentTaggerAtIndex(i).
    for (std::size_t i = 0; i < m_currentTaggers.size(); ++i)
        sources.push_back(m_currentTaggers.at(i) ? m_currentTaggers.at(i)->audioSource() : nullptr);
    return sources;
}

void KQDocument::resetCurrentTaggers()
{
    // The loop runs over a copy of the list, so a table changed during a reset does not disturb
    // it.
    for (const auto& tagger : m_currentTaggers.values())
        if (tagger)
            tagger->reset();
}

void KQDocument::addTagger(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& path)
{
    m_currentTaggers.set(path, tagger);
    m_allTaggers.set(path, tagger);
}

void KQDocument::removeTaggerForFileAtPath(const QString& path)
{
    // Callers may still be inside the tag set: it goes when the current event has ended.
    auto all = m_allTaggers.find(path);
    // Both pointers are taken before the removal below. They can differ in being null: after
    // clearCurrentTaggers the path is found only in the full table.
    auto current = m_currentTaggers.find(path);
    // The empty function does its work by its captures: they hold the tag set until the delayed
    // call has run and been discarded.
    if (all || current)
        Foundation::performAfterDelay([all, current] {}, 0);
    m_currentTaggers.remove(path);
    m_allTaggers.remove(path);
}

std::shared_ptr<KQTaggerSettings> KQDocument::currentTaggerAtIndex(std::size_t index) const
{
    // The table's at() does not check its index, so the range is tested here; raising leaves the
    // method.
    if (index >= m_currentTaggers.size())
        Foundation::Exception(Foundation::NSRangeException,
            QStringLiteral("index %1 beyond %2 current tag sets").arg(index).arg(m_currentTaggers.size()))
            .raise();
    return m_currentTaggers.at(index);
}

std::shared_ptr<KQTaggerSettings> KQDocument::currentTaggerForFileAtPath(const QString& path) const
{
    return m_currentTaggers.find(path);
}

std::shared_ptr<KQTaggerSettings> KQDocument::taggerForFileAtPath(const QString& path) const
{
    return m_allTaggers.find(path);
}

// ---- batch flags ---------------------------------------------------------------------------

bool KQDocument::shouldBatchModifyTag(int tag) const
{
    // Tested before the subtraction is cast to an unsigned index: tag 24 gives 22, the last flag,
    // while tag 1 would wrap to a huge number.
    if (tag < kFirstBatchTag || tag > kLastBatchTag)
        return false;
    return m_batchTags[std::size_t(tag - kFirstBatchTag)];
}

void KQDocument::setShouldBatchModify(bool flag, int tag)
{
    if (tag == 0) {
        m_batchTags.fill(flag);
        return;
    }
    if (tag == 1)
        return;
    if (tag < kFirstBatchTag || tag > kLastBatchTag) {
        qWarning("KQDocument: batch tag %d has no flag; ignored", tag);
        return;
    }
    bool& stored = m_batchTags[std::size_t(tag - kFirstBatchTag)];
    const bool old = stored;
    // Undoing calls this same method with the old value, which registers the opposite change in
    // turn. If tag 5 goes from false to true, the undo sets false and registers true, which makes
    // the redo possible.
    undoManager().registerUndoWithTarget(this, [weak = weak_from_this(), this, old, tag] {
        if (const auto alive = weak.lock())
            setShouldBatchModify(old, tag);
    });
    // Stored before the notification goes out, so an observer that asks shouldBatchModifyTag gets
    // the new value.
    stored = flag;
    // Null when no shared_ptr holds the document; the notification then carries the plain address
    // as its object.
    const auto self = weak_from_this().lock();
    const QVariantMap info { { QStringLiteral("State"), flag }, { QStringLiteral("Tag"), tag } };
    Foundation::NotificationCenter::defaultCenter().postNotification(self
            ? Foundation::Notification(KQBatchSettingChangedNotification, self, info)
            : Foundation::Notification(
                KQBatchSettingChangedNotification, static_cast<const void*>(this), info));
}

QVariantList KQDocument::batchSettings() const
{
    QVariantList settings;
    settings.reserve(kBatchFlagCount);
    for (const bool flag : m_batchTags)
        settings.append(flag);
    return settings;
}

void KQDocument::setBatchSettingsFromArray(const QVariantList& settings)
{
    // Checked before any flag is touched, so a list of the wrong length cannot leave the flags
    // half set.
    if (settings.size() != kBatchFlagCount)
        return;
    // Entry i belongs to tag i + 2, the order batchSettings writes, so its result can be passed
    // back here unchanged.
    for (int i = 0; i < kBatchFlagCount; ++i)
        m_batchTags[std::size_t(i)] = settings[i].toBool();
}
