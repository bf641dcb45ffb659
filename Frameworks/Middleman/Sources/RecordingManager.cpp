/*
 * Keeps one recording controller for the program and ties it to the document being worked on. A
 * window or revert notification leads to a model, and bindToModel finishes a running take, drops
 * the old rows and back ends, then takes the new model. An audio-editor model gets a started back
 * end at once, while other models wait for rows to be armed. When recording starts, record() asks
 * here for session file names and the length of the loop range; the channel map and sample rate
 * worked out here go into each back end's input set-up.
 */
#include "RecordingManager.h"

#include "CRecordManager.h"
#include "Configuration.h"
#include "LoopModelOwner.h"
#include "MulticlipTimelineCoordinator.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CoreFoundation/XDGFolders.h>
#include <ILoopFileUtilities.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopRow.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/WindowController.h>
#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace
{

// The shared controller's slot. Never destroyed: callers on any thread may ask while the program
// ends. Asked from the main and middleman threads, never from a render thread.
struct SharedSlot {
    // Recursive because the controller is constructed under the lock: code reached from its
    // constructor may call sharedInstance on the same thread, which would deadlock on a plain
    // mutex.
    std::recursive_mutex mutex;
    std::shared_ptr<RecordingManager> instance;
    // True once creation was tried or the controller was destroyed, so a null instance then means
    // there is none to be had.
    bool made = false;
};

SharedSlot& sharedSlot()
{
    static auto* slot = new SharedSlot;
    return *slot;
}

} // namespace

std::shared_ptr<RecordingManager> RecordingManager::sharedInstance()
{
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.made) {
        // Set before construction, so a nested call gets null instead of making a second
        // controller.
        slot.made = true;
        try {
            slot.instance = std::make_shared<RecordingManager>();
        } catch (...) {
            slot.instance = nullptr; // a failed creation is not tried again
        }
    }
    return slot.instance;
}

void RecordingManager::destroySharedInstance()
{
    SharedSlot& slot = sharedSlot();
    std::shared_ptr<RecordingManager> gone;
    {
        std::lock_guard lock(slot.mutex);
        // Set even when no controller was made yet, so that a later sharedInstance does not create
        // one while the program ends.
        slot.made = true;
        // Only the slot's share is given up; a caller that still holds the pointer keeps the
        // controller alive until it lets go.
        gone = std::move(slot.instance);
    }
    // Released outside the lock: its destructor stops its back ends.
}

void RecordingManager::resetSharedInstanceForTesting()
{
    destroySharedInstance();
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    slot.made = false;
}

bool RecordingManager::sharedIsRecording()
{
    // Asking creates the controller if none was made yet.
    const std::shared_ptr<RecordingManager> shared = sharedInstance();
    return shared && shared->isRecording();
}

double RecordingManager::sampleRate() const
{
    // A multitake section without a source falls through to the engine's rate.
    if (const std::shared_ptr<AudioSection> section = multitakeSection())
        if (const AudioSource* source = section->audioSource())
            return source->sampleRate();
    const std::shared_ptr<Configuration> configuration = Configuration::configuration();
    const loop::IEngineRef engine = configuration ? configuration->getEngine() : loop::IEngineRef();
    return engine ? engine->getSystemSampleRate() : 44100.0;
}

namespace
{

// The localized session name format; the row name fills its one "%@" as plain text, never as a
// format of its own.
QString sessionBaseName(const QString& rowName)
{
    QString format = Foundation::Bundle::bundleForClass("RecordingManager")
                         ->localizedStringForKey("RecordingFmt", QString(""));
    if (format.count("%@") != 1 || format.count('%') != 2)
        format = QStringLiteral("%@ Recording");
    QString base = format.replace("%@", rowName).trimmed();
    // A slash in a row name would be read as a folder separator: "Gtr/DI" goes into the file name
    // as "Gtr-DI".
    base.replace('/', '-');
    base.replace(':', '-');
    return base;
}

} // namespace

void RecordingManager::bindToModel(const std::shared_ptr<LoopModel>& model)
{
    if (model == m_model.lock())
        return;
    // A running take is written out and handed to the old model's timeline before its back ends go.
    stop();
    disarmRows();
    m_model = model;
    if (!model)
        return;
    // disarmRows has left no back ends, so this amounts to updateDevices for the new model.
    recreateGuts();
    if (!model->isAudioEditorModel()) {
        setRecordPath(QString());
        return;
    }
    // An audio-editor model always records into its one file: its back end monitors from now on.
    m_recordingEngines.push_back(std::make_unique<RecordingEngine>(this));
    // The row is listed directly, without armRow, since its back end exists already and no arming
    // is announced. A model without rows keeps a back end with no row beside it.
    if (model->numberOfRows() > 0)
        if (std::shared_ptr<LoopRow> row = model->rowAtIndex(0))
            m_armedRows.push_back(row);
    // Sets the channel count and the input device from the new document, which has to happen
    // before the back end starts.
    waveEditorChangedChannels();
    m_recordingEngines.back()->engine()->start();
}

void RecordingManager::documentDidChange(const std::shared_ptr<Foundation::Object>& sender)
{
    std::shared_ptr<Foundation::Object> document;
    // A sender that is no window controller, or one without a document, falls back to the open
    // document.
    if (const auto controller = std::dynamic_pointer_cast<AppKit::WindowController>(sender))
        document = controller->document();
    if (!document)
        document = AppKit::DocumentController::sharedDocumentController().currentDocument();
    if (document) {
        bindToModel(modelOfDocument(document.get()));
        return;
    }
    // The current model's document holds that model.
    const std::shared_ptr<Configuration> configuration = Configuration::configuration();
    LoopModel* current = configuration ? configuration->currentModel() : nullptr;
    LoopModelDocument* currentDocument = current ? current->document() : nullptr;
    if (!currentDocument) {
        bindToModel(nullptr);
        return;
    }
    const auto* owner = dynamic_cast<const LoopModelOwner*>(currentDocument);
    bindToModel(owner ? owner->model() : current->sharedAs<LoopModel>());
}

void RecordingManager::documentDidRevert(const std::shared_ptr<Foundation::Object>& document)
{
    bindToModel(modelOfDocument(document.get()));
}

std::shared_ptr<LoopModel> RecordingManager::modelOfDocument(const Foundation::Object* document)
{
    // A null document and one that is no LoopModelOwner both give null, and bindToModel then
    // unbinds.
    const auto* owner = dynamic_cast<const LoopModelOwner*>(document);
    return owner ? owner->model() : nullptr;
}

bool RecordingManager::isRowArmed(const std::shared_ptr<LoopRow>& row) const
{
    return row && std::find(m_armedRows.begin(), m_armedRows.end(), row) != m_armedRows.end();
}

std::vector<int> RecordingManager::channelMap(const LoopRow* row, int count)
{
    std::vector<int> map;
    const QVariantList listed = row ? row->inputChannels() : QVariantList();
    // A list of 3, 4 with a count of 4 gives 3, 4, 3, 4: the row's entries first, then i + 1 for
    // the places it leaves open. Surplus entries are ignored.
    for (int i = 0; i < count; ++i)
        map.push_back(i < listed.size() ? listed[i].toInt() : i + 1);
    return map;
}

QString RecordingManager::deriveAndSetSessionFileNameForRow(std::size_t rowIndex)
{
    // An explicit path is returned as it is; m_filePath and m_destinationDirectory keep their
    // earlier values.
    if (!m_explicitRecordPath.isEmpty())
        return m_explicitRecordPath;
    const std::shared_ptr<LoopModel> model = m_model.lock();
    LoopModelDocument* document = model ? model->document() : nullptr;
    // completeBaseName cuts only the last suffix, so "Song.v2.loop" gives the folder "Song.v2".
    // Without a document the name is empty and the files go into the root folder itself.
    const QString documentName = document ? QFileInfo(document->displayName()).completeBaseName() : QString();
    const QString root = QDir::cleanPath(QString::fromStdString(
        xdg::expandTilde(ZodiZerivazeriz::stringForKey(kDefaultRecordingPathKey).toStdString())));
    const std::string made = loop::ILoopFileUtilities::current()->ensureDirectoryExists(
        (root + QLatin1Char('/') + documentName).toStdString());
    m_destinationDirectory = QString::fromStdString(made);
    if (m_destinationDirectory.isEmpty())
        return QString();

    const QString base
        = sessionBaseName(rowIndex < m_armedRows.size() ? m_armedRows[rowIndex]->name() : QString(""));
    const QDir folder(QFileInfo(m_destinationDirectory).canonicalFilePath());
    for (long k = 1;; ++k) {
        const QString path = folder.filePath(QStringLiteral("%1 %2.aiff").arg(base).arg(k));
        // QFileInfo::exists follows links and answers false for a dangling one, so the link test
        // keeps such a name from being taken. With numbers 1 and 2 in use, the result ends in
        // "3.aiff".
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
            m_filePath = path;
            return m_filePath;
        }
    }
}

double RecordingManager::takeDuration() const
{
    const std::shared_ptr<LoopModel> model = m_model.lock();
    if (!model || !model->loopTransport() || model->loopRangeStart() == model->loopRangeEnd())
        return 0.0;
    // Each end is converted by itself, so the tempo along the way counts: ends at 2 and 5.5
    // seconds give 3.5.
    return model->beatsToSeconds(model->loopRangeEnd()) - model->beatsToSeconds(model->loopRangeStart());
}
